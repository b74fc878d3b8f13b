// The screen foundation under the test display: screens pushed on top and
// popped, results handed back, commands shared by a button and a shortcut,
// texts that follow the language, and answers that never reach a screen
// that is gone (this program also runs under AddressSanitizer).

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "main.h"
#include "screen_fixture.h"
#include "ui/foundation/navigation.h"
#include "ui/foundation/screen.h"
#include "ui/foundation/widgets.h"
#include "ui/frame/shell.h"
#include "ui/search/search.h"
#include "ui/signin/login.h"
#include "ui/signin/settings.h"

namespace tavlo::ui {
namespace {

using namespace std::chrono_literals;

// A screen at the bottom of a navigator, with an input that has the focus.
class BaseScreen : public Gtk::Box, public Screen {
  public:
    // Gtk::Box is the first base, so it is already built when Screen is handed *this as its
    // widget.
    explicit BaseScreen(AppState& state)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), Screen(state, *this) {
        pack_start(input, false, false);
        // The command has no title and no shortcut of its own; F5 reaches it by the name
        // "refresh".
        actions().add({"refresh", "", {}}, [this] { ++refreshes; });
        show_all_children();
    }
    Gtk::Entry input;
    int refreshes = 0;
};

// A detail screen as a developer writes one: a text bound to a catalogue
// key, a command with a button and a shortcut, a file dialog, a result.
class SampleScreen : public DetailScreen {
  public:
    // The same command name as in BaseScreen is used for "refresh", so a test can tell by the two
    // counters which screen a key went to.
    explicit SampleScreen(AppState& state) : DetailScreen(state) {
        setTitle("Sample");
        bindText(label, "common.document");
        bindButton(save, "common.retry");
        // add() returns what setCommand() needs to tie the button to the command. Click and Ctrl+S
        // then run the same function, and both follow whether the command is enabled.
        setCommand(save,
                   actions().add({"save", "common.retry", {"<Control>s"}}, [this] { ++saves; }));
        actions().add({"refresh", "", {}}, [this] { ++refreshes; });
        body().pack_start(label, false, false);
        body().pack_start(save, false, false);
        show_all_children();
    }
    ~SampleScreen() override { ++destroyed; }

    void chooseFile() {
        // The screen's own scope goes with the request, so an answer that comes after the screen
        // is destroyed is dropped before it can touch the label.
        core::fileDialogs().saveFile(scope(), "Save", "a.pdf",
                                     [this](std::optional<std::string> path) {
                                         // Touches the screen: under AddressSanitizer, a late
                                         // answer fails here.
                                         label.set_text(path.value_or("cancelled"));
                                         chosen = path;
                                     });
    }
    // The receiver gets this as a std::any and must cast it to std::string, the exact type passed
    // here.
    void done(std::string text) { finish(std::move(text)); }
    // Binds a label the screen does not own, for the test in which the label dies before the
    // screen.
    void bindLoose(Gtk::Label& row) { bindText(row, "common.close"); }
    void goBack() { close(); }

    Gtk::Label label;
    Gtk::Button save;
    int saves = 0;
    int refreshes = 0;
    std::optional<std::string> chosen;
    // Shared by all screens of this class and not reset between tests, so a test notes the value
    // first and then waits for one more.
    static inline int destroyed = 0;
};

// A screen with one command for several items, as a list of drives has:
// each button names its drive.
class DrivesScreen : public DetailScreen {
  public:
    // One command serves both buttons. Each button hands over its own drive as the item, and the
    // function gets that text.
    explicit DrivesScreen(AppState& state) : DetailScreen(state) {
        setTitle("Drives");
        // The shortcut is declared although a key can't say which drive is meant; a test checks
        // that pressing it runs nothing.
        const std::string check =
            actions().addForItem({"check", "common.retry", {"<Control>k"}},
                                 [this](const std::string& drive) { checked.push_back(drive); });
        for (auto& [button, drive] :
             {std::pair<Gtk::Button*, const char*>{&first, "/media/a"}, {&second, "/media/b"}}) {
            button->set_label(drive);
            // The path is both the button's label and the item passed to the command.
            setCommand(*button, check, drive);
            body().pack_start(*button, false, false);
        }
        show_all_children();
    }
    Gtk::Button first;
    Gtk::Button second;
    std::vector<std::string> checked;
};

// Every test starts with a BaseScreen at the bottom of the navigator, its field focused. That
// screen is not counted in depth(), which is 0 until something is pushed.
class NavigationTest : public testing::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // A skip or failure in the base SetUp() returns only from there, so it has to be looked at
        // before the window is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        base = std::make_unique<BaseScreen>(state());
        show(*base, 800, 600);
        // Tab into the screen's one field, as a user does.
        press("Tab");
        // Needed by the tests that go back: they expect the focus to return to this field, which
        // proves nothing if it never had it.
        ASSERT_TRUE(base->input.is_focus());
    }
    void TearDown() override {
        // The window shows the base screen, so it is closed before that screen is destroyed.
        closeWindow();
        base.reset();
        ScreenTest::TearDown();
    }

    // The navigator owns the screen, so the reference holds only until it is popped and destroyed.
    // Waiting until the window is drawn lets the keys a test presses next reach the new screen.
    SampleScreen& push() {
        auto screen = std::make_unique<SampleScreen>(state());
        SampleScreen& pushed = *screen;
        navigator().push(std::move(screen));
        EXPECT_TRUE(window().waitDrawn());
        return pushed;
    }

    std::unique_ptr<BaseScreen> base;
};

// Going back has two steps: the screen leaves the navigator at once, and is destroyed later from
// the main loop. The test checks the state between the two.
TEST_F(NavigationTest, PushCoversTheScreenAndBackReturnsWithTheFocus) {
    SampleScreen& sample = push();
    EXPECT_EQ(navigator().depth(), 1u);
    EXPECT_EQ(navigator().get_visible_child(), &sample);
    EXPECT_EQ(navigator().shown(), &sample);
    EXPECT_FALSE(base->is_visible() && base->get_mapped());
    EXPECT_FALSE(base->input.is_focus()) << "the focus moved into the new screen";
    EXPECT_EQ(sample.backButton().get_tooltip_text(), "Back");
    EXPECT_EQ(sample.backButton().get_accessible()->get_name(), "Back");

    const int destroyedBefore = SampleScreen::destroyed;
    sample.backButton().clicked();
    EXPECT_EQ(navigator().depth(), 0u);
    EXPECT_EQ(navigator().get_visible_child(), base.get());
    EXPECT_TRUE(base->input.is_focus()) << "back where the user was";
    EXPECT_EQ(SampleScreen::destroyed, destroyedBefore) << "never inside its own click";
    // The click comes from a button inside the popped screen. Destroying the screen during the
    // call would pull the button away under its own handler, so the count rises only once the loop
    // runs.
    EXPECT_TRUE(waitFor([&] { return SampleScreen::destroyed == destroyedBefore + 1; }));
    EXPECT_FALSE(navigator().pop()) << "nothing left to pop";
}

TEST_F(NavigationTest, EscapeAndAltLeftGoBackAndOnlyThen) {
    for (const char* key : {"Escape", "<Alt>Left"}) {
        SCOPED_TRACE(key);
        // Two screens, so that each key press is seen to take one off, from 2 to 1 to 0, and not
        // the whole stack.
        push();
        push();
        EXPECT_TRUE(press(key));
        EXPECT_EQ(navigator().depth(), 1u);
        EXPECT_TRUE(press(key));
        EXPECT_EQ(navigator().depth(), 0u);
        // With nothing pushed the key is left to the widgets.
        EXPECT_FALSE(press(key));
    }
}

// Three endings are tried: finishing with a result, going back without one, and finishing when the
// one who asked is gone.
TEST_F(NavigationTest, AResultReachesThePusherAfterThePopWhileItLives) {
    std::vector<std::string> results;
    // Stands for the life of the screen that pushed. It is on the heap so that the test can end it
    // while the pushed screen is still there.
    auto receiver = std::make_unique<core::Scope>();
    auto screen = std::make_unique<SampleScreen>(state());
    SampleScreen& sample = *screen;
    navigator().push(std::move(screen), *receiver, [&](std::any result) {
        EXPECT_EQ(navigator().depth(), 0u) << "the result comes after the pop";
        results.push_back(std::any_cast<std::string>(result));
    });
    sample.done("Saved.");
    EXPECT_EQ(navigator().depth(), 0u);
    EXPECT_TRUE(results.empty()) << "never inside the finishing call";
    // The result is handed over from the main loop, so it has to be waited for.
    ASSERT_TRUE(waitFor([&] { return results.size() == 1; }));
    EXPECT_EQ(results[0], "Saved.");

    // Going back hands nothing on.
    auto other = std::make_unique<SampleScreen>(state());
    SampleScreen& backed = *other;
    navigator().push(std::move(other), *receiver, [&](std::any) { results.push_back("back"); });
    backed.goBack();
    // Nothing is expected to happen, so there is nothing to wait for; the loop runs for a while to
    // let a wrong call show itself.
    idle(100ms);
    EXPECT_EQ(results.size(), 1u);

    // A pusher that is gone gets nothing.
    auto late = std::make_unique<SampleScreen>(state());
    SampleScreen& lateScreen = *late;
    navigator().push(std::move(late), *receiver, [&](std::any) { results.push_back("late"); });
    // Ended before the screen finishes. The callback is still with the navigator, but its scope is
    // gone, so "late" must not be added.
    receiver.reset();
    lateScreen.done("Saved.");
    idle(100ms);
    EXPECT_EQ(results.size(), 1u);
}

// The counter shows that both ways lead to the same function: one press and one click make 2.
TEST_F(NavigationTest, AShortcutAndAButtonRunOneCommandAndFollowItsState) {
    SampleScreen& sample = push();
    EXPECT_TRUE(press("<Control>s"));
    EXPECT_EQ(sample.saves, 1);
    sample.save.clicked();
    EXPECT_EQ(sample.saves, 2);

    sample.actions().setEnabled("save", false);
    EXPECT_FALSE(sample.save.get_sensitive()) << "the button follows the command";
    // A disabled command leaves its key unhandled, so press() reports false and the counter stays
    // at 2.
    EXPECT_FALSE(press("<Control>s"));
    EXPECT_EQ(sample.saves, 2);

    sample.actions().setEnabled("save", true);
    EXPECT_TRUE(sample.save.get_sensitive());
    EXPECT_TRUE(press("<Control>s"));
    EXPECT_EQ(sample.saves, 3);
}

TEST_F(NavigationTest, ButtonsOfAnItemsCommandRunItForTheirItemAndFollowItsState) {
    auto screen = std::make_unique<DrivesScreen>(state());
    DrivesScreen& drives = *screen;
    navigator().push(std::move(screen));
    ASSERT_TRUE(window().waitDrawn());

    // The second button goes first, so the order of the recorded drives shows that each click
    // passed its own item.
    drives.second.clicked();
    drives.first.clicked();
    EXPECT_EQ(drives.checked, (std::vector<std::string>{"/media/b", "/media/a"}));
    EXPECT_FALSE(press("<Control>k")) << "a key names no drive";
    // Asking for the command by name without an item is refused in the same way as the key.
    EXPECT_FALSE(drives.actions().activate("check"));
    EXPECT_EQ(drives.checked.size(), 2u);

    drives.actions().setEnabled("check", false);
    EXPECT_FALSE(drives.first.get_sensitive()) << "every item's button follows the command";
    EXPECT_FALSE(drives.second.get_sensitive());
    // A click made by code on the greyed-out button must not run the command either.
    drives.first.clicked();
    EXPECT_EQ(drives.checked.size(), 2u);

    drives.actions().setEnabled("check", true);
    EXPECT_TRUE(drives.first.get_sensitive());
    EXPECT_TRUE(drives.second.get_sensitive());
}

// Five commands give three entries. Keys of the number pad are left out, the remaining ones of a
// command are joined by a space, and a command with only a number pad key or with no title is not
// listed.
TEST(ShortcutGroupTest, ListsEachShortcutOnceWithoutTheNumberPadsRepeats) {
    const std::vector<Command> commands = {
        {"zoom-in", "shortcuts.zoom_in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
        {"zoom-fit", "shortcuts.zoom_fit", {"<Control>0", "<Control>KP_0"}},
        {"file", "shortcuts.file", {"<Control>Return", "<Control>KP_Enter"}},
        {"pad", "shortcuts.refresh", {"KP_Enter"}},
        {"hidden", "", {"F9"}},
    };
    const ShortcutGroup group = shortcutGroup("General", commands);
    std::vector<std::string> accels;
    for (const auto& [keys, title] : group.shortcuts)
        accels.push_back(keys);
    EXPECT_EQ(accels, (std::vector<std::string>{"<Control>plus <Control>equal", "<Control>0",
                                                "<Control>Return"}));
}

TEST_F(NavigationTest, F5RefreshesTheScreenThatIsShown) {
    EXPECT_TRUE(press("F5"));
    EXPECT_EQ(base->refreshes, 1);
    SampleScreen& sample = push();
    EXPECT_TRUE(press("F5"));
    EXPECT_EQ(sample.refreshes, 1);
    // The covered screen still has its "refresh" command but must not get the key: its counter
    // stays at 1.
    EXPECT_EQ(base->refreshes, 1);
}

// Switches the language there and back while the screen is open, so the same widgets have to
// change their texts more than once. The accessible names are checked too, as a screen reader uses
// them.
TEST_F(NavigationTest, BoundTextsAndNamesFollowTheLanguage) {
    SampleScreen& sample = push();
    EXPECT_EQ(sample.label.get_text(), "Document");
    EXPECT_EQ(sample.save.get_label(), "Try again");
    EXPECT_EQ(sample.save.get_accessible()->get_name(), "Try again");

    // A row bound and thrown away before the switch takes its binding along.
    {
        // Destroyed at the end of this block, before the switch. A binding left behind would write
        // into a label that no longer exists, which AddressSanitizer reports.
        Gtk::Label row;
        sample.bindLoose(row);
    }
    state().setLanguage(std::string("de"));
    EXPECT_EQ(sample.label.get_text(), "Dokument");
    EXPECT_EQ(sample.save.get_label(), "Erneut versuchen");
    EXPECT_EQ(sample.save.get_accessible()->get_name(), "Erneut versuchen");
    EXPECT_EQ(sample.backButton().get_accessible()->get_name(), "Zurück");
    state().setLanguage(std::string("en"));
    EXPECT_EQ(sample.save.get_accessible()->get_name(), "Try again");
}

// --- the frame's commands ---

class FrameCommandsTest : public testing::ScreenTest {
  protected:
    // The window goes before the shell it shows, and the shell before the base fixture takes the
    // state down.
    void TearDown() override {
        closeWindow();
        shell.reset();
        ScreenTest::TearDown();
    }
    std::unique_ptr<Shell> shell;
};

// The key counts from 1 and state().page from 0, so Ctrl+2 gives page 1. A pushed screen does not
// block the keys: choosing a page pops it.
TEST_F(FrameCommandsTest, DestinationKeysSwitchPagesAndLeaveScreensOnTop) {
    fakeSession("demo", {{"verein", "reader"}});
    shell = std::make_unique<Shell>(state());
    showAlone(*shell, 1000, 640);
    EXPECT_TRUE(press("<Control>2"));
    EXPECT_EQ(state().page, 1);
    EXPECT_EQ(shell->visiblePage(), shell->page(PageKind::Review));

    shell->navigator().push(std::make_unique<SampleScreen>(state()));
    EXPECT_EQ(shell->navigator().depth(), 1u);
    EXPECT_TRUE(press("<Control>3"));
    EXPECT_EQ(state().page, 2);
    EXPECT_EQ(shell->navigator().depth(), 0u) << "the chosen page is what shows";

    // A reader has four destinations: there is no fifth to go to.
    EXPECT_FALSE(press("<Control>5"));
    EXPECT_EQ(state().page, 2);
}

TEST_F(FrameCommandsTest, CtrlFGoesToTheSearchFieldFromAnywhere) {
    fakeSession("demo", {{"verein", "reader"}});
    shell = std::make_unique<Shell>(state());
    showAlone(*shell, 1000, 640);
    // Starts from a covered page, so the shortcut has to clear the stack, show the search page and
    // focus its field in one go.
    shell->navigator().push(std::make_unique<SampleScreen>(state()));
    auto* search = dynamic_cast<SearchPage*>(shell->page(PageKind::Search));
    ASSERT_NE(search, nullptr);

    EXPECT_TRUE(press("<Control>f"));
    EXPECT_EQ(shell->navigator().depth(), 0u);
    EXPECT_EQ(shell->visiblePage(), search);
    EXPECT_TRUE(search->query().is_focus());

    // Once more from inside the page: back to the field.
    EXPECT_TRUE(press("Tab"));
    // Without the focus having left the field, the next press would prove nothing.
    ASSERT_FALSE(search->query().is_focus());
    EXPECT_TRUE(press("<Control>f"));
    EXPECT_TRUE(search->query().is_focus());
}

// --- through the root view, signed in at the stand-in server ---

class RootNavigationTest : public testing::ScreenTest {
  protected:
    // Builds the whole app view, not just the frame, so signing in and out swaps what home()
    // returns.
    void SetUp() override {
        ScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        root = std::make_unique<app::TavloApp>(state());
        showAlone(*root, 1000, 700);
    }
    void TearDown() override {
        closeWindow();
        root.reset();
        ScreenTest::TearDown();
    }
    // Null while the sign-in screen is shown, which is why tests wait for it after signIn(). It
    // must be asked for anew after each sign-out.
    Shell* frame() { return dynamic_cast<Shell*>(root->home()); }

    std::unique_ptr<app::TavloApp> root;
};

// Sign-out while a pushed screen's file dialog is open: the stack goes with
// the frame, the dialog learns that nobody waits, and the user's late answer
// reaches no screen.
TEST_F(RootNavigationTest, SignOutClearsTheStackAndDropsTheDialogsLateAnswer) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return frame() != nullptr; }));
    // Keeps the file dialog open until the test answers it; otherwise the answer could come before
    // the sign-out.
    platform().fileDialogs->hold = true;
    auto screen = std::make_unique<SampleScreen>(state());
    SampleScreen& sample = *screen;
    frame()->navigator().push(std::move(screen));
    sample.chooseFile();
    ASSERT_EQ(platform().fileDialogs->openDialogs(), 1u);

    const int destroyedBefore = SampleScreen::destroyed;
    state().signOut();
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<LoginScreen*>(root->home()) != nullptr; }));
    // The answer may be given only when the screen is really gone, or the test would not cover the
    // late case.
    ASSERT_TRUE(waitFor([&] { return SampleScreen::destroyed == destroyedBefore + 1; }));
    EXPECT_EQ(platform().fileDialogs->abandoned(), 1);

    // True means a held dialog was still there to be answered, so the late answer was in fact
    // given.
    EXPECT_TRUE(platform().fileDialogs->answerSave("/tmp/late.pdf"));
    // No check follows, because the failure would be a write to the destroyed label. This gives it
    // time to happen under AddressSanitizer.
    idle(200ms);
}

TEST_F(RootNavigationTest, CtrlQuestionOpensTheShortcutsWindowWithEveryScreensCommands) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return frame() != nullptr; }));
    EXPECT_TRUE(press("<Control>question"));
    auto* shortcuts = dynamic_cast<Gtk::ShortcutsWindow*>(root->shortcutsWindow());
    ASSERT_NE(shortcuts, nullptr);
    EXPECT_TRUE(shortcuts->get_visible());
    EXPECT_EQ(shortcuts->get_transient_for(), &window());
    EXPECT_EQ(shortcuts->get_title(), "Keyboard shortcuts");

    // Keys and title are joined into one text per command, so each expected entry checks both
    // together and their order in the list does not matter.
    std::vector<std::string> titles;
    for (const ShortcutGroup& group : root->shortcuts()) {
        for (const auto& [accels, title] : group.shortcuts)
            titles.push_back(accels + " " + title);
    }
    for (const char* expected :
         {"<Control>question <Control>F1 Keyboard shortcuts", "<Control>q Quit",
          "<Control>1...<Control>6 Go to a page", "<Control>comma Settings",
          "Escape <Alt>Left Back", "F5 Refresh what is shown"}) {
        EXPECT_NE(std::find(titles.begin(), titles.end(), expected), titles.end()) << expected;
    }
    EXPECT_FALSE(screenshot("shortcuts-window.png").empty());
    const std::string path = std::string(TAVLO_SCREENSHOT_DIR) + "/shortcuts-window.png";
    // The shortcuts window is a window of its own, so it is drawn separately from the main one.
    EXPECT_EQ(testing::renderPng(*shortcuts, path), path);

    // The settings dialog leads there too.
    shortcuts->hide();
    frame()->openSettings();
    auto* settings = dynamic_cast<SettingsDialog*>(frame()->settingsDialog());
    ASSERT_NE(settings, nullptr);
    settings->shortcutsButton().clicked();
    EXPECT_FALSE(settings->get_visible());
    ASSERT_NE(root->shortcutsWindow(), nullptr);
    EXPECT_TRUE(root->shortcutsWindow()->get_visible());
}

// Nobody signs in here, so the key has to work without a frame.
TEST_F(RootNavigationTest, CtrlQClosesTheWindowOnEveryScreen) {
    bool closed = false;
    window().signal_delete_event().connect([&](GdkEventAny*) {
        closed = true;
        // Returning true stops GTK from going on to close the window, which the fixture still
        // needs for its teardown.
        return true;  // the test keeps its window
    });
    EXPECT_TRUE(press("<Control>q"));
    EXPECT_TRUE(closed) << "on the sign-in screen";
}

}  // namespace
}  // namespace tavlo::ui
