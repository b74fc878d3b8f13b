// The command line: argument parsing, usage, version, every message of the
// command layer and its exit codes, run as the real program.
#include "cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tool_harness.h"

namespace {

using syncstick::parseArgs;
using syncstick::Parsed;
using synctest::Json;
using synctest::runTool;
using synctest::TempDir;
using synctest::ToolEnv;

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> values;
    std::set<std::string> switches;
    std::vector<std::string> positional;
    const char* error;  // nullptr: parses
};

TEST(ParseArgs, TableOfCases) {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            try {
                parseArgs(c.args, options, switches);
                ADD_FAILURE() << "parsed";
            } catch (const std::invalid_argument& e) {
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
    EXPECT_EQ(usage.substr(0, usage.find('\n')),
              "Tavlo Sync-Client für den Backup-Stick (Version 2.0)");
    EXPECT_NE(usage.find("\n\n  tavlo-sync einrichten --server URL --schluessel tsk_… "
                         "[--ca-datei DATEI]\n"),
              std::string::npos);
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
    const auto r = runTool({"sync\"\t"}, env);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Fehler: unbekannter Befehl \"sync\\\"\\t\"\n\n" + syncstick::usageText() + "\n");
}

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
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line + (c.configured ? "(configured)" : "(not configured)"));
        std::filesystem::remove_all(home / "xdg");
        if (c.configured)
            configure();
        const auto r = runTool(c.args, env, c.input);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, "Fehler: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, DamagedConfigurationIsAToolFailure) {
    synctest::writeText(env.configFile(), R"({"server": "http://a", "token": 5})");
    auto r = runTool({"abgleichen", home.path()}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: Einstellungen unlesbar (" + env.configFile() + "): ", 0), 0u)
        << r.err;

    synctest::writeText(env.configFile(), "{ nicht json");
    r = runTool({"markieren", home.path()}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Fehler: Einstellungen unlesbar (" + env.configFile() + "): ", 0), 0u);

    // A configuration that cannot be read at all counts as not set up; status
    // still answers.
    std::filesystem::remove(env.configFile());
    std::filesystem::create_directories(env.configFile());
    r = runTool({"markieren", home.path()}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Noch nicht eingerichtet"), std::string::npos);
    r = runTool({"status", "--json", home.path()}, env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.jsonLines().at(0)["configured"], false);
}

TEST_F(CommandLine, EmptyXdgConfigHomeFallsBackToHome) {
    ToolEnv plain{home.path(), {{"XDG_CONFIG_HOME", ""}}};
    synctest::writeText(home / ".config/tavlo-sync/config.json",
                        R"({"server":"http://127.0.0.1:9/","token":"tsk_x","ca_file":""})");
    const auto r = runTool({"status", "--json", home.path()}, plain);
    EXPECT_EQ(r.code, 0);
    const auto answer = r.jsonLines().at(0);
    EXPECT_EQ(answer["configured"], true);
    EXPECT_EQ(answer["server"], "http://127.0.0.1:9/");
}

TEST_F(CommandLine, InterruptEndsTheWatcherWithExitZero) {
    configure();
    synctest::ToolProcess watcher({"beobachten", "--intervall", "0.2"}, env);
    ASSERT_TRUE(watcher.waitForOutput("Warte auf den Backup-Stick (linux) – Strg+C beendet.\n",
                                      std::chrono::seconds(60)))
        << watcher.out();
    EXPECT_EQ(watcher.stop(SIGINT), 0);
}

}  // namespace
