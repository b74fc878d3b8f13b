// The bridge to tavlo-sync: reading its answers (tables, no process), running
// it against a recording fake (what it is given, how failures and a live
// sync come back, callers that go away), and running the real tool against
// the stand-in server with a temporary folder as the stick.

#include "core/stick.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "core/api.h"
#include "core/child_process.h"
#include "core/format.h"
#include "core/i18n.h"
#include "dev_server.h"
#include "fake_stick_tool.h"

namespace tavlo::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::await;
using testing::FakeStickTool;
using testing::iterateFor;
using testing::iterateUntil;

Json parse(const std::string& text) {
    return Json::parse(text);
}

std::string errorOf(const std::exception_ptr& error) {
    return errorText(error);
}

// A temporary folder, removed with its contents.
class TempFolder {
  public:
    // mkdtemp replaces the six X in place, which is why the pattern is a mutable string and is
    // copied to path_ after the call.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavlo-stick-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // Gives a string rather than a path, so that results join with plus: folder / "a" + "::" +
    // folder / "b" divides first and concatenates afterwards.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs a sync to its end; the events in order, and how the run finished.
std::vector<SyncEvent> syncEvents(const StickTool& tool, const std::string& root,
                                  std::optional<Result<void>>* finished = nullptr) {
    std::vector<SyncEvent> events;
    Scope scope;
    std::optional<Result<void>> end;
    tool.sync(
        scope, root, [&](SyncEvent event) { events.push_back(std::move(event)); },
        [&](Result<void> result) { end.emplace(result); });
    // sync has to return before it calls either callback, so a caller can finish its own set-up
    // first. Both callbacks come later, while iterateUntil runs.
    EXPECT_TRUE(events.empty() && !end) << "never inside the call";
    EXPECT_TRUE(iterateUntil([&] { return end.has_value(); }));
    // Copied even when the wait above gave up; the caller then finds an empty optional, which is
    // why the tests check it before they look inside.
    if (finished != nullptr)
        *finished = end;
    return events;
}

// --- reading the answers ---

// The examples of docs/sync.md, the contract for programs that drive the
// tool, read line by line as the tool prints them.
TEST(StickAnswers, TheContractsExamplesReadAsDocumented) {
    // The language is a global setting and some texts depend on it, so the tests that compare
    // texts set it themselves instead of relying on the order in which they run.
    setLanguage("en");
    const StickStatus configured = StickStatus::fromJson(parse(
        R"({"version":"2.0","configured":true,"server":"http://127.0.0.1:18080","sticks":[{"root":"/media/anna/BACKUP","marked":true,"id":"7bda456ff157a111f289d17bea988804","server":"http://127.0.0.1:18080","same_server":true,"encrypted":true,"last_sync":"2026-12-17T04:22:39+01:00"}]})"));
    EXPECT_TRUE(configured.configured);
    EXPECT_EQ(configured.server, "http://127.0.0.1:18080");
    ASSERT_EQ(configured.sticks.size(), 1u);
    const StickInfo& stick = configured.sticks[0];
    EXPECT_EQ(stick.root, "/media/anna/BACKUP");
    EXPECT_EQ(stick.label(), "BACKUP");
    EXPECT_TRUE(stick.marked);
    EXPECT_TRUE(stick.same_server);
    EXPECT_TRUE(stick.encrypted);
    EXPECT_EQ(stick.server, "http://127.0.0.1:18080");
    ASSERT_TRUE(stick.last_sync.has_value());
    // The offset is taken into account: 04:22:39 at +01:00 is 03:22:39 in UTC, which is how
    // isoText prints it.
    EXPECT_EQ(isoText(*stick.last_sync), "2026-12-17T03:22:39Z");

    const StickStatus fresh = StickStatus::fromJson(parse(
        R"({"version":"2.0","configured":false,"server":"","sticks":[{"root":"/media/anna/DATEN","marked":false,"same_server":false,"last_sync":null}]})"));
    EXPECT_FALSE(fresh.configured);
    EXPECT_EQ(fresh.server, "");
    ASSERT_EQ(fresh.sticks.size(), 1u);
    EXPECT_FALSE(fresh.sticks[0].marked);
    // A last_sync of null and a server key that is not there both end up as an empty optional. The
    // server of the whole status is different: it is a plain string and comes as empty text.
    EXPECT_FALSE(fresh.sticks[0].last_sync.has_value());
    EXPECT_FALSE(fresh.sticks[0].server.has_value());

    const UsbScan scan = UsbScan::fromJson(parse(
        R"json({"devices":[{"vendor":"SanDisk","product":"Extreme","serial":"4C530001231122109452","vendor_id":"0781","product_id":"5581","capacity":32010928128},{"vendor":null,"product":"USB Keyboard","serial":null,"vendor_id":"046d","product_id":"c31c","capacity":null}],"report":{"found":2,"new":1,"known":[{"name":"Backup-Stick SanDisk Extreme (Schublade Flur)","tenant":"haus","url":"/inventar/17"}]}})json"));
    ASSERT_EQ(scan.devices.size(), 2u);
    EXPECT_EQ(scan.devices[0].label(), "SanDisk Extreme");
    // The key joins vendor id, product id and serial number with colons. The keyboard below has no
    // serial number, so its key ends in a bare colon: "046d:c31c:".
    EXPECT_EQ(scan.devices[0].key(), "0781:5581:4C530001231122109452");
    EXPECT_EQ(scan.devices[1].label(), "USB Keyboard");
    EXPECT_EQ(scan.devices[1].key(), "046d:c31c:");
    ASSERT_TRUE(scan.report.has_value());
    EXPECT_EQ(scan.report->found, 2);
    EXPECT_EQ(scan.report->newCount, 1);
    ASSERT_EQ(scan.report->known.size(), 1u);
    EXPECT_EQ(scan.report->known[0].at("tenant"), "haus");
    EXPECT_EQ(scan.report->known[0].at("url"), "/inventar/17");

    // A report of null means that nothing was reported, which differs from a report whose counts
    // are zero.
    const UsbScan none = UsbScan::fromJson(parse(R"({"devices":[],"report":null})"));
    EXPECT_TRUE(none.devices.empty());
    EXPECT_FALSE(none.report.has_value());

    const struct {
        const char* line;
        SyncEvent event;
        bool ended;
    } lines[] = {
        {R"({"event":"log","text":"haus: 71 Dateien, 71 neu/geändert"})",
         SyncEvent::progress("haus: 71 Dateien, 71 neu/geändert"), false},
        {R"({"event":"done","report":{"ok":true,"files":74,"copied":74,"removed":0,"bytes":1448075,"encrypted":true,"error":null}})",
         SyncEvent::end({74, 74, 0}), true},
        {R"({"event":"error","text":"Tavlo antwortet mit 500 auf /api/v1/sync/export/praxis"})",
         SyncEvent::failure("Tavlo antwortet mit 500 auf /api/v1/sync/export/praxis"), true},
        {R"({"event":"error","text":"mkdir stick/Tavlo: Not a directory"})",
         SyncEvent::failure("mkdir stick/Tavlo: Not a directory"), true},
    };
    // The done line shows the order of the three counts in an event: files 74, copied 74, removed
    // 0. The flag goes up for a done or an error line, since either one ends the run, and stays
    // down for a log line.
    for (const auto& c : lines) {
        bool ended = false;
        EXPECT_EQ(syncEventOf(c.line, ended), c.event) << c.line;
        EXPECT_EQ(ended, c.ended) << c.line;
    }
}

// Older or shorter answers have to stay readable, so a key that is absent is no error. The
// defaults are not simply false or empty throughout: encrypted starts as true.
TEST(StickAnswers, MissingKeysTakeTheirDefaults) {
    const StickStatus status =
        StickStatus::fromJson(parse(R"({"sticks":[{"root":"/mnt/X","marked":true}]})"));
    EXPECT_FALSE(status.configured);
    EXPECT_EQ(status.server, "");
    ASSERT_EQ(status.sticks.size(), 1u);
    EXPECT_TRUE(status.sticks[0].encrypted) << "a marker without the flag is encrypted";
    EXPECT_FALSE(status.sticks[0].same_server);
    // An empty object is a valid status with no sticks at all; an empty list is not a valid
    // status, as the next test shows.
    EXPECT_TRUE(StickStatus::fromJson(parse("{}")).sticks.empty());

    const struct {
        const char* lastSync;
        std::optional<std::string> expected;
    } times[] = {
        {R"("2026-12-17T03:22:39Z")", "2026-12-17T03:22:39Z"},
        {R"("2026-12-17T04:22:39+01:00")", "2026-12-17T03:22:39Z"},
        {"null", std::nullopt},
        {R"("gestern")", std::nullopt},
        {R"("2026-12-17")", std::nullopt},
    };
    // lastSync is pasted into the JSON as it stands, so the texts bring their own quotes and null
    // has none. A text that is no full time, such as "gestern" or a date alone, gives no time
    // instead of an error; a number in this place is refused in the next test.
    for (const auto& c : times) {
        const StickInfo info = StickInfo::fromJson(
            parse(std::string(R"({"root":"/mnt/X","last_sync":)") + c.lastSync + "}"));
        EXPECT_EQ(info.last_sync ? std::optional(isoText(*info.last_sync)) : std::nullopt,
                  c.expected)
            << c.lastSync;
    }

    // The keys ok and error do not show in the parsed report: a failed report without counts
    // equals three zeros.
    const SyncReport report = SyncReport::fromJson(parse(R"({"ok":false,"error":"x"})"));
    EXPECT_EQ(report, (SyncReport{0, 0, 0}));

    const UsbDevice device = UsbDevice::fromJson(parse("{}"));
    EXPECT_EQ(device.vendor_id, "");
    EXPECT_EQ(device.product_id, "");
    // With no names the label falls back to the two ids joined by a colon. Both are empty here, so
    // "USB :" is what remains.
    EXPECT_EQ(device.label(), "USB :");

    const UsbReport answer =
        UsbReport::fromJson(parse(R"({"known":[{"name":"Drucker","tenant":"haus","url":null,
                                     "id":17}]})"));
    EXPECT_EQ(answer.found, 0);
    EXPECT_EQ(answer.newCount, 0);
    ASSERT_EQ(answer.known.size(), 1u);
    EXPECT_EQ(answer.known[0].at("url"), "") << "null is the empty text";
    EXPECT_EQ(answer.known[0].at("id"), "17") << "every value as text";
    // A known of null reads like a missing one and leaves the list empty.
    EXPECT_TRUE(UsbReport::fromJson(parse(R"({"found":1,"new":0,"known":null})")).known.empty());
}

// Missing is allowed, wrong is not: a value that is there must have the expected type, and nothing
// is converted. The text "yes" or the number 1 is no flag, and "3" or 1.5 is no count.
TEST(StickAnswers, ValuesOfTheWrongTypeAreRefused) {
    const char* statuses[] = {
        "[]",
        R"({"configured":"yes"})",
        R"({"sticks":{}})",
        R"({"sticks":[{"marked":true}]})",
        R"({"sticks":[{"root":7}]})",
        R"({"sticks":[{"root":"/mnt/X","encrypted":1}]})",
        R"({"sticks":[{"root":"/mnt/X","last_sync":1700000000}]})",
    };
    // The entry without a root is refused as well. The other absent keys took their defaults in
    // the test above, but a stick without its folder could not be used for anything.
    for (const char* text : statuses)
        EXPECT_THROW(StickStatus::fromJson(parse(text)), StickOutputError) << text;
    const char* reports[] = {R"({"files":"3"})", R"({"copied":1.5})", R"({"ok":"true"})",
                             R"({"bytes":"12"})", R"({"error":false})"};
    // The type is checked even for ok, bytes and error, whose values the counts of an event do not
    // show.
    for (const char* text : reports)
        EXPECT_THROW(SyncReport::fromJson(parse(text)), StickOutputError) << text;
    const char* scans[] = {
        R"({"devices":[{"vendor_id":"0781","capacity":"32 GB"}]})",
        R"({"devices":[{"vendor":5}]})",
        R"({"devices":{}})",
        R"({"devices":[],"report":{"new":"1"}})",
        R"({"devices":[],"report":{"known":["Drucker"]}})",
    };
    // The check reaches into nested values: a known entry that is a text instead of an object
    // makes the whole scan unreadable, although its device list is fine.
    for (const char* text : scans)
        EXPECT_THROW(UsbScan::fromJson(parse(text)), StickOutputError) << text;
    // For a done line the report is required, so syncEventOf throws when it is missing or
    // unreadable. A running sync turns such a line into a failure event, which
    // ASyncEndsWithExactlyOneEndOrFailure covers.
    bool ended = false;
    EXPECT_THROW(syncEventOf(R"({"event":"done"})", ended), StickOutputError);
    EXPECT_THROW(syncEventOf(R"({"event":"done","report":{"files":"x"}})", ended),
                 StickOutputError);
}

// Output that does not fit the contract is shown rather than dropped. A log event without text
// appears as its whole raw line, an object with text but no event appears as that text, and 42 is
// valid JSON but no object, so it stays as it is.
TEST(StickAnswers, LinesThatAreNotTheToolsEventsAreProgress) {
    setLanguage("en");
    const struct {
        const char* line;
        SyncEvent event;
        bool ended;
    } cases[] = {
        {"Verbindung wird aufgebaut", SyncEvent::progress("Verbindung wird aufgebaut"), false},
        {R"({"event":"log"})", SyncEvent::progress(R"({"event":"log"})"), false},
        {R"({"text":"haus fertig"})", SyncEvent::progress("haus fertig"), false},
        {"42", SyncEvent::progress("42"), false},
        {R"({"event":"error"})", SyncEvent::failure("Error"), true},
    };
    for (const auto& c : cases) {
        // Starts as true, so that the cases expecting false also prove that syncEventOf resets the
        // flag and does not merely leave it alone.
        bool ended = true;
        EXPECT_EQ(syncEventOf(c.line, ended), c.event) << c.line;
        EXPECT_EQ(ended, c.ended) << c.line;
    }
}

// A number beyond what a JSON number holds fails the parse with another kind
// of error than a syntax error; found by fuzzing.
TEST(StickAnswers, ANumberNoJsonNumberHoldsIsNoJsonEither) {
    // 1e999 is too large for a double. In a complete answer that makes the answer unreadable.
    EXPECT_THROW(parseToolAnswer(R"({"configured":false,"sticks":[],"size":1e999})"),
                 StickOutputError);
    const std::string line = R"({"event":"log","text":"haus","n":1e999})";
    // Within a sync the same number must not stop the run: the line is passed on whole as
    // progress, including its JSON, and the flag is reset to false.
    bool ended = true;
    EXPECT_EQ(syncEventOf(line, ended), SyncEvent::progress(line));
    EXPECT_FALSE(ended);
}

// Covers the helpers that turn raw values into texts for the user, where blanks, separators and
// empty values have to give something readable.
TEST(StickAnswers, NamesServersAndErrorTexts) {
    setLanguage("en");
    const struct {
        const char* root;
        const char* label;
    } roots[] = {
        {"/media/anna/BACKUP", "BACKUP"},
        {"/media/anna/BACKUP/", "BACKUP"},
        {"D:\\Sicherung", "Sicherung"},
        {"/", "/"},
        {"STICK", "STICK"},
    };
    // A separator at the end is ignored, and a backslash separates like a slash. The root folder
    // has no last part, so it keeps its own name "/".
    for (const auto& c : roots)
        EXPECT_EQ(folderName(c.root), c.label) << c.root;

    const struct {
        std::optional<std::string> vendor;
        std::optional<std::string> product;
        const char* label;
    } devices[] = {
        {"SanDisk", "Extreme", "SanDisk Extreme"},     {"  ", "Extreme", "Extreme"},
        {std::nullopt, std::nullopt, "USB 0781:5581"}, {"", " ", "USB 0781:5581"},
        {" Logitech ", std::nullopt, "Logitech"},
    };
    // Names are trimmed first, and one that is blank counts as missing. So "  " and "Extreme" give
    // "Extreme" without a leading blank, and the ids appear when neither name is left.
    for (const auto& c : devices) {
        UsbDevice device;
        device.vendor = c.vendor;
        device.product = c.product;
        device.vendor_id = "0781";
        device.product_id = "5581";
        EXPECT_EQ(device.label(), c.label);
    }

    StickStatus status;
    status.configured = true;
    status.server = "http://127.0.0.1:8000/";
    // Blanks around the address and slashes at its end do not count, on either side: the stored
    // address ends in one slash, the second one asked for ends in two. A different port is a
    // different server.
    EXPECT_TRUE(status.configuredFor("http://127.0.0.1:8000"));
    EXPECT_TRUE(status.configuredFor(" http://127.0.0.1:8000// "));
    EXPECT_FALSE(status.configuredFor("http://127.0.0.1:8001"));
    // The matching address alone is not enough; a status that is not configured matches no server.
    status.configured = false;
    EXPECT_FALSE(status.configuredFor("http://127.0.0.1:8000"));

    // The tool's prefix "Fehler: " and the line break at the end are cut off, so the user sees the
    // bare message.
    EXPECT_EQ(toolErrorText("Fehler: Noch nicht eingerichtet\n", 1), "Noch nicht eingerichtet");
    EXPECT_EQ(toolErrorText("120 von 900 Dateien geprüft\nFehler: read /x: Permission denied\n", 2),
              "read /x: Permission denied")
        << "a check's progress comes before its failure";
    EXPECT_EQ(toolErrorText("  Segmentation fault\n", 139), "Segmentation fault");
    // When standard error is empty or blank, the exit status is what is left to show: status 2
    // gives "tavlo-sync: error 2".
    EXPECT_EQ(toolErrorText("", 2), "tavlo-sync: error 2");
    EXPECT_EQ(toolErrorText(" \n", 3), "tavlo-sync: error 3");
    // This fallback comes from the program's own texts and follows the language, unlike the
    // messages of the tool. English is restored because the setting outlives the test.
    setLanguage("de");
    EXPECT_EQ(toolErrorText("", 2), "tavlo-sync: Fehler 2");
    setLanguage("en");
}

// The check's answer as docs/sync.md shows it, and what its reader refuses.
TEST(StickAnswers, ACheckReadsAsDocumentedAndRefusesOtherShapes) {
    // The counts fit together: 72 intact files, one damaged and one missing make 74. Either list
    // with an entry is enough to make intact() false.
    const StickCheck check = StickCheck::fromJson(parse(
        R"({"files":74,"ok":72,"damaged":["haus/2024/Rechnung.pdf"],"missing":["praxis/Befund.pdf"],"new":0})"));
    EXPECT_EQ(check.files, 74);
    EXPECT_EQ(check.ok, 72);
    EXPECT_EQ(check.damaged, std::vector<std::string>{"haus/2024/Rechnung.pdf"});
    EXPECT_EQ(check.missing, std::vector<std::string>{"praxis/Befund.pdf"});
    EXPECT_EQ(check.newCount, 0);
    EXPECT_FALSE(check.intact());
    const StickCheck empty = StickCheck::fromJson(parse("{}"));
    EXPECT_EQ(empty, StickCheck{});
    // Nothing checked also means nothing found, so the empty answer counts as intact.
    EXPECT_TRUE(empty.intact());
    for (const char* bad : {R"([])", R"({"files":"74"})", R"({"damaged":"haus/a"})",
                            R"({"missing":[1]})", R"({"new":1.5})"}) {
        EXPECT_THROW(StickCheck::fromJson(parse(bad)), StickOutputError) << bad;
    }
}

// --- finding the tool ---

TEST(StickFind, NamedThenNextToTheProgramThenOnThePath) {
    // Folder "a" is left without a tool on purpose, so a search that starts there has to move on.
    // The files are created without the execute bit and are still found: findIn looks for a file,
    // and whether it can run shows when it is started.
    TempFolder folder;
    for (const char* sub : {"named", "program", "a", "b"}) {
        fs::create_directory(folder / sub);
        if (std::string(sub) != "a")
            std::ofstream(folder / sub + "/tavlo-sync") << "#!/bin/sh\n";
    }
    const std::string named = folder / "named/tavlo-sync";
    // The two colons enclose an empty entry. Shells take such an entry as the current folder, but
    // here it has to be skipped.
    const std::string path = folder / "a" + "::" + folder / "b";
    const struct {
        const char* name;
        std::optional<std::string> named;
        std::string program;
        std::optional<std::string> path;
        std::optional<std::string> found;
    } cases[] = {
        {"the named one wins", named, folder / "program", path, named},
        {"a named file that is not there falls through", folder / "nowhere", folder / "program",
         path, folder / "program/tavlo-sync"},
        {"an empty name is ignored", "", folder / "program", path, folder / "program/tavlo-sync"},
        {"the path in its order, empty entries skipped", std::nullopt, folder / "a", path,
         folder / "b/tavlo-sync"},
        {"a folder is no tool", folder / "named", "", std::nullopt, std::nullopt},
        {"nothing anywhere", std::nullopt, folder / "a", folder / "a", std::nullopt},
    };
    // found is compared as an optional, so a case can also demand that no tool is found, as with a
    // named folder, an empty program folder and no path.
    for (const auto& c : cases) {
        const std::optional<StickTool> tool = StickTool::findIn(c.named, c.program, c.path);
        EXPECT_EQ(tool ? std::optional(tool->path()) : std::nullopt, c.found) << c.name;
    }
}

// --- against the recording fake ---

class StickFake : public ::testing::Test {
  protected:
    // The fallback texts for failed commands are translated, and the expected ones are English.
    void SetUp() override { setLanguage("en"); }

    // Waits for the one result of a call. T has to be written out at the call, because it cannot
    // be deduced from a lambda that is turned into a std::function.
    template <typename T>
    Result<T> run(const std::function<void(Scope&, Callback<T>)>& call) {
        return await<T>(call);
    }

    // Declared before the tool, since members are initialised in this order and the tool takes its
    // path from the fake.
    FakeStickTool fake;
    StickTool tool{fake.path()};
};

// The script takes one line from standard input, as the tool would, and prints the confirmation.
// The fake records the arguments and input of its calls, which are compared at the end.
TEST_F(StickFake, SetUpHandsTheKeyOnStandardInputOnly) {
    const std::string key = "tsk_s3cr3t-Key_0123456789abcdef";
    fake.answer(
        "einrichten",
        R"(read -r key; echo "Verbunden als demo (PC), Mandanten: haus. Gespeichert in /x.")");
    const Result<std::string> confirmed = run<std::string>(
        [&](Scope& s, Callback<std::string> cb) { tool.setup(s, "http://h:8000", key, cb); });
    ASSERT_TRUE(confirmed.ok()) << errorOf(confirmed.error());
    EXPECT_EQ(confirmed.get(), "Verbunden als demo (PC), Mandanten: haus. Gespeichert in /x.");

    // No script is set for this command, so the fake prints nothing. The result has to be an error
    // and not a status made of defaults, although an empty JSON object would be read as one.
    ASSERT_TRUE(run<StickStatus>([&](Scope& s, Callback<StickStatus> cb) {
                    tool.status(s, cb);
                }).error() != nullptr)
        << "an empty answer is no status";

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The dash in place of the key tells the tool to read it from standard input.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"einrichten", "--server", "http://h:8000",
                                                       "--schluessel", "-"}));
    // The line break is added by setup; the script's read waits for it to complete the line.
    EXPECT_EQ(calls[0].input, key + "\n");
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"status", "--json"}));
    EXPECT_EQ(calls[1].input, "") << "only the set-up gets input";
    // Command lines can be seen in the process list while a program runs, so a part of the key is
    // searched for in the arguments of both calls.
    for (const auto& call : calls) {
        for (const auto& arg : call.args)
            EXPECT_EQ(arg.find("s3cr3t"), std::string::npos) << "the key on the command line";
    }
}

// Scripts are set for the two commands whose output is parsed. Marking succeeds without any
// output, and for the sync it is the arguments that matter here, not its events.
TEST_F(StickFake, EachCommandRunsWithItsWordsAndSwitches) {
    fake.answer("geraete", R"(echo '{"devices":[],"report":null}')");
    fake.answer("status", R"(echo '{"configured":false,"server":"","sticks":[]}')");
    EXPECT_TRUE(
        run<void>([&](Scope& s, Callback<void> cb) { tool.mark(s, "/mnt/STICK", cb); }).ok());
    EXPECT_TRUE(run<UsbScan>([&](Scope& s, Callback<UsbScan> cb) { tool.usb(s, false, cb); }).ok());
    EXPECT_TRUE(run<UsbScan>([&](Scope& s, Callback<UsbScan> cb) { tool.usb(s, true, cb); }).ok());
    // The second folder is named like a switch. It has to reach the tool as "./--json", which
    // means the same folder but cannot be taken for an option; "/tmp/a" needs no such change.
    EXPECT_TRUE(run<StickStatus>([&](Scope& s, Callback<StickStatus> cb) {
                    tool.status(s, {"/tmp/a", "--json"}, cb);
                }).ok());
    syncEvents(tool, "/mnt/STICK");
    const std::vector<std::vector<std::string>> expected = {
        {"markieren", "/mnt/STICK", "--json"},
        {"geraete", "--nur-anzeigen", "--json"},
        {"geraete", "--json"},
        {"status", "--json", "/tmp/a", "./--json"},
        {"abgleichen", "/mnt/STICK", "--json"},
    };
    // Each call was awaited before the next one started, so the order of the records is fixed and
    // they can be compared by index.
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].args, expected[i]);
}

// A status other than zero makes the call fail with the text of standard error. In the last case
// standard output holds valid JSON, yet the exit status decides and the answer is not used.
TEST_F(StickFake, AFailedCommandGivesTheToolsMessage) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {R"(echo 'Fehler: Noch nicht eingerichtet: tavlo-sync einrichten --server … --schluessel …' >&2; exit 1)",
         "Noch nicht eingerichtet: tavlo-sync einrichten --server … --schluessel …"},
        {"exit 2", "tavlo-sync: error 2"},
        {"echo '  Speicherzugriffsfehler ' >&2; exit 139", "Speicherzugriffsfehler"},
        {R"(echo '{"configured":true}'; echo 'Fehler: halb' >&2; exit 1)", "halb"},
    };
    for (const auto& c : cases) {
        fake.answer("status", c.script);
        const Result<StickStatus> result =
            run<StickStatus>([&](Scope& s, Callback<StickStatus> cb) { tool.status(s, cb); });
        ASSERT_FALSE(result.ok()) << c.script;
        // The exception is thrown again to reach its concrete type, because message() belongs to
        // StickException. The general text has to be the same message.
        try {
            std::rethrow_exception(result.error());
        } catch (const StickException& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(errorText(result.error()), c.message);
        } catch (...) {
            ADD_FAILURE() << "not a StickException: " << errorText(result.error());
        }
    }
    // Here the tool itself reports success, so there is no message of its own to show; the error
    // is about the output that could not be read.
    fake.answer("status", "echo 'kein JSON'");
    const Result<StickStatus> unreadable =
        run<StickStatus>([&](Scope& s, Callback<StickStatus> cb) { tool.status(s, cb); });
    EXPECT_THROW(unreadable.get(), StickOutputError);
}

// The tool exits with status 1 both for a finding and for a refusal, so the status alone does not
// separate them. Status 1 with a readable answer is a result; status 1 without one, or status 2
// with one, is a failure.
TEST_F(StickFake, ACheckTellsAFindingFromAFailure) {
    const std::string found = R"({"files":3,"ok":2,"damaged":["haus/a"],"missing":[],"new":0})";
    const struct {
        const char* name;
        std::string script;
        std::optional<StickCheck> check;
        const char* message;  // of a failure
    } cases[] = {
        {"all intact", R"(echo '{"files":3,"ok":3,"damaged":[],"missing":[],"new":0}')",
         StickCheck{3, 3, {}, {}, 0}, ""},
        {"damage is an answer, with progress and status 1",
         "echo '2 von 3 Dateien geprüft' >&2; echo '" + found +
             "'; echo 'Fehler: 1 Dateien beschädigt oder fehlend – der nächste Abgleich holt "
             "sie neu.' >&2; exit 1",
         StickCheck{3, 2, {"haus/a"}, {}, 0}, ""},
        {"a refusal",
         "echo 'Fehler: /mnt/X ist kein markierter Stick (tavlo-sync markieren …).' >&2; exit 1",
         std::nullopt, "/mnt/X ist kein markierter Stick (tavlo-sync markieren …)."},
        {"a failure after progress",
         "echo '1 von 3 Dateien geprüft' >&2; echo 'Fehler: read /mnt/X/a: Permission denied' "
         ">&2; exit 2",
         std::nullopt, "read /mnt/X/a: Permission denied"},
        {"an answer with another status is no answer", "echo '" + found + "'; exit 2", std::nullopt,
         "tavlo-sync: error 2"},
    };
    for (const auto& c : cases) {
        fake.answer("pruefen", c.script);
        // The folder name looks like a switch on purpose; the loop at the end verifies that it is
        // passed as "./--seltsam" in these calls.
        const Result<StickCheck> result = run<StickCheck>(
            [&](Scope& s, Callback<StickCheck> cb) { tool.check(s, "--seltsam", cb); });
        // An expected check means success, an empty one means failure; message is compared in the
        // second case alone.
        if (c.check) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << errorOf(result.error());
            EXPECT_EQ(result.get(), *c.check) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_THROW(result.get(), StickException) << c.name;
            EXPECT_EQ(errorOf(result.error()), c.message) << c.name;
        }
    }
    for (const auto& call : fake.calls("pruefen"))
        EXPECT_EQ(call.args, (std::vector<std::string>{"pruefen", "./--seltsam", "--json"}));
}

TEST_F(StickFake, ASyncStreamsItsProgressWhileTheToolRuns) {
    // The script stops at wait_for until the test opens the gate "next", which makes the moment
    // between the first and the second line observable. Of its four lines the blank one must not
    // give an event.
    fake.answer("abgleichen", R"(
echo '{"event":"log","text":"haus: 3 Dateien, 3 neu/geändert"}'
wait_for "$gate/next"
echo 'kein JSON, aber Fortschritt'
echo
echo '{"event":"done","report":{"ok":true,"files":3,"copied":3,"removed":1,"bytes":10,"encrypted":true,"error":null}}'
)");
    std::vector<SyncEvent> events;
    std::optional<Result<void>> end;
    // Declared after events and end, so it is destroyed first; the callbacks registered with it
    // refer to both.
    Scope scope;
    tool.sync(
        scope, "/mnt/STICK", [&](SyncEvent event) { events.push_back(std::move(event)); },
        [&](Result<void> result) { end.emplace(result); });
    // The first line arrives while the tool still waits for the test.
    ASSERT_TRUE(iterateUntil([&] { return !events.empty(); }));
    // If the output were collected until the tool exits, the first event could not be here while
    // the script still waits.
    EXPECT_FALSE(end.has_value());
    EXPECT_EQ(events[0], SyncEvent::progress("haus: 3 Dateien, 3 neu/geändert"));
    fake.open("next");
    ASSERT_TRUE(iterateUntil([&] { return end.has_value(); }));
    EXPECT_TRUE(end->ok());
    // Three events in the order of the lines: plain text is progress like a log line, and the
    // report with 3 files, 3 copied and 1 removed closes the run.
    EXPECT_EQ(events, (std::vector<SyncEvent>{
                          SyncEvent::progress("haus: 3 Dateien, 3 neu/geändert"),
                          SyncEvent::progress("kein JSON, aber Fortschritt"),
                          SyncEvent::end({3, 3, 1}),
                      }));
}

// Whatever the tool does, the events close with one end or one failure. If it stops without a
// closing line, the failure is made from standard error or from the exit status.
TEST_F(StickFake, ASyncEndsWithExactlyOneEndOrFailure) {
    const struct {
        const char* name;
        const char* script;
        std::vector<SyncEvent> events;
    } cases[] = {
        {"the tool dies without a word", "exit 2", {SyncEvent::failure("tavlo-sync: error 2")}},
        {"the tool fails before its first line",
         "echo 'Fehler: /mnt/X ist kein Ordner' >&2; exit 1",
         {SyncEvent::failure("/mnt/X ist kein Ordner")}},
        {"the tool is killed",
         R"(echo '{"event":"log","text":"haus"}'; kill -9 $$)",
         {SyncEvent::progress("haus"), SyncEvent::failure("tavlo-sync: error 137")}},
        {"an error event and its standard error line",
         R"(echo '{"event":"error","text":"Sync-Schlüssel ungültig"}'; echo 'Fehler: Sync-Schlüssel ungültig' >&2; exit 1)",
         {SyncEvent::failure("Sync-Schlüssel ungültig")}},
        {"a done whose exit status is not looked at",
         R"(echo '{"event":"done","report":{"files":1}}'; exit 3)",
         {SyncEvent::end({1, 0, 0})}},
        {"a done without a readable report",
         R"(echo '{"event":"done","report":[]}')",
         {SyncEvent::failure("tavlo-sync gave an unreadable answer: the report is not an object")}},
    };
    // A tool killed by signal 9 shows up as status 128 + 9 = 137. Once a closing line has come,
    // nothing is added: the error event keeps the same message on standard error from appearing
    // twice, and a done stays a success despite status 3.
    for (const auto& c : cases) {
        fake.answer("abgleichen", c.script);
        std::optional<Result<void>> end;
        EXPECT_EQ(syncEvents(tool, "/mnt/X", &end), c.events) << c.name;
        ASSERT_TRUE(end.has_value());
        // The final result is good even when the last event is a failure, because that failure has
        // already been delivered as an event.
        EXPECT_TRUE(end->ok()) << c.name;
    }
}

TEST_F(StickFake, AToolThatCannotStartFailsWithTheSystemsReason) {
    // Taking away the execute bit leaves a file that exists but cannot be started. The system's
    // own reason has to reach the caller, since the tool had no chance to say anything.
    fs::permissions(fake.path(), fs::perms::owner_read, fs::perm_options::replace);
    const Result<StickStatus> status =
        run<StickStatus>([&](Scope& s, Callback<StickStatus> cb) { tool.status(s, cb); });
    ASSERT_FALSE(status.ok());
    EXPECT_THROW(status.get(), ProcessError);
    EXPECT_NE(errorText(status.error()).find("Permission denied"), std::string::npos)
        << errorText(status.error());

    std::optional<Result<void>> end;
    // This is the case in which a sync reports its error through the final result: with no process
    // there are no lines, so the event list stays empty.
    EXPECT_TRUE(syncEvents(tool, "/mnt/X", &end).empty()) << "no events without a tool";
    ASSERT_TRUE(end.has_value());
    EXPECT_THROW(end->get(), ProcessError);
}

// The status is held at a gate while the scan runs through. If calls waited for one another, the
// scan could not finish before the gate is opened.
TEST_F(StickFake, CallsOverlapAndEachGetsItsOwnAnswer) {
    fake.answer("status", R"(wait_for "$gate/status"; echo '{"configured":true,"server":"s"}')");
    fake.answer("geraete", R"(echo '{"devices":[{"vendor_id":"1","product_id":"2"}]}')");
    Scope scope;
    std::optional<Result<StickStatus>> status;
    std::optional<Result<UsbScan>> scan;
    tool.status(scope, [&](Result<StickStatus> r) { status.emplace(std::move(r)); });
    tool.usb(scope, false, [&](Result<UsbScan> r) { scan.emplace(std::move(r)); });
    ASSERT_TRUE(iterateUntil([&] { return scan.has_value(); })) << "not held up by the status";
    // The scan's result must not be handed to the status callback, nor may the status end early.
    EXPECT_FALSE(status.has_value());
    EXPECT_EQ(scan->get().devices.size(), 1u);
    fake.open("status");
    ASSERT_TRUE(iterateUntil([&] { return status.has_value(); }));
    EXPECT_EQ(status->get().server, "s");
}

// Both scripts wait for a gate that is not opened, so the processes can end only because the
// caller's scope is destroyed.
TEST_F(StickFake, ACallerThatGoesAwayHearsNothingAndItsChildEnds) {
    fake.answer("abgleichen", R"(
echo '{"event":"log","text":"haus"}'
wait_for "$gate/never"
)");
    fake.answer("status", R"(wait_for "$gate/never")");
    // One counter serves the three callbacks, so a late call to any of them would raise it above
    // one.
    int heard = 0;
    auto scope = std::make_unique<Scope>();
    tool.sync(
        *scope, "/mnt/X", [&](SyncEvent) { ++heard; }, [&](Result<void>) { ++heard; });
    tool.status(*scope, [&](Result<StickStatus>) { ++heard; });
    // Both conditions are needed before the scope goes: the event shows that the sync is being
    // read, and the two records show that both children have started and that their process ids
    // are known.
    ASSERT_TRUE(iterateUntil([&] { return heard == 1 && fake.calls().size() == 2; }));
    scope.reset();
    for (const auto& call : fake.calls()) {
        // Signal 0 delivers nothing and merely asks whether the process exists. It also succeeds
        // for a child that has ended but was not yet collected, so this waits for the collecting
        // too.
        EXPECT_TRUE(iterateUntil([&] { return ::kill(call.pid, 0) != 0; }))
            << call.args[0] << " still runs";
    }
    // Leaves time for a callback that was already under way; without it the test could pass before
    // a late call arrives.
    iterateFor(200ms);
    EXPECT_EQ(heard, 1) << "only the line that came before the caller went";
}

// The two lines are printed without a pause, so the second may already have been received when the
// first is handled. It must still not be delivered once the handler has destroyed the scope.
TEST_F(StickFake, AnEventHandlerMayEndItsOwnCaller) {
    fake.answer("abgleichen", R"(
echo '{"event":"log","text":"eins"}'
echo '{"event":"log","text":"zwei"}'
wait_for "$gate/never"
)");
    auto scope = std::make_unique<Scope>();
    int events = 0;
    bool finished = false;
    tool.sync(
        *scope, "/mnt/X",
        [&](SyncEvent) {
            // The scope is destroyed from inside a callback that belongs to it, so the code that
            // called the handler must not rely on the scope afterwards.
            ++events;
            scope.reset();
        },
        [&](Result<void>) { finished = true; });
    ASSERT_TRUE(iterateUntil([&] { return events > 0; }));
    ASSERT_TRUE(iterateUntil([&] { return ::kill(fake.calls()[0].pid, 0) != 0; }));
    iterateFor(200ms);
    EXPECT_EQ(events, 1);
    // The run is cut off rather than completed, so the closing callback stays silent as well.
    EXPECT_FALSE(finished);
}

// --- the real tool against the stand-in server ---

class StickRealTool : public ::testing::Test {
  protected:
    void SetUp() override {
        setLanguage("en");
        // The tool's configuration lives in this test's own folder.
        for (const char* name : {"XDG_CONFIG_HOME", "HOME", "TZ"}) {
            // getenv returns a pointer into the environment, which a later setenv may invalidate,
            // so the value is copied into a string. A variable that is not set is remembered as an
            // empty optional.
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("HOME", home.path().c_str(), 1);
        // An ordinary empty folder plays the stick, so no device has to be mounted.
        fs::create_directory(home / "STICK");
    }
    void TearDown() override {
        // A variable that was not set before is removed again; setting it to empty text would
        // leave a different environment for the tests that follow.
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // A sync key of "demo" from the server.
    std::string syncKey() {
        // Logs in and creates the sync client through the same api object, as the app would, so
        // that the key given to the tool is one the server has really issued.
        TavloApi api(server.url());
        const Result<LoginResult> login = await<LoginResult>([&](Scope& s, auto cb) {
            api.login(s, "demo", "demo", std::nullopt, std::nullopt, std::nullopt, cb);
        });
        EXPECT_TRUE(login.ok());
        // The client's name comes back in the tool's confirmation, where the set-up test compares
        // it.
        const Result<std::string> key = await<std::string>(
            [&](Scope& s, auto cb) { api.createSyncClient(s, "Tavlo Companion (test)", cb); });
        EXPECT_TRUE(key.ok()) << errorText(key.error());
        // EXPECT does not leave the function, so a failed result still gets here; the empty text
        // avoids an exception from get().
        return key.ok() ? key.get() : std::string();
    }

    StickStatus status() {
        // The folder is named in the call because it is no mounted device; the tests then expect
        // it as the single stick of the answer.
        const Result<StickStatus> answer = await<StickStatus>(
            [&](Scope& s, Callback<StickStatus> cb) { tool.status(s, {home / "STICK"}, cb); });
        EXPECT_TRUE(answer.ok()) << errorText(answer.error());
        return answer.ok() ? answer.get() : StickStatus{};
    }

    testing::DevServer server;
    // Outlives TearDown, so the variables that point into this folder are restored before it is
    // removed.
    TempFolder home;
    StickTool tool{TAVLO_SYNC_TOOL};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The steps build on one another: marking is refused before the set-up, and the sync needs the
// mark. The status is read in between to see what each step has changed.
TEST_F(StickRealTool, SetUpMarkSyncAndUsbAsTheAppDoesThem) {
    const StickStatus before = status();
    EXPECT_FALSE(before.configured);
    ASSERT_EQ(before.sticks.size(), 1u);
    EXPECT_FALSE(before.sticks[0].marked);

    // Not set up yet: the tool's own message, without its prefix.
    const Result<void> early =
        await<void>([&](Scope& s, Callback<void> cb) { tool.mark(s, home / "STICK", cb); });
    ASSERT_FALSE(early.ok());
    // rfind with position 0 can match nowhere but at the start, so this tests that the message
    // does not begin with the prefix.
    EXPECT_EQ(errorText(early.error()).rfind("Fehler", 0), std::string::npos);
    EXPECT_THROW(early.get(), StickException);

    const std::string key = syncKey();
    const Result<std::string> connected = await<std::string>(
        [&](Scope& s, Callback<std::string> cb) { tool.setup(s, server.url(), key, cb); });
    ASSERT_TRUE(connected.ok()) << errorText(connected.error());
    // Position 0 means that the confirmation begins with this text; what follows it is left open.
    EXPECT_EQ(connected.get().rfind("Verbunden als demo (Tavlo Companion (test))", 0), 0u)
        << connected.get();

    ASSERT_TRUE(
        await<void>([&](Scope& s, Callback<void> cb) { tool.mark(s, home / "STICK", cb); }).ok());
    const StickStatus marked = status();
    EXPECT_TRUE(marked.configuredFor(server.url()));
    ASSERT_EQ(marked.sticks.size(), 1u);
    EXPECT_TRUE(marked.sticks[0].marked);
    EXPECT_TRUE(marked.sticks[0].same_server);
    EXPECT_TRUE(marked.sticks[0].encrypted);
    // Marking writes no time of its own; the first sync does, as the status further down shows.
    EXPECT_FALSE(marked.sticks[0].last_sync.has_value());

    std::optional<Result<void>> end;
    const std::vector<SyncEvent> events = syncEvents(tool, home / "STICK", &end);
    ASSERT_TRUE(end && end->ok());
    ASSERT_GE(events.size(), 2u);
    // Stops before the last event, which has to be the report and is checked separately. The bound
    // i + 1 < size() also avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_FALSE(events[i].failed);
        ASSERT_TRUE(events[i].text.has_value());
        EXPECT_NE(events[i].text->find("Dateien"), std::string::npos) << *events[i].text;
    }
    ASSERT_TRUE(events.back().report.has_value()) << "the run ends with its report";
    // The tool reports its run to the server as well. Comparing the two shows that the counts read
    // from its output are those the server received.
    const auto reports = nlohmann::json::parse(server.hook("GET", "/__test__/sync/reports"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(events.back().report->files, reports[0]["files"].get<long long>());
    EXPECT_EQ(events.back().report->copied, reports[0]["copied"].get<long long>());
    EXPECT_GT(events.back().report->files, 0);

    const StickStatus synced = status();
    ASSERT_EQ(synced.sticks.size(), 1u);
    ASSERT_TRUE(synced.sticks[0].last_sync.has_value());
    // Generous enough for a slow machine, yet a time read as one hour too old, as with a wrong
    // offset, would still fail.
    EXPECT_LT(std::chrono::system_clock::now() - *synced.sticks[0].last_sync, 10min);

    // This machine's devices (none in a container) in the tool's JSON.
    const Result<UsbScan> listed =
        await<UsbScan>([&](Scope& s, Callback<UsbScan> cb) { tool.usb(s, false, cb); });
    ASSERT_TRUE(listed.ok()) << errorText(listed.error());
    EXPECT_FALSE(listed.get().report.has_value());
    const Result<UsbScan> reported =
        await<UsbScan>([&](Scope& s, Callback<UsbScan> cb) { tool.usb(s, true, cb); });
    ASSERT_TRUE(reported.ok()) << errorText(reported.error());
    // With no devices there is nothing to report, so the condition holds on machines with and
    // without USB devices.
    EXPECT_EQ(reported.get().report.has_value(), !reported.get().devices.empty());
}

TEST_F(StickRealTool, ACheckFindsAFlippedByteAndTheNextSyncMendsIt) {
    const auto check = [&] {
        return await<StickCheck>(
            [&](Scope& s, Callback<StickCheck> cb) { tool.check(s, home / "STICK", cb); });
    };
    // A folder without a marker is refused, which is a failure and not a finding with zero files.
    const Result<StickCheck> unmarked = check();
    ASSERT_FALSE(unmarked.ok());
    EXPECT_NE(errorText(unmarked.error()).find("kein markierter Stick"), std::string::npos);

    const std::string key = syncKey();
    ASSERT_TRUE(await<std::string>([&](Scope& s, Callback<std::string> cb) {
                    tool.setup(s, server.url(), key, cb);
                }).ok());
    ASSERT_TRUE(
        await<void>([&](Scope& s, Callback<void> cb) { tool.mark(s, home / "STICK", cb); }).ok());
    ASSERT_TRUE(syncEvents(tool, home / "STICK").back().report.has_value());
    // Kept as the reference: the later results are compared with it, first as one intact file
    // fewer and at the end as fully equal.
    const Result<StickCheck> intact = check();
    ASSERT_TRUE(intact.ok()) << errorText(intact.error());
    EXPECT_TRUE(intact.get().intact());
    EXPECT_GT(intact.get().files, 0);
    EXPECT_EQ(intact.get().ok, intact.get().files);

    // The first document of the stick, one byte flipped.
    std::vector<fs::path> copies;
    // The iterator also visits the folders, which cannot be damaged like a file and are left out.
    for (const auto& entry :
         fs::recursive_directory_iterator(home / "STICK/Tavlo/haus/Dokumente")) {
        if (entry.is_regular_file())
            copies.push_back(entry.path());
    }
    // The order of a directory listing is not specified; sorting makes the test take the same
    // document each time.
    std::sort(copies.begin(), copies.end());
    ASSERT_FALSE(copies.empty());
    std::string bytes;
    {
        // The block closes the file before it is opened again for writing.
        std::ifstream in(copies[0], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Changes one bit of the middle byte, for example 0x41 to 0x61. The file keeps its size, so
    // the damage can be noticed by its content alone.
    bytes[bytes.size() / 2] ^= 0x20;
    // The temporary stream is destroyed at the end of the statement, which writes out its buffer
    // before the next check reads the file.
    std::ofstream(copies[0], std::ios::binary | std::ios::trunc) << bytes;
    // The tool's names start with the tenant and leave out the folder "Dokumente":
    // STICK/Tavlo/haus/Dokumente/2024/a.pdf.enc becomes "haus/2024/a.pdf.enc" here, and cutting
    // four characters below gives "haus/2024/a.pdf".
    const std::string path =
        "haus/" + fs::relative(copies[0], home / "STICK/Tavlo/haus/Dokumente").string();

    const Result<StickCheck> damaged = check();
    ASSERT_TRUE(damaged.ok()) << errorText(damaged.error());
    EXPECT_EQ(damaged.get().damaged,
              std::vector<std::string>{path.substr(0, path.size() - 4)})  // without ".enc"
        << "a finding is an answer";
    EXPECT_EQ(damaged.get().ok, intact.get().files - 1);
    // The damaged file is fetched anew and the others are left as they are, so exactly one copy is
    // counted.
    const std::vector<SyncEvent> mended = syncEvents(tool, home / "STICK");
    ASSERT_TRUE(mended.back().report.has_value());
    EXPECT_EQ(mended.back().report->copied, 1);
    EXPECT_EQ(check().get(), intact.get());
}

// The tool is set up but the folder is not marked, so the refusal concerns the stick and not the
// missing set-up.
TEST_F(StickRealTool, ASyncOfAFolderWithoutMarkerFailsOnce) {
    const std::string key = syncKey();
    ASSERT_TRUE(await<std::string>([&](Scope& s, Callback<std::string> cb) {
                    tool.setup(s, server.url(), key, cb);
                }).ok());
    const std::vector<SyncEvent> events = syncEvents(tool, home / "STICK");
    // One event means that no progress came first and that the message on standard error did not
    // add a second failure. ASSERT stops here otherwise, because the next lines use the first
    // entry.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].failed);
    EXPECT_NE(events[0].text->find("kein markierter Stick"), std::string::npos) << *events[0].text;
}

}  // namespace
}  // namespace tavlo::core
