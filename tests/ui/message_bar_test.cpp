/*
 * Sends messages through the free functions showInfo and showError, which are given a widget and
 * not a bar, and reads the outcome off the bar in that widget's window. BarWindow provides such a
 * window, and the fixture builds a fresh one for each test, so no message carries over from one
 * test to the next. The tests cover the error style, the display time, a dialog that relies on its
 * parent's bar, and widgets from which no bar can be reached.
 */
#include "ui/foundation/message_bar.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <memory>
#include <stdexcept>

#include "core/api_exception.h"
#include "screen_fixture.h"
#include "ui/foundation/connections.h"
#include "ui/foundation/timings.h"

namespace tavlo::ui {
namespace {

using core::fakes::runUntil;
using namespace std::chrono_literals;

// A window as the root view builds it: content with the bar in an overlay.
class BarWindow : public Gtk::Window {
  public:
    BarWindow() {
        overlay.add(content);
        content.pack_start(button);
        overlay.add_overlay(bar);
        add(overlay);
        set_default_size(400, 300);
        show_all();
    }
    Gtk::Overlay overlay;
    Gtk::Box content{Gtk::ORIENTATION_VERTICAL};
    Gtk::Button button{"Do"};
    MessageBar bar;
};

class MessageBarTest : public testing::ScreenTest {
  protected:
    // A skip or fatal failure in the base SetUp only leaves that function, so it has to be asked
    // for here before a window is built.
    void SetUp() override {
        ScreenTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            window = std::make_unique<BarWindow>();
    }
    void TearDown() override {
        // The window goes before the base fixture takes down what it set up for it.
        window.reset();
        ScreenTest::TearDown();
    }
    std::unique_ptr<BarWindow> window;
};

TEST_F(MessageBarTest, ShowsInfoAndErrorsWithTheirStyle) {
    struct Case {
        std::function<void(Gtk::Widget&)> show;
        std::string text;
        bool error;
    };
    // The cases run in order in one window, so each message replaces the one before. The thrown
    // int 42 is no std::exception and has no text of its own, hence the plain "Error". The last
    // case is an info after errors: it fails if the error class stays on the label.
    const Case cases[] = {
        {[](Gtk::Widget& w) { showInfo(w, "Saved."); }, "Saved.", false},
        {[](Gtk::Widget& w) {
             showError(w, std::make_exception_ptr(core::ApiException(500, "Server says no")));
         },
         "Server says no", true},
        {[](Gtk::Widget& w) {
             showError(w, std::make_exception_ptr(std::runtime_error("disk full")));
         },
         "disk full", true},
        {[](Gtk::Widget& w) { showError(w, std::make_exception_ptr(42)); }, "Error", true},
        {[](Gtk::Widget& w) { showError(w, "Plain text"); }, "Plain text", true},
        {[](Gtk::Widget& w) { showInfo(w, "Back to normal."); }, "Back to normal.", false},
    };
    for (const Case& c : cases) {
        c.show(window->button);
        EXPECT_EQ(window->bar.text(), c.text);
        EXPECT_EQ(window->bar.showsError(), c.error) << c.text;
        EXPECT_TRUE(window->bar.get_reveal_child());
        // The label carries the classes the theme colours.
        auto* label = dynamic_cast<Gtk::Label*>(window->bar.get_child());
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->get_style_context()->has_class("message-bar"));
        EXPECT_EQ(label->get_style_context()->has_class("error"), c.error);
    }
}

TEST_F(MessageBarTest, HidesAfterItsDisplayTimeAndANewMessageStartsAgain) {
    // The first message shows briefly, the second for an hour: once the
    // first message's time is over, the second must still be there.
    timings().messageBar = 200ms;
    showInfo(window->button, "First");
    // Started after the first message's timer with the same time, so when it
    // has run, that timer has run too.
    bool firstTimeOver = false;
    // Returning false makes the timeout run once. The callback writes to a local by reference, so
    // its connection is held in an object of the same scope.
    const ScopedConnection sentinel = Glib::signal_timeout().connect(
        [&] {
            firstTimeOver = true;
            return false;
        },
        200);
    // An hour outlasts the test, so if "Second" disappears, only the timer of "First" can have
    // taken it.
    timings().messageBar = std::chrono::hours(1);
    showInfo(window->button, "Second");
    ASSERT_TRUE(waitFor([&] { return firstTimeOver; }));
    testing::TestWindow::settle();
    EXPECT_EQ(window->bar.text(), "Second") << "the first message's time hid the second";

    timings().messageBar = 200ms;
    showInfo(window->button, "Third");
    // This time the bar has to hide by itself; the text must already be empty when the bar is seen
    // closing.
    ASSERT_TRUE(waitFor([&] { return !window->bar.get_reveal_child(); }, 5s));
    EXPECT_EQ(window->bar.text(), "");
}

TEST_F(MessageBarTest, ADialogUsesTheBarOfItsWindow) {
    // The dialog has no bar of its own. Its only link to one is the parent window passed here.
    Gtk::Dialog dialog("Test", *window, true);
    Gtk::Button inDialog("Inside");
    dialog.get_content_area()->pack_start(inDialog);
    dialog.show_all();
    showError(inDialog, "From the dialog");
    EXPECT_EQ(window->bar.text(), "From the dialog");
    dialog.hide();
}

TEST_F(MessageBarTest, UnmountedWidgetsShowNothing) {
    Gtk::Button loose("Loose");
    showInfo(loose, "Nobody sees this");
    showError(loose, std::make_exception_ptr(std::runtime_error("nor this")));

    Gtk::Button removed("Removed");
    window->content.pack_start(removed);
    window->content.remove(removed);
    showInfo(removed, "Nor this");

    Gtk::Window barless;
    Gtk::Button inBarless("x");
    barless.add(inBarless);
    showInfo(inBarless, "No bar here");
    // This is the only bar in the test, so a message that went looking beyond its own widget's
    // window would turn up here.
    EXPECT_EQ(window->bar.text(), "");
    EXPECT_FALSE(window->bar.get_reveal_child());
}

}  // namespace
}  // namespace tavlo::ui
