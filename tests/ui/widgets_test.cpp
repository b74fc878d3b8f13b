// The page building blocks under the test display: the header's two
// layouts, the pill and the width test.

#include "ui/foundation/widgets.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "screen_fixture.h"
#include "ui/foundation/free_later.h"

namespace tavlo::ui {
namespace {

using testing::TestWindow;

class WidgetsTest : public testing::ScreenTest {};

bool hasClass(Gtk::Widget& widget, const char* name) {
    return widget.get_style_context()->has_class(name);
}

// Both cases go through the same wide, narrow, wide cycle on one header, so the last step also
// shows that the narrow layout leaves no style class behind.
TEST_F(WidgetsTest, PageHeaderFollowsTheWindowWidth) {
    struct Case {
        const char* name;
        bool withAction;
    };
    for (const Case& c : {Case{"with an action", true}, Case{"without actions", false}}) {
        SCOPED_TRACE(c.name);
        TestWindow window(900, 400);
        std::vector<Gtk::Widget*> actions;
        // Stays null in the case without actions; the later checks use it to choose between button
        // position and collapsed height.
        Gtk::Button* refresh = nullptr;
        if (c.withAction) {
            refresh = makeIconButton("view-refresh-symbolic", "Refresh");
            actions.push_back(refresh);
        }
        Gtk::Box page(Gtk::ORIENTATION_VERTICAL);
        PageHeader header("Overview", actions);
        page.pack_start(header, false, false);
        window.add(page);
        window.show_all();
        ASSERT_TRUE(window.waitDrawn());

        EXPECT_TRUE(hasClass(header, "page-header"));
        EXPECT_FALSE(hasClass(header, "compact"));
        EXPECT_EQ(header.title(), "Overview");
        if (refresh) {
            EXPECT_TRUE(refresh->is_visible());
            EXPECT_EQ(refresh->get_accessible()->get_name(), "Refresh");
            EXPECT_EQ(refresh->get_tooltip_text(), "Refresh");
            // The title takes the free width; the action sits at the right edge.
            Gtk::Allocation button = refresh->get_allocation();
            // The window is 900 wide, so a left edge beyond 700 puts the button in the last 200
            // pixels.
            EXPECT_GT(button.get_x(), 700);
        }

        ASSERT_TRUE(window.resizeTo(500, 400));
        // The layout follows the resize only once the main loop has run, so wait for the switch
        // first, then for a drawing, before reading allocations.
        ASSERT_TRUE(core::fakes::runUntil([&] { return header.compactLayout(); }));
        ASSERT_TRUE(window.waitDrawn());
        EXPECT_TRUE(hasClass(header, "compact"));
        // "empty" marks a header that is compact and has no actions; back at full width it has to
        // go in both cases.
        EXPECT_EQ(hasClass(header, "empty"), !c.withAction);
        if (refresh) {
            EXPECT_TRUE(refresh->is_visible());
            Gtk::Allocation button = refresh->get_allocation();
            // Measured at the button's right edge this time: in a 500 wide window it must end less
            // than 50 pixels from the border.
            EXPECT_GT(button.get_x() + button.get_width(), 450)
                << header.get_allocated_width() << " " << window.get_allocated_width();
        } else {
            EXPECT_LE(header.get_allocated_height(), 8);
        }

        ASSERT_TRUE(window.resizeTo(900, 400));
        ASSERT_TRUE(core::fakes::runUntil([&] { return !header.compactLayout(); }));
        EXPECT_FALSE(hasClass(header, "compact"));
        EXPECT_FALSE(hasClass(header, "empty"));
        header.setTitle("Search");
        EXPECT_EQ(header.title(), "Search");
        // The page and header are destroyed before the window, being declared after it, so the
        // page is taken out first.
        window.remove();
    }
}

TEST_F(WidgetsTest, IsCompactReadsTheWindowWidth) {
    Gtk::Label loose("not in a window");
    // With no window to measure, a widget counts as not compact.
    EXPECT_FALSE(isCompact(loose));
    // 699 and 700 sit on either side of the limit: 699 is compact, 700 no longer is.
    for (int width : {699, 700, 1000, 420}) {
        SCOPED_TRACE(width);
        TestWindow window(width, 300);
        Gtk::Label label("in a window");
        window.add(label);
        window.show_all();
        ASSERT_TRUE(window.waitDrawn());
        EXPECT_EQ(isCompact(label), width < 700);
        window.remove();
    }
}

TEST_F(WidgetsTest, PillIsATintedLabel) {
    Pill pill("Owner");
    EXPECT_EQ(pill.get_text(), "Owner");
    EXPECT_TRUE(hasClass(pill, "pill"));
}

// Something that, once freed, says so and may hand another one over.
class Leaving {
  public:
    // `freed` is kept by reference and written to by the destructor, so the list has to outlive
    // the object.
    Leaving(std::vector<std::string>& freed, std::string name, std::function<void()> onFree = {})
        : freed_(freed), name_(std::move(name)), onFree_(std::move(onFree)) {}
    ~Leaving() {
        // The name is recorded before the callback runs, so an object is listed ahead of whatever
        // it hands over.
        freed_.push_back(name_);
        if (onFree_)
            onFree_();
    }

  private:
    std::vector<std::string>& freed_;
    std::string name_;
    std::function<void()> onFree_;
};

TEST_F(WidgetsTest, FreeLaterFreesFromTheLoopAndWhatFreeingHandsOverNextRound) {
    std::vector<std::string> freed;
    FreeLater<Leaving> later;
    // The callback runs inside the destructor, so it calls add() on `later` while `later` is still
    // freeing this object.
    later.add(std::make_unique<Leaving>(freed, "popped screen", [&] {
        later.add(std::make_unique<Leaving>(freed, "its dialog"));
    }));
    later.add(std::make_unique<Leaving>(freed, "filed form"));
    EXPECT_TRUE(freed.empty()) << "never inside the handler that handed it over";
    EXPECT_EQ(later.size(), 2u);

    auto context = Glib::MainContext::get_default();
    // Non-blocking rounds, at most 20, so an object that is never freed fails the comparison below
    // instead of hanging the test.
    for (int i = 0; i < 20 && freed.size() < 3; ++i)
        context->iteration(false);
    // "its dialog" comes last although it was added while "popped screen" was being freed: "filed
    // form" was already waiting.
    EXPECT_EQ(freed, (std::vector<std::string>{"popped screen", "filed form", "its dialog"}));
    EXPECT_EQ(later.size(), 0u);
}

}  // namespace
}  // namespace tavlo::ui
