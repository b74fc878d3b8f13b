// The page building blocks under the test display: the header's two
// layouts, the loading and error view, the pill and the width test.

#include "ui/foundation/widgets.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/api_exception.h"
#include "screen_fixture.h"

namespace tavlo::ui {
namespace {

using testing::TestWindow;

class WidgetsTest : public testing::ScreenTest {};

bool hasClass(Gtk::Widget& widget, const char* name) {
    return widget.get_style_context()->has_class(name);
}

TEST_F(WidgetsTest, PageHeaderFollowsTheWindowWidth) {
    struct Case {
        const char* name;
        bool withAction;
    };
    for (const Case& c : {Case{"with an action", true}, Case{"without actions", false}}) {
        SCOPED_TRACE(c.name);
        TestWindow window(900, 400);
        std::vector<Gtk::Widget*> actions;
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
            EXPECT_GT(button.get_x(), 700);
        }

        ASSERT_TRUE(window.resizeTo(500, 400));
        ASSERT_TRUE(core::fakes::runUntil([&] { return header.compactLayout(); }));
        ASSERT_TRUE(window.waitDrawn());
        EXPECT_TRUE(hasClass(header, "compact"));
        EXPECT_EQ(hasClass(header, "empty"), !c.withAction);
        if (refresh) {
            EXPECT_TRUE(refresh->is_visible());
            Gtk::Allocation button = refresh->get_allocation();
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
        window.remove();
    }
}

TEST_F(WidgetsTest, IsCompactReadsTheWindowWidth) {
    Gtk::Label loose("not in a window");
    EXPECT_FALSE(isCompact(loose));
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

TEST_F(WidgetsTest, LoadingShowsSpinnerOrErrorWithOptionalRetry) {
    Loading running;
    EXPECT_FALSE(running.failed());
    EXPECT_EQ(running.retryButton(), nullptr);

    struct Case {
        const char* name;
        std::exception_ptr error;
        bool withRetry;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"server message with retry",
         std::make_exception_ptr(core::ApiException(503, "The server is busy.")), true,
         "The server is busy."},
        {"server message without retry",
         std::make_exception_ptr(core::ApiException(0, "Server not reachable.")), false,
         "Server not reachable."},
        {"other error", std::make_exception_ptr(std::runtime_error("disk full")), true,
         "disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int retries = 0;
        std::function<void()> retry;
        if (c.withRetry)
            retry = [&retries] { ++retries; };
        Loading view(c.error, retry);
        EXPECT_TRUE(view.failed());
        EXPECT_EQ(view.errorText(), c.text);
        if (!c.withRetry) {
            EXPECT_EQ(view.retryButton(), nullptr);
            continue;
        }
        ASSERT_NE(view.retryButton(), nullptr);
        EXPECT_EQ(view.retryButton()->get_label(), "Try again");
        EXPECT_EQ(view.retryButton()->get_accessible()->get_name(), "Try again");
        EXPECT_TRUE(hasClass(*view.retryButton(), "outlined"));
        view.retryButton()->clicked();
        EXPECT_EQ(retries, 0) << "never inside the button's own click";
        EXPECT_TRUE(core::fakes::runUntil([&] { return retries == 1; }));
    }
}

// The usual retry throws the failed view away and loads again; the button
// must not be destroyed under its own click handler (the AddressSanitizer
// build of this test would see it).
TEST_F(WidgetsTest, ARetryMayDestroyItsOwnView) {
    TestWindow window(400, 300);
    Gtk::Box page(Gtk::ORIENTATION_VERTICAL);
    int retries = 0;
    Loading* view = nullptr;
    view = loading(std::make_exception_ptr(core::ApiException(503, "busy")), [&] {
        ++retries;
        page.remove(*view);  // the only reference: the view goes
        view = nullptr;
    });
    page.pack_start(*view);
    window.add(page);
    window.show_all();
    ASSERT_TRUE(window.waitDrawn());
    view->retryButton()->clicked();
    ASSERT_TRUE(core::fakes::runUntil([&] { return retries == 1; }));
    EXPECT_EQ(view, nullptr);
}

TEST_F(WidgetsTest, LoadViewKeepsTheContentDuringAReload) {
    Gtk::Label content("the list");
    int retries = 0;
    LoadView view(content, [&] { ++retries; });
    EXPECT_EQ(view.phase(), LoadView::Phase::Loading);
    EXPECT_FALSE(view.showsContent());
    EXPECT_FALSE(view.indicator().failed());

    view.failed(std::make_exception_ptr(core::ApiException(0, "Server not reachable.")));
    EXPECT_FALSE(view.showsContent());
    EXPECT_EQ(view.indicator().errorText(), "Server not reachable.");
    ASSERT_NE(view.indicator().retryButton(), nullptr);
    EXPECT_TRUE(view.indicator().retryButton()->get_visible());
    view.indicator().retryButton()->clicked();
    EXPECT_TRUE(core::fakes::runUntil([&] { return retries == 1; }));

    view.loading();
    EXPECT_FALSE(view.showsContent());
    EXPECT_FALSE(view.indicator().failed());
    view.loaded();
    EXPECT_TRUE(view.showsContent());

    // A reload: the list stays until its answer is there.
    view.loading();
    EXPECT_EQ(view.phase(), LoadView::Phase::Loading);
    EXPECT_TRUE(view.showsContent());
    // A failed reload replaces it with the error and the retry button.
    view.failed(std::make_exception_ptr(std::runtime_error("disk full")));
    EXPECT_FALSE(view.showsContent());
    EXPECT_EQ(view.indicator().errorText(), "disk full");
    view.loaded();
    EXPECT_TRUE(view.showsContent());
}

TEST_F(WidgetsTest, PillIsATintedLabel) {
    Pill pill("Owner");
    EXPECT_EQ(pill.get_text(), "Owner");
    EXPECT_TRUE(hasClass(pill, "pill"));
}

}  // namespace
}  // namespace tavlo::ui
