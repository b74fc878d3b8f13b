// The backup stick page under the test display: its four blocks, the drives
// with their controls, marking with its confirmation, a live sync, the USB
// section and the two switches; against the recording fake tool and, end to
// end, against the real tavlo-sync. Screenshots in both languages.

#include "ui/stick/stick.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/i18n.h"
#include "screen_checks.h"
#include "stick_fixture.h"
#include "ui/foundation/theme_gtk.h"
#include "ui/foundation/timings.h"
#include "ui/frame/shell.h"

namespace tavlo::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds the app's theme, a tile lookup and a quiet sign-in to the tool fixture. The suites for the
// missing and for the real tool derive from it and change nothing but tool().
class StickPageTest : public testing::StickTest {
  protected:
    void SetUp() override {
        StickTest::SetUp();
        // A skip or fatal failure in the base SetUp does not stop this function, so it is asked
        // for again here.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The screenshots show the app's own theme.
        theme_ = std::make_unique<ThemeProvider>();
        theme_->apply(Brightness::Light);
    }
    void TearDown() override {
        StickTest::TearDown();
        theme_.reset();
    }
    // Finds a tile by its drive's root, nullptr when there is none. Tests look the tile up again
    // after a change instead of holding the pointer, because the page can be rebuilt in between.
    StickTile* tile(StickPage& page, const std::string& root) {
        for (StickTile* tile : page.tiles()) {
            if (tile->info().root == root)
                return tile;
        }
        return nullptr;
    }
    std::unique_ptr<ThemeProvider> theme_;
    // A null button reads "(none)", so a wait or an expectation can ask for the text while a tile
    // has no button, as during a sync, without dereferencing null.
    std::string buttonText(Gtk::Button* button) {
        return button != nullptr ? std::string(button->get_label()) : std::string("(none)");
    }
    // Signs in as demo without automatic USB checks and waits for the status.
    void signInQuietly() {
        // Set before the sign-in so that no device list has been fetched when the page opens;
        // tests rely on the USB section starting out empty.
        state().config.usb_auto = false;
        ASSERT_EQ(signIn("demo"), std::nullopt);
        // An error ends the wait too, so a failing status answer shows up in the test's own
        // expectations and not as a timeout. The fatal assertions leave this helper, not the
        // calling test.
        ASSERT_TRUE(waitFor([&] { return stick().status.has_value() || stick().error; }));
    }
};

class StickPageWithoutToolTest : public StickPageTest {
  protected:
    Tool tool() const override { return Tool::None; }
};

TEST_F(StickPageWithoutToolTest, TheNoticeLeadsToTheWebInterfacesAccountPage) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // The page factory has to map PageKind::Stick to a StickPage. It hands back a raw pointer that
    // the caller owns, hence the delete.
    Page* made = makePage(PageKind::Stick, state());
    EXPECT_NE(dynamic_cast<StickPage*>(made), nullptr);
    delete made;

    StickPage page(state());
    show(page);
    EXPECT_EQ(page.refreshButton(), nullptr) << "nothing to search without the tool";
    ASSERT_NE(page.notice(), nullptr);
    EXPECT_EQ(page.notice()->title(), "Sync program missing");
    // rfind with position 0 can match at index 0 alone, so this is a "starts with" test; the rest
    // of the text stays free to change. The same idiom is used throughout these tests.
    EXPECT_EQ(page.notice()->text().rfind("The app uses the program “tavlo-sync”.", 0), 0u);
    EXPECT_TRUE(page.tiles().empty());
    EXPECT_EQ(page.usb(), nullptr);
    EXPECT_FALSE(screenshot("stick-missing.png").empty());
    ASSERT_NE(page.openWebButton(), nullptr);
    EXPECT_EQ(buttonText(page.openWebButton()), "Open web interface");
    page.openWebButton()->clicked();
    // The click need not have opened anything by the time it returns, so the recorded list must be
    // non-empty before its first entry is read.
    ASSERT_TRUE(waitFor([&] { return !platform().urlLauncher->opened.empty(); }));
    EXPECT_EQ(platform().urlLauncher->opened[0], server().url() + "/konto");
}

TEST_F(StickPageTest, WhileTheFirstStatusIsReadAProgressIndicatorShows) {
    // The script waits at its gate, so the first status stays unread until the test opens it.
    // signInQuietly would wait for that very status and run into its timeout, which is why the
    // sign-in is done by hand below.
    fake().answer(
        "status",
        R"(wait_for "$gate/status"; echo '{"configured":false,"server":"","sticks":[]}')");
    state().config.usb_auto = false;
    ASSERT_EQ(signIn("demo"), std::nullopt);
    StickPage page(state());
    show(page);
    EXPECT_TRUE(page.reading());
    EXPECT_EQ(page.notice(), nullptr);
    ASSERT_NE(page.refreshButton(), nullptr);
    EXPECT_EQ(page.refreshButton()->get_tooltip_text(), "Search drives again");
    EXPECT_EQ(page.refreshButton()->get_accessible()->get_name(), "Search drives again");
    EXPECT_FALSE(screenshot("stick-reading.png").empty());
    fake().open("status");
    ASSERT_TRUE(waitFor([&] { return !page.reading(); }));
    ASSERT_NE(page.notice(), nullptr);
    EXPECT_EQ(page.notice()->title(), "This device is not set up yet");
}

TEST_F(StickPageTest, NotSetUpOffersTheSetUpAndNoDrives) {
    // The answer does list a drive. That there are no tiles below is therefore the page holding
    // drives back while the tool is not configured, not an empty list.
    setStatus(false, "", {drive("/mnt/STICK", false, false)});
    signInQuietly();
    StickPage page(state());
    show(page);
    ASSERT_NE(page.notice(), nullptr);
    EXPECT_EQ(page.notice()->text(),
              "Tavlo creates its own sync key for this computer (can be revoked in the web "
              "interface under Account).");
    EXPECT_TRUE(page.tiles().empty());
    EXPECT_EQ(page.usb(), nullptr);
    ASSERT_NE(page.setupButton(), nullptr);
    EXPECT_EQ(buttonText(page.setupButton()), "Set up this device");
    EXPECT_TRUE(page.setupButton()->get_sensitive());

    // The gate keeps the set-up running long enough to see the button disabled with its spinner.
    fake().answer("einrichten", R"(wait_for "$gate/setup"; echo Verbunden)");
    page.setupButton()->clicked();
    ASSERT_TRUE(
        waitFor([&] { return page.setupButton() && !page.setupButton()->get_sensitive(); }));
    EXPECT_NE(dynamic_cast<Gtk::Spinner*>(page.setupButton()->get_image()), nullptr);
    EXPECT_FALSE(screenshot("stick-setting-up.png").empty());
    // The new status must be in place before the gate opens: the page reads the status again when
    // the set-up ends, and with the old answer it would still find the tool not configured.
    setOurStatus({drive("/mnt/STICK", false, false)});
    fake().open("setup");
    ASSERT_TRUE(waitFor([&] { return page.configuredLabel() != nullptr; }));
    EXPECT_EQ(calls("einrichten"), 1);
    EXPECT_EQ(page.configuredLabel()->get_text(), "Set up for " + server().url());
    EXPECT_EQ(page.tiles().size(), 1u);

    // Set up for another server: the notice names it; no drives, no devices.
    setStatus(true, "https://other.example", {drive("/mnt/STICK", true, false)});
    // F5 runs the status again and so picks up the answer just written. The drive is marked this
    // time, yet its tile goes as well, because the tool is configured for a server other than the
    // one signed in to.
    ASSERT_TRUE(press("F5"));
    ASSERT_TRUE(waitFor([&] { return page.notice() != nullptr; }));
    EXPECT_EQ(page.notice()->text(),
              "The sync program is set up for another server (https://other.example). Setting "
              "it up again connects it to this one.");
    EXPECT_TRUE(page.tiles().empty());
    EXPECT_EQ(page.usb(), nullptr);
    EXPECT_FALSE(screenshot("stick-other-server.png").empty());
}

TEST_F(StickPageTest, EachDriveShowsItsStateAndItsOneControl) {
    // The two flags decide the control. Unmarked gives "Mark", marked for this server gives "Sync
    // now", and marked for another server gives no button at all, just the line naming that
    // server.
    setOurStatus({
        drive("/mnt/NEU", false, false),
        drive("/media/anna/BACKUP", true, true, server().url(), "2026-12-17T03:22:39Z"),
        drive("/mnt/FREMD", true, false, "https://other.example"),
    });
    signInQuietly();
    StickPage page(state());
    show(page);
    ASSERT_EQ(page.tiles().size(), 3u);
    EXPECT_EQ(page.noDriveLabel(), nullptr);
    StickTile* fresh = tile(page, "/mnt/NEU");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->lines(), (std::vector<std::string>{"/mnt/NEU", "not marked"}));
    EXPECT_EQ(buttonText(fresh->button()), "Mark");
    StickTile* ours = tile(page, "/media/anna/BACKUP");
    ASSERT_NE(ours, nullptr);
    // Compared up to the space after the date, which keeps the time of day out of the expectation.
    EXPECT_EQ(ours->lines().at(1).rfind("Backup stick, last synced 2026-12-17 ", 0), 0u);
    EXPECT_EQ(buttonText(ours->button()), "Sync now");
    StickTile* other = tile(page, "/mnt/FREMD");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->lines().at(1), "Backup stick of another server (https://other.example)");
    EXPECT_EQ(other->button(), nullptr);
    EXPECT_FALSE(other->showsProgress());

    ASSERT_NE(page.usb(), nullptr);
    // signInQuietly switched the automatic check off and no report was asked for, so there is no
    // device list yet, which the section words differently from a list that came back empty.
    EXPECT_EQ(page.usb()->notes(), (std::vector<std::string>{"Not looked yet."}));
    ASSERT_NE(page.autoSwitch(), nullptr);
    EXPECT_FALSE(page.autoSwitch()->get_active());
    EXPECT_FALSE(page.usb()->autoSwitch().get_active());

    // No drive at all: the hint, then the USB section.
    setOurStatus();
    ASSERT_TRUE(press("F5"));
    ASSERT_TRUE(waitFor([&] { return page.noDriveLabel() != nullptr; }));
    EXPECT_EQ(page.noDriveLabel()->get_text(), "No drive found – plug in the stick.");
    EXPECT_NE(page.usb(), nullptr);
}

TEST_F(StickPageTest, MarkingAsksFirstAndOnlyTheMarkButtonMarks) {
    setOurStatus({drive("/mnt/NEU", false, false)});
    signInQuietly();
    StickPage page(state());
    show(page);
    fake().answer("markieren", "echo '{}'");

    tile(page, "/mnt/NEU")->button()->clicked();
    ASSERT_NE(page.markDialog(), nullptr);
    StickMarkDialog* dialog = page.markDialog();
    EXPECT_EQ(std::string(dialog->heading().get_text()), "Mark NEU as backup stick?");
    EXPECT_TRUE(dialog->get_modal());
    // The dialog has to be mapped before it can be captured; the click only creates it.
    ASSERT_TRUE(waitFor([&] { return dialog->get_mapped(); }));
    EXPECT_FALSE(testing::screenshot(*dialog, "stick-mark-dialog.png").empty());
    dialog->cancelButton().clicked();
    ASSERT_TRUE(waitFor([&] { return page.markDialog() == nullptr; }));

    // Closed any other way: nothing either.
    tile(page, "/mnt/NEU")->button()->clicked();
    ASSERT_NE(page.markDialog(), nullptr);
    // The response GTK gives when a dialog is closed through its window, for instance by the title
    // bar or Escape. It must count as a refusal just like Cancel.
    page.markDialog()->response(Gtk::RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(waitFor([&] { return page.markDialog() == nullptr; }));
    // A call that must not happen cannot be waited for. The loop runs for 200 ms so that a
    // markieren started by mistake would be recorded before the count.
    idle(200ms);
    EXPECT_EQ(calls("markieren"), 0);

    tile(page, "/mnt/NEU")->button()->clicked();
    // Changed before the click, because marking makes the page read the drives again. The tile
    // turns to "Sync now" once that reading reports the drive as marked for this server; a later
    // change could miss it.
    setOurStatus({drive("/mnt/NEU", true, true, server().url())});
    page.markDialog()->markButton().clicked();
    ASSERT_TRUE(
        waitFor([&] { return buttonText(tile(page, "/mnt/NEU")->button()) == "Sync now"; }));
    ASSERT_EQ(calls("markieren"), 1);
    // The whole argument list is compared, so an extra option, such as one that changed how the
    // stick is marked, would fail here.
    EXPECT_EQ(fake().calls("markieren")[0].args,
              (std::vector<std::string>{"markieren", "/mnt/NEU", "--json"}))
        << "always encrypted";
    EXPECT_EQ(tile(page, "/mnt/NEU")->lines().at(1), "Backup stick, never synced");
}

TEST_F(StickPageTest, ASyncShowsItsProgressLiveAndThenItsReport) {
    setOurStatus({drive("/mnt/STICK", true, true, server().url())});
    signInQuietly();
    // The log event is printed before the gate and the done event after it. Its text can reach the
    // tile while the process still waits only if the output is read line by line, not collected
    // until the exit.
    fake().answer("abgleichen", R"(
echo '{"event":"log","text":"haus: 71 Dateien, 71 neu/geändert"}'
wait_for "$gate/sync"
echo '{"event":"done","report":{"ok":true,"files":74,"copied":74,"removed":2,"bytes":1448075,"encrypted":true,"error":null}}'
)");
    StickPage page(state());
    show(page);
    tile(page, "/mnt/STICK")->button()->clicked();
    // Three lines are the root, the stick's state and the running text. All conditions sit in one
    // wait because the progress may show before the first log event has arrived.
    ASSERT_TRUE(waitFor([&] {
        StickTile* t = tile(page, "/mnt/STICK");
        return t->showsProgress() && t->lines().size() == 3 &&
               t->lines()[2] == "haus: 71 Dateien, 71 neu/geändert";
    }));
    EXPECT_EQ(tile(page, "/mnt/STICK")->button(), nullptr) << "no second sync while it runs";
    ASSERT_NE(page.refreshButton(), nullptr);
    EXPECT_TRUE(page.refreshButton()->get_sensitive()) << "drives can be searched meanwhile";
    EXPECT_FALSE(screenshot("stick-sync-running.png").empty());

    fake().open("sync");
    ASSERT_TRUE(waitFor([&] { return !tile(page, "/mnt/STICK")->showsProgress(); }));
    // The numbers come from the done event: files 74, copied 74 as "new/changed", and removed 2 as
    // "to the version archive". Its bytes are not shown.
    EXPECT_EQ(tile(page, "/mnt/STICK")->lines().at(2),
              "Done: 74 files, 74 new/changed, 2 to the version archive – the stick can be "
              "removed.");
    EXPECT_EQ(buttonText(tile(page, "/mnt/STICK")->button()), "Sync now");

    // A failed sync shows under its drive.
    fake().answer("abgleichen",
                  R"(echo '{"event":"error","text":"Sync-Schlüssel ungültig"}'; exit 1)");
    tile(page, "/mnt/STICK")->button()->clicked();
    // This script has no gate, so the running state may be over before the test looks. The wait
    // therefore asks for the final state alone: no progress, and the error event's text as the
    // last line.
    ASSERT_TRUE(waitFor([&] {
        StickTile* t = tile(page, "/mnt/STICK");
        return !t->showsProgress() && t->lines().back() == "Sync-Schlüssel ungültig";
    }));
    EXPECT_EQ(page.errorText(), "") << "not the page's error";
}

// "Sync now" makes way for the progress while its sync runs; a keyboard
// user who pressed it finds the focus on it again when the sync ends, not
// back at the window's first control.
TEST_F(StickPageTest, TheFocusReturnsToSyncNowWhenTheSyncEnds) {
    setOurStatus({drive("/mnt/STICK", true, true, server().url())});
    signInQuietly();
    fake().answer("abgleichen", R"(
wait_for "$gate/sync"
echo '{"event":"done","report":{"ok":true,"files":3,"copied":3,"removed":0,"bytes":300,"encrypted":true,"error":null}}'
)");
    StickPage page(state());
    show(page);
    ASSERT_TRUE(waitFor([&] { return tile(page, "/mnt/STICK") != nullptr; }));
    // Tabs until the button has the focus instead of counting stops, so other controls may come
    // before it. The limit of 20 ends the loop when Tab never gets there, and the assertion below
    // reports that.
    for (int i = 0; i < 20 && window().get_focus() != tile(page, "/mnt/STICK")->button(); ++i)
        ASSERT_TRUE(press("Tab"));
    ASSERT_EQ(window().get_focus(), tile(page, "/mnt/STICK")->button());
    ASSERT_TRUE(press("Return"));
    // The running state has to be seen before the gate opens; otherwise the next wait could
    // succeed at once, before the sync had even started.
    ASSERT_TRUE(waitFor([&] { return tile(page, "/mnt/STICK")->showsProgress(); }));

    fake().open("sync");
    ASSERT_TRUE(waitFor([&] { return !tile(page, "/mnt/STICK")->showsProgress(); }));
    EXPECT_EQ(window().get_focus(), tile(page, "/mnt/STICK")->button());
    // One more Tab must land on the tile's next button, which shows that the keyboard order goes
    // on from here and does not start over at the top of the window.
    ASSERT_TRUE(press("Tab"));
    EXPECT_EQ(window().get_focus(), tile(page, "/mnt/STICK")->checkButton());
}

TEST_F(StickPageTest, CheckingAStickBusiesItsTileAndShowsTheOutcome) {
    setOurStatus(
        {drive("/mnt/STICK", true, true, server().url()), drive("/mnt/NEU", false, false)});
    signInQuietly();
    // The script exits with 1 although its report is complete: damaged files are a result, not a
    // failed run. The page has to show the report's numbers here and not an error.
    fake().answer("pruefen", R"(
wait_for "$gate/check"
echo '{"files":1234,"ok":1230,"damaged":["haus/2024/a.pdf","haus/2024/b.pdf","haus/c.pdf"],"missing":["haus/d.pdf"],"new":0}'
exit 1
)");
    StickPage page(state());
    show(page);
    EXPECT_EQ(tile(page, "/mnt/NEU")->checkButton(), nullptr) << "nothing to check";
    Gtk::Button* check = tile(page, "/mnt/STICK")->checkButton();
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(buttonText(check), "Check stick");
    check->clicked();
    ASSERT_TRUE(waitFor([&] { return tile(page, "/mnt/STICK")->showsProgress(); }));
    // The tool prints nothing until the gate opens, so this text comes from the app itself.
    EXPECT_EQ(tile(page, "/mnt/STICK")->lines().back(), "Checking every file on the stick …");
    EXPECT_EQ(tile(page, "/mnt/STICK")->button(), nullptr) << "no sync while it checks";
    EXPECT_EQ(tile(page, "/mnt/STICK")->checkButton(), nullptr);
    EXPECT_FALSE(screenshot("stick-checking.png").empty());

    fake().open("check");
    ASSERT_TRUE(waitFor([&] { return !tile(page, "/mnt/STICK")->showsProgress(); }));
    const std::vector<std::string> lines = tile(page, "/mnt/STICK")->lines();
    ASSERT_EQ(lines.size(), 4u);
    // The report lists three damaged files and one missing, which are counted apart.
    EXPECT_EQ(lines[2], "3 damaged, 1 missing – the next sync fetches them again");
    // Damaged files come first, then missing ones, and three names are written out. Of the 3 + 1 =
    // 4 names here, the missing haus/d.pdf falls into "and 1 more".
    EXPECT_EQ(lines[3], "haus/2024/a.pdf, haus/2024/b.pdf, haus/c.pdf and 1 more");
    EXPECT_EQ(buttonText(tile(page, "/mnt/STICK")->button()), "Sync now");
    EXPECT_FALSE(screenshot("stick-checked.png").empty());
    EXPECT_EQ(fake().calls("pruefen").at(0).args,
              (std::vector<std::string>{"pruefen", "/mnt/STICK", "--json"}));
}

TEST_F(StickPageTest, LeavingThePageEndsTheCheck) {
    setOurStatus({drive("/mnt/STICK", true, true, server().url())});
    signInQuietly();
    // This gate is not opened by the test, so the check can end only by being stopped.
    fake().answer("pruefen", R"(wait_for "$gate/never")");
    // The whole frame is needed here, since leaving the page takes another destination to go to.
    Shell frame(state());
    showAlone(frame);
    // goTo takes a position, not a page kind. Looking the position up keeps the test valid when
    // the destinations change their order.
    state().goTo(static_cast<int>(
        std::find(frame.destinations().begin(), frame.destinations().end(), PageKind::Stick) -
        frame.destinations().begin()));
    auto* page = dynamic_cast<StickPage*>(frame.page(PageKind::Stick));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return frame.visiblePage() == page && !page->tiles().empty(); }));
    page->tiles()[0]->checkButton()->clicked();
    // The call is recorded by the running script, so its process id can be read only after this
    // wait.
    ASSERT_TRUE(waitFor([&] { return fake().calls("pruefen").size() == 1; }));
    const int pid = fake().calls("pruefen")[0].pid;
    ASSERT_TRUE(press("<Control>1")) << "to the overview";
    // Signal 0 sends nothing and merely asks whether the process exists. A child that has ended
    // but has not been waited for still exists, so this passes once the app has also collected it.
    ASSERT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; })) << "the check still runs";
    // A check broken off this way must leave neither a busy drive, which would block the next
    // sync, nor half a result.
    EXPECT_FALSE(stick().busy("/mnt/STICK"));
    EXPECT_TRUE(stick().checks.empty());
}

TEST_F(StickPageTest, TheUsbSectionListsReportsAndShowsFailures) {
    setOurStatus();
    setDevices({device("0781", "5581", "4C53", "SanDisk", "Extreme"),
                device("046d", "c31c", "123", std::nullopt, "USB Keyboard")},
               1, {{{"name", "Drucker"}, {"tenant", "haus"}, {"url", "/inventar/3"}}});
    signInQuietly();
    StickPage page(state());
    show(page);
    // setDevices leaves the gate open, so it is closed again before the click to hold the report
    // while the button is looked at.
    fake().close("report");
    page.usb()->reportButton().clicked();
    ASSERT_TRUE(waitFor([&] { return !page.usb()->reportButton().get_sensitive(); }))
        << "disabled while the report runs";
    fake().open("report");
    ASSERT_TRUE(waitFor([&] { return page.usb()->reportButton().get_sensitive(); }));
    // Vendor and product make up the name, and a missing vendor is left out. The keyboard does
    // carry the serial number "123", yet the page does not accept it as one and describes the
    // device as recognised by model and computer.
    EXPECT_EQ(page.usb()->rows(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"SanDisk Extreme", "Serial number 4C53"},
                  {"USB Keyboard", "without serial number – recognised by model and computer"}}));
    // The count of known assets is the length of the report's list, one entry here; the other two
    // numbers are taken from found and new.
    EXPECT_EQ(
        page.usb()->notes(),
        (std::vector<std::string>{"Reported: 2, new in “Detected devices”: 1, known assets: 1"}));

    fake().answer("geraete", "echo 'Fehler: Tavlo antwortet mit 500' >&2; exit 1");
    page.usb()->reportButton().clicked();
    // The second note is the error: it joins the line of the last good report instead of replacing
    // it. The tool's leading "Fehler: " is cut off before the text is shown.
    ASSERT_TRUE(waitFor([&] { return page.usb()->notes().size() == 2; }));
    EXPECT_EQ(page.usb()->notes().back(), "Tavlo antwortet mit 500");
    EXPECT_EQ(page.usb()->rows().size(), 2u) << "the last list stays";

    // Also replaces the failing script and opens the gate. Without devices the report is null, so
    // the section falls back to a single note, and the error must be gone.
    setDevices({});
    page.usb()->reportButton().clicked();
    ASSERT_TRUE(waitFor([&] { return page.usb()->notes().size() == 1; }));
    EXPECT_EQ(page.usb()->notes()[0], "No USB device found.");
}

TEST_F(StickPageTest, TheSwitchesChangeTheSettingsAndTheFocusStays) {
    setOurStatus();
    setDevices({});
    signInQuietly();
    StickPage page(state());
    show(page);
    page.autoSwitch()->set_active(true);
    EXPECT_TRUE(state().config.stick_auto);
    // Read from the file on disk, while the line above looks at the setting in memory; a switch
    // has to change both at once.
    EXPECT_EQ(configFile()["stick_auto"], true);
    EXPECT_TRUE(stick().watching());
    // The switch is fetched from the page on every turn, because the change can rebuild the page
    // and with it the switch.
    ASSERT_TRUE(waitFor([&] { return page.autoSwitch()->get_active(); }));

    page.usb()->autoSwitch().set_active(true);
    EXPECT_EQ(configFile()["usb_auto"], true);
    ASSERT_TRUE(waitFor([&] { return stick().usbDevices.has_value(); })) << "checked at once";
    ASSERT_TRUE(waitFor(
        [&] { return page.usb()->notes() == std::vector<std::string>{"No USB device found."}; }));

    // A rebuild keeps the keyboard on the control it was on.
    page.usb()->reportButton().grab_focus();
    const int builds = page.builds();
    // Nothing has changed; the signal is sent by hand to force a rebuild. Waiting until builds()
    // has gone up makes sure the focus is asked of the new contents and not of the old.
    stick().changed.emit();
    ASSERT_TRUE(waitFor([&] { return page.builds() > builds; }));
    // is_focus asks for the window's focus widget and, unlike has_focus, does not need the window
    // itself to be active on the display.
    EXPECT_TRUE(page.usb()->reportButton().is_focus());

    page.autoSwitch()->set_active(false);
    page.usb()->autoSwitch().set_active(false);
    EXPECT_FALSE(stick().watching());
    EXPECT_EQ(configFile()["stick_auto"], false);
    EXPECT_EQ(configFile()["usb_auto"], false);
}

TEST_F(StickPageTest, AFailedRefreshKeepsTheDrivesAndShowsItsError) {
    setOurStatus({drive("/mnt/STICK", false, false)});
    signInQuietly();
    StickPage page(state());
    show(page);
    // A failure as the tool reports it outside JSON: a text on stderr and exit status 1. The page
    // shows the text without its "Fehler: " prefix.
    fake().answer("status", "echo 'Fehler: Konfiguration unlesbar' >&2; exit 1");
    ASSERT_TRUE(press("F5"));
    ASSERT_TRUE(waitFor([&] { return !page.errorText().empty(); }));
    EXPECT_EQ(page.errorText(), "Konfiguration unlesbar");
    // The tile comes from the last status that could be read, which a failed reading must not
    // clear.
    EXPECT_EQ(page.tiles().size(), 1u);
}

// A phone's width leaves a tile's texts the width of its card: its buttons
// go below them, so a check's long list of files reads line by line instead
// of one syllable per line beside two buttons. A laptop keeps them beside,
// and a window that narrows moves them at once, the focus staying on its
// button.
TEST_F(StickPageTest, ATilesButtonsGoBelowItsTextsInANarrowWindow) {
    const std::string root = "/media/anna/ZWEITER";
    setOurStatus({drive(root, true, true, server().url(), "2026-12-16T18:02:11Z")});
    signInQuietly();
    // Put straight into the controller, without running a check. 1234 files less 1230 intact ones
    // leaves the two damaged and two missing files named here, whose long names make the line that
    // has to wrap.
    stick().checks[root] =
        core::StickCheck{1234,
                         1230,
                         {"haus/2024/Rechnung Stadtwerke.pdf", "haus/2023/Kontoauszug.pdf"},
                         {"haus/2022/Mietvertrag.pdf", "haus/2021/Versicherung.pdf"},
                         0};
    // The tile with both buttons, once laid out.
    const auto shownTile = [&](StickPage& page) {
        StickTile* t = nullptr;
        EXPECT_TRUE(waitFor([&] {
            t = tile(page, root);
            // GTK gives a widget a width of 1 until it is laid out, so a larger one means that
            // positions can be measured.
            return t != nullptr && t->button() != nullptr && t->checkButton() != nullptr &&
                   t->get_allocated_width() > 1;
        }));
        return t;
    };
    // Whether both buttons start below the tile's texts.
    const auto buttonsBelow = [](StickTile& t) {
        const auto top = [&](Gtk::Widget& widget) {
            int x = 0;
            int y = 0;
            // The texts and the buttons may have different parents. Their top edges are brought
            // into the tile's coordinates so that they can be compared.
            widget.translate_coordinates(t, 0, 0, x, y);
            return y;
        };
        const int textsBottom = top(t.texts()) + t.texts().get_allocated_height();
        // With texts that start at 10 and are 80 high, the bottom is 90, and a button counts as
        // below from 90 on. Both have to be: one button that moved alone gives false.
        return top(*t.button()) >= textsBottom && top(*t.checkButton()) >= textsBottom;
    };

    const struct {
        int width;
        const char* language;
        bool below;
    } cases[] = {{360, "de", true}, {360, "en", true}, {1366, "de", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " px, " + c.language);
        state().setLanguage(c.language);
        StickPage page(state());
        show(page, c.width, 720);
        StickTile* t = shownTile(page);
        ASSERT_NE(t, nullptr);
        // Layout faults and positions are meaningful only after the window has been drawn at the
        // requested width.
        window().waitDrawn();
        for (const std::string& fault : testing::layoutFaults(window()))
            ADD_FAILURE() << fault;
        // GTK widens a window whose contents need more room than was asked for, so a width above
        // 360 means that something on the page does not shrink. The message then names the widest
        // path.
        EXPECT_EQ(window().get_allocated_width(), c.width) << testing::widestPath(window());
        EXPECT_EQ(buttonsBelow(*t), c.below);
        // The page is a local of this turn, so the window showing it is closed before the page is
        // destroyed.
        closeWindow();
    }
    state().setLanguage("en");

    StickPage page(state());
    show(page, 1366, 720);
    StickTile* t = shownTile(page);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 20 && window().get_focus() != t->button(); ++i)
        ASSERT_TRUE(press("Tab"));
    ASSERT_EQ(window().get_focus(), t->button()) << "Tab does not reach \"Sync now\"";
    // The tile and its button are the same objects before and after. Narrowing has to move the
    // existing widgets, and the focus must survive that move.
    ASSERT_TRUE(window().resizeTo(360, 720));
    EXPECT_TRUE(waitFor([&] { return buttonsBelow(*t); }));
    EXPECT_EQ(window().get_focus(), t->button());
}

TEST_F(StickPageTest, Screenshots) {
    // One drive for each look a tile can have in the pictures: a running sync, an unmarked drive,
    // a stick of another server with an error below it, and a stick with the outcome of a check.
    setOurStatus({
        drive("/media/anna/BACKUP", true, true, server().url(), "2026-12-17T03:22:39Z"),
        drive("/mnt/USB-DATEN", false, false),
        drive("/mnt/ALTSTICK", true, false, "https://alt.example"),
        drive("/media/anna/ZWEITER", true, true, server().url(), "2026-12-16T18:02:11Z"),
    });
    setDevices({device("0781", "5581", "4C530001231122109452", "SanDisk", "Extreme"),
                device("046d", "c31c", std::nullopt, std::nullopt, "USB Keyboard")},
               1, {{{"name", "Backup-Stick"}, {"tenant", "haus"}, {"url", "/inventar/17"}}});
    signInQuietly();
    // Waits for the device list so that the USB section is filled before the first picture is
    // taken.
    ASSERT_TRUE(await([&](auto done) { stick().reportUsb(false, done); }));
    fake().answer(
        "abgleichen",
        R"(echo '{"event":"log","text":"haus: 71 Dateien, 12 neu/geändert"}'; wait_for "$gate/never")");
    // Started once and held at a gate the test does not open, so the same sync is running in every
    // picture.
    stick().sync("/media/anna/BACKUP");
    stick().errors["/mnt/ALTSTICK"] = "Tavlo antwortet mit 500 auf /api/v1/sync/export/haus";
    stick().checks["/media/anna/ZWEITER"] =
        core::StickCheck{1234,
                         1230,
                         {"haus/2024/Rechnung Stadtwerke.pdf", "haus/2023/Kontoauszug.pdf"},
                         {"haus/2022/Mietvertrag.pdf", "haus/2021/Versicherung.pdf"},
                         0};

    auto settings = Gtk::Settings::get_default();
    // These settings belong to the whole process, so the old value is kept and written back at the
    // end. With animations off a moving spinner does not make pictures differ from run to run.
    const bool animations = settings->property_gtk_enable_animations();
    settings->property_gtk_enable_animations() = false;
    const struct {
        const char* file;
        const char* language;
        int width;
        Brightness brightness;
    } shots[] = {
        {"stick-wide.png", "en", 1000, Brightness::Light},
        {"stick-wide-de.png", "de", 1000, Brightness::Light},
        {"stick-compact.png", "en", 600, Brightness::Light},
        {"stick-compact-de.png", "de", 600, Brightness::Light},
        {"stick-wide-dark.png", "en", 1000, Brightness::Dark},
        {"stick-1366.png", "en", 1366, Brightness::Light},
        {"stick-1366-de-dark.png", "de", 1366, Brightness::Dark},
        {"stick-360.png", "en", 360, Brightness::Light},
        {"stick-360-de.png", "de", 360, Brightness::Light},
        {"stick-360-dark.png", "en", 360, Brightness::Dark},
    };
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.file);
        state().setLanguage(shot.language);
        theme_->apply(shot.brightness);
        StickPage page(state());
        show(page, shot.width, 1100);
        // Every turn builds a new page, which has to show the log line that the controller already
        // holds; a picture taken earlier could lack it.
        ASSERT_TRUE(waitFor([&] {
            StickTile* t = tile(page, "/media/anna/BACKUP");
            return t != nullptr && t->showsProgress() && t->lines().size() == 3 &&
                   t->lines()[2].find("71 Dateien") != std::string::npos;
        }));
        const std::string path = screenshot(shot.file);
        ASSERT_FALSE(path.empty());
        // A crude lower bound that catches an empty or cut-off image; what the picture shows is
        // not checked here.
        EXPECT_GT(fs::file_size(path), 1000u);
        closeWindow();
    }
    state().setLanguage("en");
    settings->property_gtk_enable_animations() = animations;
}

// --- with the real tool, end to end ---

class StickPageRealTest : public StickPageTest {
  protected:
    Tool tool() const override { return Tool::Real; }
};

TEST_F(StickPageRealTest, SetUpMarkAndSyncAStickFromThePage) {
    // A sub-folder of media() is a plugged drive to the controller, since SetUp made that folder
    // its source of drives.
    fs::create_directories(drivePath("STICK"));
    signInQuietly();
    StickPage page(state());
    show(page);
    ASSERT_NE(page.setupButton(), nullptr);
    page.setupButton()->clicked();
    ASSERT_TRUE(waitFor([&] { return page.configuredLabel() != nullptr; })) << page.errorText();
    ASSERT_EQ(page.tiles().size(), 1u);
    EXPECT_EQ(page.tiles()[0]->lines().at(1), "not marked");

    page.tiles()[0]->button()->clicked();
    ASSERT_NE(page.markDialog(), nullptr);
    page.markDialog()->markButton().clicked();
    ASSERT_TRUE(waitFor([&] {
        // The tile count is asked first because the tiles can be replaced while the loop runs;
        // indexing an empty list would crash the test instead of continuing the wait.
        return page.tiles().size() == 1 && buttonText(page.tiles()[0]->button()) == "Sync now";
    })) << page.errorText();
    EXPECT_EQ(page.tiles()[0]->lines().at(1), "Backup stick, never synced");

    page.tiles()[0]->button()->clicked();
    // The report at once, the new time once the drives have been read again.
    ASSERT_TRUE(waitFor([&] {
        return page.tiles().size() == 1 && page.tiles()[0]->lines().size() == 3 &&
               page.tiles()[0]->lines()[2].rfind("Done: ", 0) == 0 &&
               page.tiles()[0]->lines()[1].rfind("Backup stick, last synced ", 0) == 0;
    }));
    EXPECT_EQ(serverReports(), 1);
    EXPECT_TRUE(fs::exists(drivePath("STICK") + "/.tavlo-stick"));
    EXPECT_FALSE(screenshot("stick-real-synced.png").empty());

    // A byte flipped on the stick: the check names the file, a sync fetches
    // it again, and the next check finds everything intact.
    std::vector<fs::path> copies;
    for (const auto& entry :
         fs::recursive_directory_iterator(drivePath("STICK") + "/Tavlo/haus/Dokumente")) {
        if (entry.is_regular_file())
            copies.push_back(entry.path());
    }
    // The directory is walked in no fixed order. Sorting makes the damaged file the same one for
    // the same set of files.
    std::sort(copies.begin(), copies.end());
    ASSERT_FALSE(copies.empty());
    {
        std::fstream file(copies[0], std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(20);
        // Flipping the lowest bit always gives a different byte, for example 0x41 becomes 0x40,
        // and the file keeps its length, so the damage cannot be found by comparing sizes.
        const char byte = static_cast<char>(file.get() ^ 0x01);
        // get() has moved on to byte 21, so the position is set back to 20. A file stream also
        // needs a seek between reading and writing.
        file.seekp(20);
        file.put(byte);
    }
    // The check names files by tenant and path, without the Dokumente folder and without the
    // copy's last extension: a copy at 2024/a.pdf.ext would be listed as haus/2024/a.pdf.
    const std::string damaged =
        "haus/" + fs::relative(copies[0], drivePath("STICK") + "/Tavlo/haus/Dokumente")
                      .replace_extension()
                      .string();
    // Gives an empty string when there is no such line or not exactly one tile, so it can be
    // polled during a rebuild. The lines are 0 root, 1 state, 2 sync report, 3 check summary and 4
    // the files found faulty.
    const auto lineOf = [&](std::size_t at) {
        return page.tiles().size() == 1 && page.tiles()[0]->lines().size() > at
                   ? page.tiles()[0]->lines()[at]
                   : std::string();
    };
    page.tiles()[0]->checkButton()->clicked();
    ASSERT_TRUE(waitFor([&] {
        return lineOf(3) == "1 damaged, 0 missing – the next sync fetches them again";
    })) << lineOf(3)
        << page.errorText();
    EXPECT_EQ(lineOf(4), damaged);
    EXPECT_FALSE(screenshot("stick-real-damaged.png").empty());
    page.tiles()[0]->button()->clicked();
    ASSERT_TRUE(waitFor([&] {
        // The first sync also left a "Done: " line, so the prefix alone could match the old
        // report. The space before the 1 keeps numbers such as 11 or 21 from matching.
        return lineOf(2).rfind("Done: ", 0) == 0 &&
               lineOf(2).find(" 1 new/changed") != std::string::npos;
    })) << lineOf(2);
    EXPECT_EQ(lineOf(3), "") << "the sync fetched what the check found";
    page.tiles()[0]->checkButton()->clicked();
    ASSERT_TRUE(waitFor([&] { return lineOf(3).rfind("All ", 0) == 0; })) << lineOf(3);
    // The stick's own record of its files gives the expected number, so the test does not depend
    // on how many files the server holds.
    const auto saved =
        nlohmann::json::parse(std::ifstream(drivePath("STICK") + "/Tavlo/.tavlo-stand.json"));
    EXPECT_EQ(lineOf(3), "All " + std::to_string(saved["files"].size()) + " files intact");
    // The open page has to follow the new language by itself; it is neither rebuilt by the test
    // nor refreshed with F5.
    state().setLanguage("de");
    ASSERT_TRUE(waitFor(
        [&] { return page.tiles()[0]->lines().at(1).rfind("Backup-Stick, zuletzt", 0) == 0; }));
    EXPECT_FALSE(screenshot("stick-real-synced-de.png").empty());
    state().setLanguage("en");
}

}  // namespace
}  // namespace tavlo::ui
