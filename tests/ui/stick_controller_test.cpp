// The stick controller over a signed-in AppState at the stand-in server:
// against the recording fake tool (what it runs, what it stores, which
// notifications it raises) and against the real tavlo-sync with a folder of
// the test's own as the plugged drives. No display needed.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "core/i18n.h"
#include "stick_fixture.h"
#include "ui/foundation/timings.h"

namespace tavlo::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Shown = core::fakes::FakeNotifier::Shown;

// Base of the tests with the scripted tool. Each test sets the status, the device list and the
// answers of the sub-commands, then compares the controller's fields with the runs that calls()
// counted.
class StickControllerTest : public testing::StickTest {
  protected:
    bool needsDisplay() const override { return false; }

    // The live list and not a snapshot: notifications raised later appear in it, and the table
    // tests empty it before each case.
    const std::vector<Shown>& shown() { return platform().notifier->shown; }
};

// Just the launcher's folder is passed, so the tool has to be found by its place in the build.
// canonical() on both sides lets a path through a link or with dots compare equal to the direct
// one.
TEST(StickToolLayout, TheBuildPutsTheToolNextToTheLauncher) {
    const auto found = core::StickTool::findIn(std::nullopt, TAVLO_LAUNCHER_DIR, std::nullopt);
    ASSERT_TRUE(found.has_value()) << "find() works without any setting";
    EXPECT_EQ(fs::canonical(found->path()), fs::canonical(TAVLO_SYNC_TOOL));
}

class StickWithoutToolTest : public StickControllerTest {
  protected:
    Tool tool() const override { return Tool::None; }
};

// The setting is on before the sign-in and both switches are turned on after it, so each way to
// start the watch is tried. The operations must still call back, or whoever waits for one would
// wait without end.
TEST_F(StickWithoutToolTest, NothingRunsAndNoTimerEverStarts) {
    ASSERT_FALSE(stick().tool.has_value());
    state().config.stick_auto = true;
    ASSERT_EQ(signIn("demo"), std::nullopt);
    EXPECT_FALSE(stick().watching());
    stick().setAuto(true);
    stick().setUsbAuto(true);
    EXPECT_FALSE(stick().watching());
    // Every operation still finishes, from the loop, without doing anything.
    EXPECT_TRUE(await([&](auto done) { stick().refresh(done); }));
    EXPECT_TRUE(await([&](auto done) { stick().setup(done); }));
    EXPECT_TRUE(await([&](auto done) { stick().mark("/mnt/X", done); }));
    EXPECT_TRUE(await([&](auto done) { stick().checkUsb(done); }));
    EXPECT_TRUE(await([&](auto done) { stick().reportUsb(false, done); }));
    // sync() passes an optional report to its callback while the waiting helper's done takes
    // nothing, so the lambda drops the report.
    EXPECT_TRUE(await([&](auto done) { stick().sync("/mnt/X", false, [done](auto) { done(); }); }));
    EXPECT_FALSE(stick().status.has_value());
    EXPECT_FALSE(stick().settingUp);
    // The set-up has to give up before it asks the server, as a key issued now would have no tool
    // to receive it.
    EXPECT_EQ(countRequests("POST", "/api/v1/me/sync-clients"), 0);
}

TEST_F(StickControllerTest, AnOwnersSignInReadsTheStatusAndWatchesUntilSignOut) {
    setStatus(false, "");
    setDevices({});
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return stick().watching(); })) << "usb_auto is on by default";
    EXPECT_TRUE(stick().status.has_value());
    EXPECT_FALSE(stick().configured());
    ASSERT_TRUE(waitFor([&] { return stick().usbDevices.has_value(); }));
    EXPECT_EQ(calls("geraete", "--nur-anzeigen"), 1) << "the first check at once";
    EXPECT_EQ(calls("geraete", "--json"), 0) << "a tool set up for no server reports nothing";

    state().signOut();
    EXPECT_FALSE(stick().watching());
    EXPECT_TRUE(stick().status.has_value()) << "the fields keep their values";

    const int before = calls("status");
    ASSERT_EQ(signIn("admin"), std::nullopt);
    // There is no event to wait for when something must not happen, so the loop turns for 300 ms
    // to give a wrongly started run time to show in the count.
    idle(300ms);
    EXPECT_EQ(calls("status"), before) << "an administrator owns no tenant";
    EXPECT_FALSE(stick().watching());
}

TEST_F(StickControllerTest, SetUpHandsTheServersNewKeyToTheToolAndKeepsNoCopy) {
    setStatus(false, "");
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return stick().status.has_value(); }));
    // The gate holds the tool inside the set-up, so settingUp can be checked before the process
    // has started, while it waits and after it has ended.
    fake().answer("einrichten", R"(wait_for "$gate/setup"; echo "Verbunden als demo")");
    bool done = false;
    stick().setup([&] { done = true; });
    EXPECT_TRUE(stick().settingUp);
    ASSERT_TRUE(waitFor([&] { return calls("einrichten") == 1; }));
    EXPECT_TRUE(stick().settingUp);
    // Changed while the tool still waits at its gate. The refresh after the set-up then reads the
    // configured status; changed after the gate opens, it could still meet the old answer.
    setOurStatus();
    fake().open("setup");
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(stick().settingUp);
    EXPECT_FALSE(stick().error.has_value());
    EXPECT_TRUE(stick().configured()) << "refreshed after the set-up";

    const auto requests = log();
    std::string name;
    for (const auto& entry : requests) {
        // The log keeps the request body as text, so it is parsed a second time to reach the name
        // inside.
        if (entry["path"] == "/api/v1/me/sync-clients")
            name = nlohmann::json::parse(entry["body"].get<std::string>())["name"];
    }
    EXPECT_EQ(name, "Tavlo Companion (testhost)");

    const auto call = fake().calls("einrichten").at(0);
    EXPECT_EQ(call.args, (std::vector<std::string>{"einrichten", "--server", server().url(),
                                                   "--schluessel", "-"}));
    // rfind with position 0 can match at the very start alone, so a result of 0 means the input
    // begins with the prefix. It also proves the input is not empty, which the subtraction below
    // relies on.
    ASSERT_EQ(call.input.rfind("tsk_", 0), 0u) << "the key on standard input";
    // Cuts off the last character, and the next check proves that it was the line break: "tsk_ab"
    // plus a newline gives the key "tsk_ab". Without the cut the bearer header below would carry a
    // newline.
    const std::string key = call.input.substr(0, call.input.size() - 1);
    EXPECT_EQ(call.input, key + "\n");
    // It is the key the server issued for this computer: the server knows it
    // by the name the app gave it.
    const auto hello =
        server().request("GET", "/api/v1/sync/hallo", {}, {"Authorization: Bearer " + key});
    ASSERT_EQ(hello.status, 200) << "the server does not know the key " << key;
    EXPECT_EQ(nlohmann::json::parse(hello.body)["client"], "Tavlo Companion (testhost)");
    // A process's arguments can be seen from outside through the process list, which is why the
    // key travels on standard input. The search covers the runs of every sub-command, not just the
    // set-up.
    for (const auto& any : fake().calls()) {
        for (const auto& arg : any.args)
            EXPECT_EQ(arg.find(key), std::string::npos);
    }
    std::ifstream settings(configFolder() + "/tavlo/companion.json");
    const std::string saved((std::istreambuf_iterator<char>(settings)), {});
    EXPECT_EQ(saved.find(key), std::string::npos) << "never in the app's settings";
    for (const auto& note : shown())
        EXPECT_EQ(note.text.find(key), std::string::npos);
}

// The set-up can fail at two places, and both end in the same error field: first the server
// refuses to issue a key, then the tool refuses the key it was given.
TEST_F(StickControllerTest, SetUpFailuresAreStoredAsText) {
    setStatus(false, "");
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // The 403 comes before there is a key, so the tool must not run at all. The text shown is the
    // detail inside the JSON body, not the body itself.
    server().hook(
        "POST", "/__test__/faults",
        R"({"path":"/api/v1/me/sync-clients","status":403,"body":"{\"detail\":\"Nur Besitzer.\"}"})");
    ASSERT_TRUE(await([&](auto done) { stick().setup(done); }));
    EXPECT_EQ(stick().error, "Nur Besitzer.");
    EXPECT_FALSE(stick().settingUp);
    EXPECT_EQ(calls("einrichten"), 0);

    server().hook("DELETE", "/__test__/faults");
    // The prefix "Fehler: " is dropped from the tool's standard error. The 401 in the rest is
    // plain text about the tool's own key and must not be taken for the end of the app's session.
    fake().answer("einrichten", "echo 'Fehler: Tavlo antwortet mit 401' >&2; exit 1");
    ASSERT_TRUE(await([&](auto done) { stick().setup(done); }));
    EXPECT_EQ(stick().error, "Tavlo antwortet mit 401");
    EXPECT_FALSE(stick().settingUp);
    EXPECT_TRUE(state().api) << "a refusal of the tool signs nobody out";

    // A refresh that fails keeps the last good status next to its error;
    // the sign-in's own refresh must have brought one first.
    ASSERT_TRUE(waitFor([&] { return stick().status.has_value(); }));
    // The tool ends with code 2 and prints nothing, so there is no text to pass on and the message
    // is made from the tool's name and the exit code.
    fake().answer("status", "exit 2");
    ASSERT_TRUE(await([&](auto done) { stick().refresh(done); }));
    EXPECT_EQ(stick().error, "tavlo-sync: error 2");
    EXPECT_TRUE(stick().status.has_value());
}

// Two refreshes overlap and finish in the reverse of the order they were started in. What counts
// is when a refresh was started, not when its answer arrived, and both callers must hear of the
// end.
TEST_F(StickControllerTest, AnOutOfDateStatusNeverReplacesANewerOne) {
    setOurStatus();
    // With the USB switch off no watch starts after the sign-in, so no refresh of a tick can take
    // one of the scripted answers meant for the two calls below.
    state().config.usb_auto = false;
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return stick().status.has_value(); }));
    const std::string older = fake().folder() + "/older.json";
    const std::string newer = fake().folder() + "/newer.json";
    std::ofstream(older) << R"({"configured":true,"server":"old","sticks":[]})"
                         << "\n";
    std::ofstream(newer) << R"({"configured":true,"server":"new","sticks":[]})"
                         << "\n";
    // The first run says when it has chosen its branch: opening "second"
    // before that would send it the newer answer.
    fake().answer("status", "if [ -e \"$gate/second\" ]; then cat '" + newer +
                                "'; else : > \"$gate/first-waits\"; wait_for \"$gate/first\"; cat '" +
                                older + "'; fi");
    // The order is fixed by files and not by time: the first run finds no "second", leaves its
    // marker and waits; the second run finds the file and prints the newer answer at once.
    bool first = false;
    bool second = false;
    stick().refresh([&] { first = true; });
    ASSERT_TRUE(waitFor([&] { return fs::exists(fake().folder() + "/gate/first-waits"); }));
    fake().open("second");
    stick().refresh([&] { second = true; });
    ASSERT_TRUE(waitFor([&] { return second; }));
    EXPECT_EQ(stick().status->server, "new");
    fake().open("first");
    ASSERT_TRUE(waitFor([&] { return first; })) << "its caller still hears that it finished";
    EXPECT_EQ(stick().status->server, "new") << "the older answer came last but counts less";

    // A newer refresh that fails: its error stays, and the older one's drive
    // list is still the newest read.
    const std::string newest = fake().folder() + "/newest.json";
    std::ofstream(newest) << R"({"configured":true,"server":"newest","sticks":[]})"
                          << "\n";
    // The same play with the later run failing. A run started once "fail" exists ends with an
    // error, while the one already waiting at "third" succeeds afterwards. Status and error are
    // therefore judged apart: the late success may replace the status "new" by "newest", but must
    // not wipe the error of the run started after it.
    fake().answer("status",
                  "if [ -e \"$gate/fail\" ]; then echo 'Fehler: kaputt' >&2; exit 1; "
                  "else : > \"$gate/third-waits\"; wait_for \"$gate/third\"; cat '" +
                      newest + "'; fi");
    bool third = false;
    stick().refresh([&] { third = true; });
    ASSERT_TRUE(waitFor([&] { return fs::exists(fake().folder() + "/gate/third-waits"); }));
    fake().open("fail");
    ASSERT_TRUE(await([&](auto done) { stick().refresh(done); }));
    EXPECT_EQ(stick().error, "kaputt");
    fake().open("third");
    ASSERT_TRUE(waitFor([&] { return third; }));
    EXPECT_EQ(stick().status->server, "newest");
    EXPECT_EQ(stick().error, "kaputt");
}

TEST_F(StickControllerTest, MarkingMarksThenRefreshesAndStoresFailures) {
    setOurStatus({drive("/mnt/STICK", false, false)});
    ASSERT_EQ(signIn("demo"), std::nullopt);
    fake().answer("markieren", "echo '{}'");
    ASSERT_TRUE(await([&](auto done) { stick().mark("/mnt/STICK", done); }));
    EXPECT_EQ(fake().calls("markieren").at(0).args,
              (std::vector<std::string>{"markieren", "/mnt/STICK", "--json"}));
    EXPECT_FALSE(stick().error.has_value());
    fake().answer("markieren", "echo 'Fehler: /mnt/STICK ist kein Ordner' >&2; exit 1");
    // Counted after the successful mark, so the refresh belonging to that one does not blur the
    // comparison at the end.
    const int statusBefore = calls("status");
    ASSERT_TRUE(await([&](auto done) { stick().mark("/mnt/STICK", done); }));
    EXPECT_EQ(stick().error, "/mnt/STICK ist kein Ordner");
    EXPECT_EQ(calls("status"), statusBefore) << "no refresh after a failure";
}

// The gate splits the sync in two: the log line comes before it and the report after it. In
// between the live text can be read and a second press can be tried against a sync that is surely
// still running.
TEST_F(StickControllerTest, ASyncFollowsItsProgressAndRunsOnceAtATime) {
    setOurStatus({drive("/mnt/STICK", true, true)});
    ASSERT_EQ(signIn("demo"), std::nullopt);
    fake().answer("abgleichen", R"(
echo '{"event":"log","text":"haus: 2 Dateien, 2 neu/geändert"}'
wait_for "$gate/sync"
echo '{"event":"done","report":{"ok":true,"files":2,"copied":2,"removed":0,"bytes":1,"encrypted":true,"error":null}}'
)");
    // Gathers the text at every change signal, because the progress is gone from view once the
    // sync has ended.
    std::vector<std::string> seen;
    sigc::connection watch = stick().changed.connect([&] {
        // at() throws for a stick without an entry, so the text is read just while the sync runs.
        if (stick().running("/mnt/STICK"))
            seen.push_back(stick().progress.at("/mnt/STICK"));
    });
    // Two layers with different meanings: the outer one is empty until the callback has run, the
    // inner one when the sync brought no report. The sync that runs ends with both filled; the
    // refused second one below has the outer filled and the inner empty.
    std::optional<std::optional<core::SyncReport>> result;
    stick().sync("/mnt/STICK", false, [&](auto report) { result = report; });
    EXPECT_TRUE(stick().running("/mnt/STICK"));
    EXPECT_EQ(stick().progress.at("/mnt/STICK"), "starting …");
    ASSERT_TRUE(waitFor([&] { return !seen.empty() && seen.back() != "starting …"; }));
    EXPECT_EQ(seen.back(), "haus: 2 Dateien, 2 neu/geändert");

    // Pressed again while it runs: nothing.
    std::optional<std::optional<core::SyncReport>> second;
    stick().sync("/mnt/STICK", false, [&](auto report) { second = report; });
    ASSERT_TRUE(waitFor([&] { return second.has_value(); }));
    EXPECT_FALSE(second->has_value());
    // The callback of the refused call says nothing about the first process, whose start may be
    // recorded later. So its one run is awaited first, and the pause after it gives a wrong second
    // run time to appear.
    ASSERT_TRUE(waitFor([&] { return calls("abgleichen") == 1; }));
    idle(100ms);
    EXPECT_EQ(calls("abgleichen"), 1);

    fake().open("sync");
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    // Of the done event the files, copied and removed numbers are compared: 2, 2 and 0. The same
    // report must reach the callback and the map by stick.
    EXPECT_EQ(**result, (core::SyncReport{2, 2, 0}));
    EXPECT_FALSE(stick().running("/mnt/STICK"));
    EXPECT_EQ(stick().reports.at("/mnt/STICK"), (core::SyncReport{2, 2, 0}));
    EXPECT_EQ(stick().errors.count("/mnt/STICK"), 0u);
    // The handler writes to the local list above, while the controller belongs to the fixture and
    // outlives this function.
    watch.disconnect();
}

// The rule behind the table: a failure is always told; a success is told when the sync was
// automatic or notifications are on. That leaves a successful sync by hand with notifications off
// as the silent case.
TEST_F(StickControllerTest, NotificationsFollowHowASyncStartedAndTheSetting) {
    const std::string done =
        R"(echo '{"event":"done","report":{"ok":true,"files":74,"copied":3,"removed":0,"bytes":1,"encrypted":true,"error":null}}')";
    // The failure is reported twice, as an event on standard output and as a line on standard
    // error, and still has to give a single notification.
    const std::string failed =
        R"(echo '{"event":"error","text":"Sync-Schlüssel ungültig"}'; echo 'Fehler: Sync-Schlüssel ungültig' >&2; exit 1)";
    // The text is built from the folder's name and the report: /mnt/STICK gives "STICK", copied 3
    // the new or changed files and files 74 the total.
    const Shown success{"Tavlo – Backup stick",
                        "STICK: 3 new/changed, 74 files – the stick can be removed."};
    const Shown failure{"Tavlo – Backup stick", "STICK: Sync-Schlüssel ungültig"};
    // An empty script stands for a tool that cannot be started. That row lists no expected text
    // because part of the message is the system's wording; the loop checks it separately.
    const struct {
        const char* name;
        bool automatic;
        bool notifications;
        std::string script;
        std::vector<Shown> expected;
    } cases[] = {
        {"by hand, notifications on", false, true, done, {success}},
        {"by hand, notifications off", false, false, done, {}},
        {"by hand, a failure always", false, false, failed, {failure}},
        {"automatic, notifications off", true, false, done, {success}},
        {"automatic, a failure", true, true, failed, {failure}},
        {"the tool cannot start", false, false, "", {}},
    };
    setOurStatus({drive("/mnt/STICK", true, true)});
    ASSERT_EQ(signIn("demo"), std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform().notifier->shown.clear();
        state().config.notifications = c.notifications;
        fake().answer("abgleichen", c.script);
        std::vector<Shown> expected = c.expected;
        if (c.script.empty()) {
            // Without the right to execute it, the file is still found but the start itself fails,
            // so the error arises before the tool could print anything.
            fs::permissions(fake().path(), fs::perms::owner_read, fs::perm_options::replace);
            expected = {{"Tavlo – Backup stick", "STICK: "}};
        }
        ASSERT_TRUE(await([&](auto finished) {
            stick().sync("/mnt/STICK", c.automatic, [finished](auto) { finished(); });
        }));
        if (c.script.empty()) {
            // Made executable again before the ASSERT below, which would leave the test at once
            // when it fails.
            fs::permissions(fake().path(), fs::perms::owner_all, fs::perm_options::replace);
            ASSERT_EQ(shown().size(), 1u);
            EXPECT_EQ(shown()[0].text.rfind("STICK: Failed to execute child process", 0), 0u)
                << shown()[0].text;
            // "STICK: " is seven characters long, so what follows it in the notification must be
            // exactly the error stored for the stick.
            EXPECT_EQ(stick().errors.at("/mnt/STICK"), shown()[0].text.substr(7));
            continue;
        }
        EXPECT_EQ(shown(), expected);
    }
}

// A check and a sync exclude each other on one stick. While the check waits at its gate, a sync
// calls back without a report and a second check calls back without a process of its own; neither
// is queued for later.
TEST_F(StickControllerTest, ACheckKeepsItsOutcomeAndTakesTheStickFromASync) {
    setOurStatus({drive("/mnt/STICK", true, true)});
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // Exit code 1 alone does not make a check fail. With a JSON answer it is a finding and goes to
    // checks; with just an error line, as in the second half, it goes to checkErrors.
    fake().answer("pruefen", R"(
wait_for "$gate/check"
echo '{"files":3,"ok":2,"damaged":["haus/a"],"missing":[],"new":0}'; exit 1
)");
    bool checked = false;
    stick().check("/mnt/STICK", [&] { checked = true; });
    EXPECT_TRUE(stick().busy("/mnt/STICK"));
    // Neither a sync nor a second check while it runs.
    ASSERT_TRUE(await([&](auto done) {
        stick().sync("/mnt/STICK", false, [done](auto report) {
            EXPECT_FALSE(report.has_value());
            done();
        });
    }));
    ASSERT_TRUE(await([&](auto done) { stick().check("/mnt/STICK", done); }));
    // The start of the check may be recorded late, so it is awaited before the runs are compared;
    // the final count of 1 further down shows that the second check started nothing.
    ASSERT_TRUE(waitFor([&] { return calls("pruefen") == 1; }));
    EXPECT_EQ(calls("abgleichen"), 0);
    EXPECT_FALSE(checked);

    fake().open("check");
    ASSERT_TRUE(waitFor([&] { return checked; }));
    EXPECT_FALSE(stick().busy("/mnt/STICK"));
    // The values follow the answer above: 3 files, 2 of them intact, "haus/a" damaged, none
    // missing and none new.
    EXPECT_EQ(stick().checks.at("/mnt/STICK"), (core::StickCheck{3, 2, {"haus/a"}, {}, 0}));
    EXPECT_EQ(calls("pruefen"), 1);
    EXPECT_TRUE(shown().empty()) << "a short check tells on the page only";

    // A failure replaces the older outcome and clears with the next check.
    fake().close("check");
    fake().answer("pruefen", "echo 'Fehler: /mnt/STICK wird gerade abgeglichen' >&2; exit 1");
    ASSERT_TRUE(await([&](auto done) { stick().check("/mnt/STICK", done); }));
    EXPECT_EQ(stick().checkErrors.at("/mnt/STICK"), "/mnt/STICK wird gerade abgeglichen");
    EXPECT_EQ(stick().checks.count("/mnt/STICK"), 0u);
    fake().answer("pruefen", R"(echo '{"files":3,"ok":3,"damaged":[],"missing":[],"new":0}')");
    ASSERT_TRUE(await([&](auto done) { stick().check("/mnt/STICK", done); }));
    EXPECT_EQ(stick().checkErrors.count("/mnt/STICK"), 0u);
    EXPECT_TRUE(stick().checks.at("/mnt/STICK").intact());
}

// A long check that is intact tells when notifications are on; a long one with a finding or a
// failure tells regardless of the setting. Short ones leave it to the page, even with a finding.
TEST_F(StickControllerTest, ALongCheckEndsWithANotification) {
    setOurStatus({drive("/mnt/STICK", true, true)});
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // 1234 files appear as "1,234" in the notification, so the grouping of large numbers is
    // covered too.
    const std::string intact =
        R"(echo '{"files":1234,"ok":1234,"damaged":[],"missing":[],"new":0}')";
    // The 7 intact files, one damaged and one missing add up to the 9. The exit code is 1, yet the
    // expected text names the finding and not a failed run.
    const std::string damaged =
        R"(echo '{"files":9,"ok":7,"damaged":["haus/a"],"missing":["haus/b"],"new":0}'; exit 1)";
    // Whether a check counts as long is set through the threshold, so no
    // case depends on how fast the machine runs the fake tool.
    const struct {
        const char* name;
        std::string script;
        bool isLong;
        bool notifications;
        std::vector<Shown> expected;
    } cases[] = {
        {"short", intact, false, true, {}},
        {"short, a finding tells on the page only", damaged, false, false, {}},
        {"long, intact",
         intact,
         true,
         true,
         {{"Tavlo – Backup stick", "STICK: All 1,234 files intact"}}},
        {"long, intact, notifications off", intact, true, false, {}},
        {"long, a finding always",
         damaged,
         true,
         false,
         {{"Tavlo – Backup stick",
           "STICK: 1 damaged, 1 missing – the next sync fetches them again"}}},
        {"long, a failure always",
         "echo 'Fehler: kaputt' >&2; exit 1",
         true,
         false,
         {{"Tavlo – Backup stick", "STICK: kaputt"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A threshold of 0 ms makes each check long, however fast it ends, and one of 24 hours
        // makes none of them long.
        timings().stickCheckNotice = c.isLong ? 0ms : std::chrono::milliseconds(24h);
        // The whole list is compared below, so a notification left from the case before would
        // spoil this one.
        platform().notifier->shown.clear();
        state().config.notifications = c.notifications;
        fake().answer("pruefen", c.script);
        ASSERT_TRUE(await([&](auto done) { stick().check("/mnt/STICK", done); }));
        EXPECT_EQ(shown(), c.expected);
    }
}

// Two checks on two sticks run at once and are ended together, first by cancelling and then by
// signing out. Either way the processes must be gone, the callbacks stay silent and the sticks be
// free, with no outcome stored.
TEST_F(StickControllerTest, LeavingOrSigningOutEndsARunningCheck) {
    setOurStatus({drive("/mnt/STICK", true, true), drive("/mnt/ZWEI", true, true)});
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // The test does not open this gate, so the checks are still running when they are ended and
    // cannot have finished by themselves.
    fake().answer("pruefen", R"(wait_for "$gate/never")");
    const auto endsAll = [&](const std::function<void()>& end) {
        // Taken anew on each pass. The first starts at 0 and waits for 2 calls; the second starts
        // at 2, waits for 4 and looks just at its own two, at index 2 and 3.
        const std::size_t before = fake().calls("pruefen").size();
        bool heard = false;
        stick().check("/mnt/STICK", [&] { heard = true; });
        stick().check("/mnt/ZWEI", [&] { heard = true; });
        // Both processes must have started before they are ended; otherwise there would be no
        // process number to look at below.
        ASSERT_TRUE(waitFor([&] { return fake().calls("pruefen").size() == before + 2; }));
        end();
        EXPECT_TRUE(stick().checking.empty());
        const auto started = fake().calls("pruefen");
        for (std::size_t i = before; i < started.size(); ++i) {
            // Signal 0 sends nothing and merely asks whether the process exists; a result other
            // than 0 means it is gone. A child that has ended still exists until its parent has
            // collected it, so the question is repeated while the loop turns.
            EXPECT_TRUE(waitFor([&] { return ::kill(started[i].pid, 0) != 0; }))
                << started[i].args[1] << " still runs";
        }
        // A callback could still come from the loop after the process has ended, so it gets time
        // to show itself before its absence counts.
        idle(200ms);
        EXPECT_FALSE(heard);
        EXPECT_TRUE(stick().checks.empty());
        EXPECT_FALSE(stick().busy("/mnt/STICK")) << "the stick is free again";
    };
    endsAll([&] { stick().cancelChecks(); });
    endsAll([&] { state().signOut(); });
}

// A device is known by vendor, product and serial joined with colons. A check reports when it
// finds a key that is not among those seen, and a smaller or equal set stays quiet. The --json
// runs are the reports and --nur-anzeigen just lists, so the first count shows how often something
// was reported.
TEST_F(StickControllerTest, UsbDevicesAreReportedOncePerNewSetOfKeys) {
    setOurStatus();
    const auto stickDevice = device("0781", "5581", "4C530001", "SanDisk", "Extreme");
    // This device has no serial, so its key ends with the colon: "046d:c077:". Plugged in twice it
    // gives the same key twice.
    const auto mouse = device("046d", "c077", std::nullopt, "Logitech", "Mouse");
    setDevices({stickDevice, mouse, mouse}, 1,
               {{{"name", "Drucker"}, {"tenant", "haus"}, {"url", "/inventar/3"}}});
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return stick().watching(); }));
    // The first check since the start reports everything that is plugged in.
    ASSERT_TRUE(waitFor([&] { return stick().usbReport.has_value() && !stick().usbBusy; }));
    // Three devices are plugged in, but one run reports them all together. The "1 new" in the
    // notification is the number given to setDevices, not the count of devices or keys.
    EXPECT_EQ(calls("geraete", "--json"), 1);
    EXPECT_EQ(stick().usbSeen, (std::set<std::string>{"0781:5581:4C530001", "046d:c077:"}))
        << "two identical devices without serial are one key";
    EXPECT_EQ(shown(),
              (std::vector<Shown>{
                  {"Tavlo – USB devices", "1 new USB device(s) under Inventory → Detected devices"},
                  {"Tavlo – Known device", "Drucker (haus)"},
              }));

    // The same devices again, and one of them unplugged: nothing is reported.
    ASSERT_TRUE(await([&](auto done) { stick().checkUsb(done); }));
    setDevices({stickDevice});
    ASSERT_TRUE(await([&](auto done) { stick().checkUsb(done); }));
    EXPECT_EQ(calls("geraete", "--json"), 1);
    EXPECT_EQ(stick().usbDevices->size(), 1u);

    // A new key: reported, and with notifications off only the new count shows.
    platform().notifier->shown.clear();
    state().config.notifications = false;
    // The vendor matches the mouse from before, but product and serial differ, so the key is new
    // and the next check has to report.
    const auto keyboard = device("046d", "c31c", "KB1234", std::nullopt, "Keyboard");
    setDevices({stickDevice, keyboard}, 1, {{{"name", "Tastatur"}, {"tenant", "haus"}}});
    ASSERT_TRUE(await([&](auto done) { stick().checkUsb(done); }));
    EXPECT_EQ(calls("geraete", "--json"), 2);
    EXPECT_EQ(shown(), (std::vector<Shown>{{"Tavlo – USB devices",
                                            "1 new USB device(s) under Inventory → Detected "
                                            "devices"}}));
    // The keyboard's key was added by the check before, so the same devices once more leave the
    // number of reports at 2.
    ASSERT_TRUE(await([&](auto done) { stick().checkUsb(done); }));
    EXPECT_EQ(calls("geraete", "--json"), 2);

    // Reported by hand: known items raise no notification.
    platform().notifier->shown.clear();
    state().config.notifications = true;
    setDevices({stickDevice, keyboard}, 0, {{{"name", "Tastatur"}, {"tenant", "haus"}}});
    // By hand there is no comparison with the seen keys: nothing is new here, and the count still
    // rises from 2 to 3. The report's found is 2 for the two devices plugged in.
    ASSERT_TRUE(await([&](auto done) { stick().reportUsb(false, done); }));
    EXPECT_EQ(calls("geraete", "--json"), 3);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(stick().usbReport->found, 2);

    // No device at all: the report is cleared.
    setDevices({});
    ASSERT_TRUE(await([&](auto done) { stick().reportUsb(false, done); }));
    EXPECT_FALSE(stick().usbReport.has_value());
}

TEST_F(StickControllerTest, ReportsDoNotOverlapAndFailuresAreKept) {
    setOurStatus();
    state().config.usb_auto = false;
    setDevices({device("0781", "5581", "4C530001")});
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return stick().status.has_value(); }));
    // Keeps the report inside the tool. While usbBusy is set, a second report and a check both
    // call back without a run of their own, so the count of all device runs stays at 1.
    fake().close("report");
    bool first = false;
    stick().reportUsb(false, [&] { first = true; });
    EXPECT_TRUE(stick().usbBusy);
    ASSERT_TRUE(waitFor([&] { return calls("geraete", "--json") == 1; }));
    ASSERT_TRUE(await([&](auto done) { stick().reportUsb(false, done); }));
    ASSERT_TRUE(await([&](auto done) { stick().checkUsb(done); }));
    EXPECT_EQ(calls("geraete"), 1) << "a second report and the check wait for none";
    fake().open("report");
    ASSERT_TRUE(waitFor([&] { return first; }));
    EXPECT_FALSE(stick().usbBusy);

    // Replaces the answer for the whole sub-command, so the report and the check after it both
    // fail, and the stored text has lost its "Fehler: " prefix.
    fake().answer("geraete",
                  "echo 'Fehler: Tavlo antwortet mit 500 auf /api/v1/sync/geraete' >&2; exit 1");
    ASSERT_TRUE(await([&](auto done) { stick().reportUsb(false, done); }));
    EXPECT_EQ(stick().usbError, "Tavlo antwortet mit 500 auf /api/v1/sync/geraete");
    // A copy, because the check could change the set in place and a reference would then compare
    // it with itself.
    const auto seen = stick().usbSeen;
    ASSERT_TRUE(await([&](auto done) { stick().checkUsb(done); }));
    EXPECT_EQ(stick().usbError, "Tavlo antwortet mit 500 auf /api/v1/sync/geraete");
    EXPECT_EQ(stick().usbSeen, seen) << "a failed check leaves the seen keys";
}

// The tool is configured, but for another address than the one signed in to, so configured() is
// false. Both automatic features are on, which means that whatever stays undone here is held back
// by the address and not by a switch.
TEST_F(StickControllerTest, AToolOfAnotherServerListsButNeverReportsOrSyncs) {
    setStatus(true, "https://other.example", {drive("/mnt/STICK", true, true)});
    setDevices({device("0781", "5581", "4C530001")});
    state().config.stick_auto = true;
    // Shortened before the sign-in, which starts the watch, so that several ticks fit into the
    // test.
    timings().stickTick = 100ms;
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return stick().usbDevices.has_value(); }));
    ASSERT_TRUE(waitFor([&] { return calls("status") >= 4; })) << "several ticks";
    // A stick of this server appearing while the tool is set up elsewhere.
    setStatus(true, "https://other.example",
              {drive("/mnt/STICK", true, true), drive("/mnt/NEW", true, true)});
    // Waits for two more status reads after the new drive has been added to the answer. The
    // missing sync then means that it was held back, not that the drive had yet to be noticed.
    const int statusCalls = calls("status");
    ASSERT_TRUE(waitFor([&] { return calls("status") >= statusCalls + 2; }));
    EXPECT_FALSE(stick().configured());
    EXPECT_EQ(calls("abgleichen"), 0);
    EXPECT_EQ(calls("geraete", "--json"), 0);
    EXPECT_FALSE(stick().usbSeen.has_value()) << "the devices stay new until it is set up";
}

// The watch runs while at least one of the two switches is on. Each is turned on and off alone,
// and what the tool is asked shows which work belongs to which switch.
TEST_F(StickControllerTest, TheSwitchesSaveTheSettingAndStartOrStopTheWatch) {
    setOurStatus();
    setDevices({});
    state().config.usb_auto = false;
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return stick().status.has_value(); }));
    idle(100ms);
    EXPECT_FALSE(stick().watching()) << "both switches off";
    EXPECT_EQ(calls("geraete"), 0);

    stick().setUsbAuto(true);
    EXPECT_TRUE(stick().watching());
    // The file is read directly after the call, without turning the loop, so the setting must be
    // on disk by the time the switch returns.
    EXPECT_EQ(configFile()["usb_auto"], true);
    ASSERT_TRUE(waitFor([&] { return calls("geraete", "--nur-anzeigen") == 1; }))
        << "switching it on checks at once";
    stick().setUsbAuto(false);
    EXPECT_FALSE(stick().watching());
    EXPECT_EQ(configFile()["usb_auto"], false);

    // Changed while no watch runs, so the one started by the next switch begins with the short
    // interval.
    timings().stickTick = 100ms;
    stick().setAuto(true);
    EXPECT_TRUE(stick().watching());
    EXPECT_EQ(configFile()["stick_auto"], true);
    const int before = calls("status");
    ASSERT_TRUE(waitFor([&] { return calls("status") >= before + 3; })) << "each tick looks";
    EXPECT_EQ(calls("geraete"), 1) << "USB devices only while their switch is on";
    // The USB switch is already off, so with this one no reason to watch is left.
    stick().setAuto(false);
    EXPECT_FALSE(stick().watching());
}

// --- with the real tool ---

class StickControllerRealTest : public StickControllerTest {
  protected:
    // The real tool looks at real folders, so a stick is a folder here: moving it from shelf() to
    // drivePath() plugs it in, and moving it back unplugs it.
    Tool tool() const override { return Tool::Real; }

    // A stick of this server, marked but not plugged in.
    void markOnTheShelf(const std::string& name) {
        // Marking happens away from the place where the tool looks for drives. A single rename
        // then brings the stick in already marked, and no tick can catch it half prepared.
        fs::create_directories(shelf(name));
        ASSERT_TRUE(await([&](auto done) { stick().mark(shelf(name), done); }));
        // The text after the check is evaluated just when the check fails, and then the error is
        // set, so reading it is allowed.
        ASSERT_FALSE(stick().error.has_value()) << *stick().error;
    }
};

// Follows two sticks with the real tool: one is there when the watch starts, the other arrives
// later. A sync is due when a marked stick appears that the look before did not show; the reports
// at the server count the syncs, 0 at first, then 1 for LATER and 2 once PRESENT has been out and
// in.
TEST_F(StickControllerRealTest, AStickPluggedInWhileWatchingIsSyncedAndOneFromTheStartIsNot) {
    state().config.stick_auto = true;
    state().config.usb_auto = false;
    fs::create_directories(drivePath("PRESENT"));
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return stick().status.has_value(); }));
    ASSERT_TRUE(await([&](auto done) { stick().setup(done); }));
    ASSERT_FALSE(stick().error.has_value()) << *stick().error;
    ASSERT_TRUE(stick().configured());
    ASSERT_TRUE(await([&](auto done) { stick().mark(drivePath("PRESENT"), done); }));
    markOnTheShelf("LATER");
    // Watching starts with the stick that is there: it is not synced.
    timings().stickTick = 150ms;
    // Started by hand after the set-up, the marking and the shorter interval, so PRESENT is
    // already a marked stick of this server when the watch takes its first look.
    stick().startWatching();
    // Runs the ticks directly and waits for each one, so n full looks have passed for certain,
    // however many the timer adds.
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(await([&](auto done) { stick().tick(done); }));
    };
    ticks(3);
    EXPECT_EQ(serverReports(), 0);

    // Plugged in while the app watches: synced within a tick or two.
    fs::rename(shelf("LATER"), drivePath("LATER"));
    // The server can have the report while the tool is still finishing, so the end of the run is
    // awaited as well; the stored report and the notification are looked at next.
    ASSERT_TRUE(
        waitFor([&] { return serverReports() == 1 && !stick().running(drivePath("LATER")); }));
    ASSERT_TRUE(waitFor([&] { return shown().size() == 1; }));
    EXPECT_EQ(shown()[0].title, "Tavlo – Backup stick");
    EXPECT_EQ(shown()[0].text.rfind("LATER: ", 0), 0u) << shown()[0].text;
    ASSERT_TRUE(stick().reports.count(drivePath("LATER")));
    EXPECT_GT(stick().reports.at(drivePath("LATER")).files, 0);

    // Left in: no second sync. Unplugged for a tick and back: one more.
    ticks(3);
    EXPECT_EQ(serverReports(), 1);
    fs::rename(drivePath("PRESENT"), shelf("PRESENT"));
    // One full look without the stick is needed. If it left and came back between two ticks, both
    // would show it as present and no sync would start.
    ticks(1);
    fs::rename(shelf("PRESENT"), drivePath("PRESENT"));
    ASSERT_TRUE(waitFor([&] { return serverReports() == 2; }));
    // More looks after the second sync: a stick that has returned must count as present again and
    // not start another one with each tick.
    ticks(3);
    EXPECT_EQ(serverReports(), 2);
    ASSERT_TRUE(waitFor([&] { return !stick().running(drivePath("PRESENT")); }));
    // Refers to the list inside the current status. Nothing below turns the loop, so no tick can
    // replace the status while it is being read.
    const auto& sticks = stick().status->sticks;
    ASSERT_EQ(sticks.size(), 2u);
    EXPECT_TRUE(sticks[0].last_sync.has_value()) << sticks[0].root;
    EXPECT_TRUE(sticks[1].last_sync.has_value()) << sticks[1].root;
}

}  // namespace
}  // namespace tavlo::ui
