// The command line: argument parsing, usage, version, every message of the
// command layer and its exit codes, run as the real program.
#include "cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "marker.h"
#include "tool_harness.h"

namespace {

using syncstick::parseArgs;
using syncstick::Parsed;
using synctest::Json;
using synctest::runTool;
using synctest::TempDir;
using synctest::ToolEnv;

// One row of the table. With `error` set, the three expected collections are not compared, so
// those rows leave them empty; `name` serves solely to label a failure.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> values;
    std::set<std::string> switches;
    std::vector<std::string> positional;
    const char* error;  // nullptr: parses
};

TEST(ParseArgs, TableOfCases) {
    // The parser learns from its caller which names take a value and which stand alone. A
    // double-dash word in neither set is an error, while `-h` and a lone `-` pass through as
    // positionals.
    const std::set<std::string> options{"--server", "--schluessel"};
    const std::set<std::string> switches{"--json", "--lesbar"};
    const std::vector<ParseCase> cases = {
        {"value with =", {"--server=http://a"}, {{"--server", "http://a"}}, {}, {}, nullptr},
        {"value as next argument",
         {"--server", "http://a"},
         {{"--server", "http://a"}},
         {},
         {},
         nullptr},
        {"empty value with =", {"--server="}, {{"--server", ""}}, {}, {}, nullptr},
        {"value split at the first =", {"--server=a=b"}, {{"--server", "a=b"}}, {}, {}, nullptr},
        {"next argument taken whatever it looks like",
         {"--server", "--schluessel", "k"},
         {{"--server", "--schluessel"}},
         {},
         {"k"},
         nullptr},
        {"repeated option keeps the last",
         {"--server", "a", "--server=b"},
         {{"--server", "b"}},
         {},
         {},
         nullptr},
        {"switches and positionals in order",
         {"x", "--json", "-h", "-", "y"},
         {},
         {"--json"},
         {"x", "-h", "-", "y"},
         nullptr},
        {"value option last", {"--schluessel"}, {}, {}, {}, "--schluessel braucht einen Wert"},
        {"value option last with others",
         {"a", "--server"},
         {},
         {},
         {},
         "--server braucht einen Wert"},
        {"switch with = is unknown", {"--json=true"}, {}, {}, {}, "unbekannte Option --json=true"},
        {"unknown option", {"--bogus"}, {}, {}, {}, "unbekannte Option --bogus"},
        {"bare double dash", {"--"}, {}, {}, {}, "unbekannte Option --"},
        {"unknown option with value", {"--bogus=1"}, {}, {}, {}, "unbekannte Option --bogus=1"},
    };
    // The rows also fix how a value is found. `--server=a=b` is cut at the first `=`, giving
    // `a=b`. With `--server --schluessel k` the second word becomes the server's value, and `k`,
    // no longer preceded by an option, ends up as a positional.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            try {
                parseArgs(c.args, options, switches);
                // Reached when parseArgs returns although an error was expected. An exception of
                // another type is not caught here and fails the test through the framework.
                ADD_FAILURE() << "parsed";
            } catch (const std::invalid_argument& e) {
                // The std::string makes this a comparison of text; two plain char pointers would
                // be compared by address.
                EXPECT_EQ(e.what(), std::string(c.error));
            }
            continue;
        }
        const Parsed p = parseArgs(c.args, options, switches);
        EXPECT_EQ(p.values, c.values);
        EXPECT_EQ(p.switches, c.switches);
        EXPECT_EQ(p.args, c.positional);
    }
}

// Each test gets a fresh fixture and so its own empty home. `home` must stay declared before
// `env`, because members are initialised in that order and `env` is built from the home's path.
class CommandLine : public ::testing::Test {
  protected:
    TempDir home;
    ToolEnv env{home.path(), {}};

    // A configuration whose server nobody listens on: enough for every check
    // that comes before the first request.
    void configure() {
        synctest::writeText(env.configFile(),
                            R"({"server":"http://127.0.0.1:9","token":"tsk_x","ca_file":null})");
    }
};

TEST_F(CommandLine, UsageAndVersionExitZero) {
    const std::string usage = syncstick::usageText();
    // Takes the first line of the usage text. The searches below start at line breaks, which pins
    // the blank line before the first command and the order of the commands that follow.
    EXPECT_EQ(usage.substr(0, usage.find('\n')),
              "Tavlo Sync-Client für den Backup-Stick (Version 2.0)");
    EXPECT_NE(usage.find("\n\n  tavlo-sync einrichten --server URL --schluessel tsk_… "
                         "[--ca-datei DATEI]\n"),
              std::string::npos);
    EXPECT_NE(usage.find("\n  tavlo-sync abgleichen ORDNER\n  tavlo-sync pruefen ORDNER [--json]\n"
                         "  tavlo-sync beobachten "),
              std::string::npos);
    // The first entry is an empty argument list: calling the program with nothing shows the help
    // and counts as success. Output must equal usageText() exactly, so the program adds no line
    // break of its own here, unlike the unknown-command path.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{}, {"hilfe"}, {"-h"}, {"--help"}}) {
        const auto r = runTool(args, env);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
    }
    for (const char* word : {"version", "--version"}) {
        const auto r = runTool({word}, env);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "tavlo-sync 1.2.0 (Protokoll 2.0)\n");
    }
}

TEST_F(CommandLine, UnknownCommandQuotesTheWordAndShowsUsage) {
    // The word consists of `sync`, a double quote and a tab. The expected message shows the last
    // two as `\"` and `\t`, so a control character in an argument does not reach the terminal raw.
    // Usage goes to stderr here, leaving stdout empty for callers that read it.
    const auto r = runTool({"sync\"\t"}, env);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Fehler: unbekannter Befehl \"sync\\\"\\t\"\n\n" + syncstick::usageText() + "\n");
}

// One failing call: `configured` decides whether a configuration exists beforehand, and `input` is
// what the program finds on stdin. Code 2 stands for wrong arguments, 1 for a missing setup.
struct MessageCase {
    std::vector<std::string> args;
    bool configured;
    int code;
    std::string message;
    std::string input = {};
};

TEST_F(CommandLine, EveryArgumentErrorHasItsMessageAndExitCode) {
    const std::string notSetUp =
        "Noch nicht eingerichtet: tavlo-sync einrichten --server … --schluessel …";
    // The order of the checks matters as much as the texts. For markieren, abgleichen, beobachten
    // and geraete the missing setup wins over a bad argument: `markieren --bogus` gives 1 without
    // a configuration. In the row `--server --schluessel tsk_x`, `--server` swallows the next
    // word, so no key is left and the message asks for both. A key of `-` is read from stdin,
    // where a blank first line counts as no key even if more lines follow.
    const std::vector<MessageCase> cases = {
        {{"einrichten"}, false, 2, "einrichten braucht --server und --schluessel"},
        {{"einrichten", "--server", "--schluessel", "tsk_x"},
         false,
         2,
         "einrichten braucht --server und --schluessel"},
        {{"einrichten", "--server=", "--schluessel=k"},
         false,
         2,
         "einrichten braucht --server und --schluessel"},
        {{"einrichten", "--server", "http://a", "--schluessel"},
         false,
         2,
         "--schluessel braucht einen Wert"},
        {{"einrichten", "--server=http://a", "--schluessel=k", "--json"},
         false,
         2,
         "unbekannte Option --json"},
        {{"einrichten", "--server=http://a", "--schluessel", "-"},
         false,
         2,
         "kein Schlüssel auf stdin",
         ""},
        {{"einrichten", "--server=http://a", "--schluessel", "-"},
         false,
         2,
         "kein Schlüssel auf stdin",
         "  \nsecond line\n"},
        {{"markieren"}, false, 1, notSetUp},
        {{"markieren", "--bogus"}, false, 1, notSetUp},
        {{"markieren"}, true, 2, "markieren braucht genau einen Ordner"},
        {{"markieren", "a", "b"}, true, 2, "markieren braucht genau einen Ordner"},
        {{"markieren", "a", "--lesbar", "--json"},
         true,
         2,
         "--lesbar mit --json braucht --ja-ich-weiss"},
        {{"abgleichen"}, false, 1, notSetUp},
        {{"abgleichen"}, true, 2, "abgleichen braucht genau einen Ordner"},
        {{"abgleichen", "a", "b", "--json"}, true, 2, "abgleichen braucht genau einen Ordner"},
        // pruefen never needs the configuration.
        {{"pruefen"}, false, 2, "pruefen braucht genau einen Ordner"},
        {{"pruefen", "a", "b", "--json"}, false, 2, "pruefen braucht genau einen Ordner"},
        {{"pruefen", "a", "--lesbar"}, false, 2, "unbekannte Option --lesbar"},
        {{"beobachten", "--intervall", "0"}, true, 2, "--intervall braucht eine Zahl größer 0"},
        {{"beobachten", "--intervall=-1"}, true, 2, "--intervall braucht eine Zahl größer 0"},
        {{"beobachten", "--intervall", "zehn"}, true, 2, "--intervall braucht eine Zahl größer 0"},
        {{"beobachten", "--intervall", "nan"}, true, 2, "--intervall braucht eine Zahl größer 0"},
        {{"beobachten", "--intervall"}, true, 2, "--intervall braucht einen Wert"},
        {{"beobachten", "--intervall", "0"}, false, 1, notSetUp},
        {{"geraete", "--bogus"}, false, 1, notSetUp},
        {{"geraete", "--nur-anzeigen", "--bogus"}, false, 1, notSetUp},
        {{"geraete", "--bogus"}, true, 2, "unbekannte Option --bogus"},
        {{"status", "--"}, false, 2, "unbekannte Option --"},
        {{"status", "--json=1"}, false, 2, "unbekannte Option --json=1"},
    };
    for (const auto& c : cases) {
        std::string line;
        // Builds the command line as a label, since the rows have no name and several share the
        // same message.
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line + (c.configured ? "(configured)" : "(not configured)"));
        // The rows share one home, so a configuration written for an earlier row would otherwise
        // still be there for a row that expects none. Removing a folder that does not exist is no
        // error.
        std::filesystem::remove_all(home / "xdg");
        if (c.configured)
            configure();
        const auto r = runTool(c.args, env, c.input);
        EXPECT_EQ(r.code, c.code);
        // Compared in full, not searched: an argument error prints its single line without the
        // usage text that an unknown command adds.
        EXPECT_EQ(r.err, "Fehler: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, DamagedConfigurationIsAToolFailure) {
    // Valid JSON with a token of the wrong type. It must be reported in the same way as the text
    // below, which is not JSON at all.
    synctest::writeText(env.configFile(), R"({"server": "http://a", "token": 5})");
    auto r = runTool({"abgleichen", home.path()}, env);
    EXPECT_EQ(r.code, 1);
    // rfind with position 0 tests whether the message starts with this text. The detail after the
    // colon is left open and printed on failure.
    EXPECT_EQ(r.err.rfind("Fehler: Einstellungen unlesbar (" + env.configFile() + "): ", 0), 0u)
        << r.err;

    synctest::writeText(env.configFile(), "{ nicht json");
    r = runTool({"markieren", home.path()}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: Einstellungen unlesbar (" + env.configFile() + "): ", 0), 0u);

    // A configuration that cannot be read at all counts as not set up; status
    // still answers.
    std::filesystem::remove(env.configFile());
    // A folder in the file's place makes reading fail even for root, whom file permissions would
    // not stop. The regular file has to be removed first, or the folder could not be created under
    // its name.
    std::filesystem::create_directories(env.configFile());
    r = runTool({"markieren", home.path()}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Noch nicht eingerichtet"), std::string::npos);
    r = runTool({"status", "--json", home.path()}, env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.jsonLines().at(0)["configured"], false);
}

TEST_F(CommandLine, EmptyXdgConfigHomeFallsBackToHome) {
    // The variable is set but empty, which must count as not set; the configuration is then looked
    // for below `.config` in the home.
    ToolEnv plain{home.path(), {{"XDG_CONFIG_HOME", ""}}};
    synctest::writeText(home / ".config/tavlo-sync/config.json",
                        R"({"server":"http://127.0.0.1:9/","token":"tsk_x","ca_file":""})");
    const auto r = runTool({"status", "--json", home.path()}, plain);
    EXPECT_EQ(r.code, 0);
    const auto answer = r.jsonLines().at(0);
    EXPECT_EQ(answer["configured"], true);
    // The address comes back with its trailing slash, as it was stored.
    EXPECT_EQ(answer["server"], "http://127.0.0.1:9/");
}

TEST_F(CommandLine, InterruptEndsTheWatcherWithExitZero) {
    configure();
    synctest::ToolProcess watcher({"beobachten", "--intervall", "0.2"}, env);
    // The signal must wait for this line: sent during start-up, it could arrive before the program
    // is ready to handle it and end it with something other than 0. The wait is an assertion, so
    // without the line no signal is sent by the test. The interval of 0.2 also shows that
    // fractions are accepted.
    ASSERT_TRUE(watcher.waitForOutput("Warte auf den Backup-Stick (linux) – Strg+C beendet.\n",
                                      std::chrono::seconds(60)))
        << watcher.out();
    EXPECT_EQ(watcher.stop(SIGINT), 0);
}

}  // namespace

namespace {

// Folders as sticks of several kinds, with the state file's time fixed.
class StatusCommand : public CommandLine {
  protected:
    TempDir media;
    const std::string server = "http://tavlo.example";

    // Creates a folder below `media` and returns its path. An empty `marker` leaves out the marker
    // file, and without `synced` there is no state file, which status reports as never synced.
    std::string folder(const std::string& name, const std::string& marker,
                       std::optional<time_t> synced = std::nullopt) {
        const std::string root = media / name;
        std::filesystem::create_directories(root);
        if (!marker.empty())
            synctest::writeText(root + "/.tavlo-stick", marker);
        if (synced) {
            const std::string state = root + "/Tavlo/.tavlo-stand.json";
            synctest::writeText(state, "{}");
            // Access and modification time are both set to whole seconds. This has to follow the
            // write, which would set the current time again. The state itself is just `{}`, so the
            // reported time can come from nothing but the file's date.
            const timespec times[2] = {{*synced, 0}, {*synced, 0}};
            utimensat(AT_FDCWD, state.c_str(), times, 0);
        }
        return root;
    }
};

TEST_F(StatusCommand, JsonShapesForEveryKindOfFolder) {
    synctest::writeText(env.configFile(),
                        R"({"server":"http://tavlo.example","token":"tsk_x","ca_file":null})");
    // The marker's address ends in two slashes and the configured one in none. They must still
    // count as the same server, while the output repeats the marker's own spelling.
    const std::string same = R"({"id":"aa11","server":"http://tavlo.example//","encrypted":false,)"
                             R"("marked":"2024-01-01T10:00:00"})";
    struct Case {
        std::string name;
        std::string marker;
        std::optional<time_t> synced;
        std::string json;  // with ROOT for the folder
        std::string line;
    };
    // Small differences between the rows carry the rules: an empty id counts as not marked, and a
    // marker without `encrypted` leaves that key out of the answer rather than reporting false. A
    // marker of another server is named as such in the text line, in place of any sync time.
    const std::vector<Case> cases = {
        {"plain", "", std::nullopt,
         R"({"root":"ROOT","marked":false,"same_server":false,"last_sync":null})",
         "ROOT – nicht markiert"},
        {"empty-id", R"({"id":"","server":"http://tavlo.example"})", std::nullopt,
         R"({"root":"ROOT","marked":false,"same_server":false,"last_sync":null})",
         "ROOT – nicht markiert"},
        {"never", same, std::nullopt,
         R"({"root":"ROOT","marked":true,"id":"aa11","server":"http://tavlo.example//",)"
         R"("same_server":true,"encrypted":false,"last_sync":null})",
         "ROOT – Backup-Stick, noch nie abgeglichen"},
        {"synced", same, 1700000000,
         R"({"root":"ROOT","marked":true,"id":"aa11","server":"http://tavlo.example//",)"
         R"("same_server":true,"encrypted":false,"last_sync":"2023-11-14T23:13:20+01:00"})",
         "ROOT – Backup-Stick, zuletzt abgeglichen 2023-11-14T23:13:20+01:00"},
        {"no-kind", R"({"id":"bb22","server":"http://tavlo.example","marked":"x"})", std::nullopt,
         R"({"root":"ROOT","marked":true,"id":"bb22","server":"http://tavlo.example",)"
         R"("same_server":true,"last_sync":null})",
         "ROOT – Backup-Stick, noch nie abgeglichen"},
        {"other", R"({"id":"cc33","server":"http://anderer","encrypted":true})", std::nullopt,
         R"({"root":"ROOT","marked":true,"id":"cc33","server":"http://anderer",)"
         R"("same_server":false,"encrypted":true,"last_sync":null})",
         "ROOT – Backup-Stick eines anderen Servers (http://anderer)"},
    };
    std::vector<std::string> args{"status", "--json"};
    std::string sticks, lines;
    for (const auto& c : cases) {
        const std::string root = folder(c.name, c.marker, c.synced);
        args.push_back(root);
        std::string json = c.json;
        // The folder's path is known only at run time, so it replaces the four letters of ROOT,
        // which occur once in each template.
        json.replace(json.find("ROOT"), 4, root);
        std::string line = c.line;
        line.replace(line.find("ROOT"), 4, root);
        // All folders go into a single call, and the expected array is joined in argument order,
        // with a comma before every entry but the first.
        sticks += (sticks.empty() ? "" : ",") + json;
        lines += line + "\n";
    }
    // The zone is fixed because last_sync is given in local time: 1700000000 is 22:13:20 UTC on 14
    // November 2023, hence 23:13:20+01:00 in Berlin.
    ToolEnv berlin{home.path(), {{"TZ", "Europe/Berlin"}}};
    auto r = runTool(args, berlin);
    EXPECT_EQ(r.code, 0) << r.err;
    // Comparing the raw text also pins the order of the keys and the final line break, which a
    // parsed comparison would miss.
    EXPECT_EQ(r.out,
              R"({"version":"2.0","configured":true,"server":"http://tavlo.example","sticks":[)" +
                  sticks + "]}\n");
    // Drops `--json`, the second argument, and keeps the same folders in the same order for the
    // readable form.
    args.erase(args.begin() + 1);
    r = runTool(args, berlin);
    EXPECT_EQ(r.out, "Eingerichtet für http://tavlo.example\n" + lines);

    // In UTC the offset is written as Z.
    r = runTool({"status", "--json", media / "synced"}, ToolEnv{home.path(), {{"TZ", "UTC"}}});
    EXPECT_EQ(r.jsonLines().at(0)["sticks"][0]["last_sync"], "2023-11-14T22:13:20Z");
}

TEST_F(StatusCommand, WithoutConfigurationEveryStickIsForeign) {
    const std::string root = folder("stick", R"({"id":"aa11","server":"http://tavlo.example"})");
    // `-h` is an ordinary positional after a command, so it is reported as a second folder instead
    // of showing the help.
    auto r = runTool({"status", "--json", root, "-h"}, env);
    EXPECT_EQ(r.code, 0);
    const auto answer = r.jsonLines().at(0);
    EXPECT_EQ(answer["configured"], false);
    EXPECT_EQ(answer["server"], "");
    // An assertion, because the lines below index into the array.
    ASSERT_EQ(answer["sticks"].size(), 2u);
    EXPECT_EQ(answer["sticks"][0]["same_server"], false);
    EXPECT_EQ(answer["sticks"][1]["root"], "-h");
    r = runTool({"status", root}, env);
    EXPECT_EQ(r.out, "Noch nicht eingerichtet: tavlo-sync einrichten --server … --schluessel …\n" +
                         root + " – Backup-Stick eines anderen Servers (http://tavlo.example)\n");
    // A token that is empty does not count as set up either.
    synctest::writeText(env.configFile(), R"({"server":"http://tavlo.example","token":""})");
    r = runTool({"status", "--json"}, env);
    EXPECT_EQ(r.jsonLines().at(0)["configured"], false);
    // Without folder arguments the test checks just that `sticks` is an array, not what it
    // contains.
    EXPECT_TRUE(r.jsonLines().at(0)["sticks"].is_array());
}

TEST_F(CommandLine, MarkierenAsksBeforeMarkingReadable) {
    synctest::writeText(env.configFile(),
                        R"({"server":"http://tavlo.example///","token":"tsk_x","ca_file":null})");
    // One stick serves all rows, so each run marks it anew and must override the kind left by the
    // previous one.
    TempDir stick;
    const std::string question =
        "Lesbar heißt: Wer den Stick findet, kann alle Dokumente lesen. Wirklich? [ja/nein] ";
    struct Case {
        std::string input;
        bool readable;
    };
    // Case and surrounding blanks are ignored, and a missing line break does no harm. Anything
    // else, including an empty line or the end of input, means no: the stick is still marked, but
    // encrypted, and the exit code stays 0.
    for (const auto& c : std::vector<Case>{{"  Ja \n", true},
                                           {"JA", true},
                                           {"nein\n", false},
                                           {"\n", false},
                                           {"", false},
                                           {"jaa\n", false}}) {
        SCOPED_TRACE(c.input);
        const auto r = runTool({"markieren", stick.path(), "--lesbar"}, env, c.input);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, question + (c.readable ? "Markiert (LESBAR).\n"
                                                : "Abgebrochen – Stick bleibt verschlüsselt.\n"
                                                  "Markiert (verschlüsselt).\n"));
        // Reads the marker from the stick itself, so the printed message alone cannot satisfy the
        // test.
        EXPECT_EQ(syncstick::ReadMarker(stick.path())->encrypted(), !c.readable);
    }
    // Taken before the next run, whose output must show the same id: marking a stick again keeps
    // its identity. The time, in contrast, is read after the run, to match what that run left on
    // the stick.
    const std::string id = syncstick::ReadMarker(stick.path())->ID;
    const auto r =
        runTool({"markieren", "--json", stick.path(), "--lesbar", "--ja-ich-weiss"}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string marked = syncstick::ReadMarker(stick.path())->Marked;
    // With `--ja-ich-weiss` the question is skipped, leaving stdout as pure JSON. The three
    // slashes at the end of the configured address are gone in the marker's server.
    EXPECT_EQ(r.out, R"({"id":")" + id + R"(","server":"http://tavlo.example","encrypted":false,)" +
                         R"("marked":")" + marked + "\"}\n");
    // Without `--lesbar` nothing is asked, and the stick that was readable a moment ago becomes
    // encrypted again.
    const auto plain = runTool({"markieren", stick.path()}, env);
    EXPECT_EQ(plain.out, "Markiert (verschlüsselt).\n");
    const auto missing = runTool({"markieren", stick / "fehlt"}, env);
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "Fehler: " + stick / "fehlt" + " ist kein Ordner/Laufwerk.\n");
}

}  // namespace
