/*
 * Checks how the settings are stored as a JSON file, from the choice of folder to the permission
 * bits. Each test points the fake environment at its own temporary folder, then saves, loads and
 * compares whole AppConfig values or the exact bytes on disk. The two directions are held to
 * different rules: loading falls back to defaults on a damaged file and does not change it, while
 * a failed save raises ConfigError and leaves the earlier file as it was. Several tests put a
 * folder, a link or a leftover file in the way to force those paths.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake_platform.h"

namespace tavlo::core {
namespace {

namespace fs = std::filesystem;

// Reads in binary so comparisons are exact to the byte. A file that cannot be opened gives an
// empty text, not an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Missing parent folders are created too, so writing to "x.tmp/inside" is also the way tests turn
// "x.tmp" into a folder with content.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own configuration folder below a fresh temporary folder.
class Config : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavlo-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The two variables lead to different folders, so a test can tell which one was used.
        // Neither folder exists yet.
        platform_.environment->variables = {{"XDG_CONFIG_HOME", (root_ / "xdg").string()},
                                            {"HOME", (root_ / "home").string()}};
    }
    // Owner rights are restored first, as remove_all() could not empty a folder it may not write
    // to. Errors go to `ignored`, so cleaning up does not throw.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }

    fs::path file() const { return root_ / "xdg" / "tavlo" / "companion.json"; }

    // As a member it is built before SetUp() and destroyed after TearDown(), so the fakes are
    // registered for the whole test.
    fakes::FakePlatform platform_;
    fs::path root_;
};

// The flags are the opposite of their defaults and the optionals are filled, so a setting lost on
// the way makes the comparison fail. `dark` is false on purpose: that must stay distinct from
// absent.
AppConfig allSet() {
    AppConfig config;
    config.server = "https://archiv.example.org";
    config.username = "anna";
    config.device_token = "tok-1";
    config.notifications = false;
    config.last_tenant = "haus";
    config.dark = false;
    config.stick_auto = true;
    config.usb_auto = false;
    config.language = "de";
    return config;
}

TEST_F(Config, NoFileGivesDefaultsAndTheFirstSaveCreatesFolderAndFile) {
    const AppConfig loaded = AppConfig::load();
    EXPECT_EQ(loaded, AppConfig{});
    EXPECT_EQ(loaded.server, "");
    EXPECT_TRUE(loaded.notifications);
    EXPECT_FALSE(loaded.stick_auto);
    EXPECT_TRUE(loaded.usb_auto);
    EXPECT_FALSE(loaded.device_token || loaded.last_tenant || loaded.dark || loaded.language);
    // Loading alone must not create the folder; only save() does.
    EXPECT_FALSE(fs::exists(file().parent_path()));

    loaded.save();
    EXPECT_TRUE(fs::is_regular_file(file()));
    EXPECT_EQ(AppConfig::load(), loaded);
}

TEST_F(Config, EverySettingSurvivesSaveAndLoad) {
    allSet().save();
    EXPECT_EQ(AppConfig::load(), allSet());
}

TEST_F(Config, KeysInFixedOrderAndAbsentOptionalsLeftOut) {
    AppConfig config;
    config.server = "http://127.0.0.1:8000";
    config.username = "demo";
    config.dark = true;
    config.save();
    // Compared as raw text to fix the layout as well: two spaces of indent and no newline at the
    // end. The unset device_token, last_tenant and language are left out, not written as null.
    EXPECT_EQ(readFile(file()),
              "{\n"
              "  \"server\": \"http://127.0.0.1:8000\",\n"
              "  \"username\": \"demo\",\n"
              "  \"notifications\": true,\n"
              "  \"dark\": true,\n"
              "  \"stick_auto\": false,\n"
              "  \"usb_auto\": true\n"
              "}");

    allSet().save();
    // ordered_json keeps the order of the file; the plain json type would sort the keys and hide a
    // wrong order.
    const auto written = nlohmann::ordered_json::parse(readFile(file()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "username", "device_token", "notifications",
                                              "last_tenant", "dark", "stick_auto", "usb_auto",
                                              "language"}));
}

// One value of a wrong type discards the whole file, so a number as device_token also loses the
// valid server. The language is the exception: "fr", 7 or "DE" drops just that setting and the
// rest is kept. A null counts as a missing key and gives that one field its default.
TEST_F(Config, DamagedFiles) {
    AppConfig kept;
    kept.server = "https://a.example";
    kept.username = "anna";
    kept.stick_auto = true;
    AppConfig nulls;
    nulls.server = "https://a.example";
    struct Case {
        const char* name;
        std::string text;
        AppConfig expected;
    };
    // The members without their braces, so a case can add further keys or leave the closing brace
    // off, as "cut short" does.
    const std::string good =
        R"("server": "https://a.example", "username": "anna", "stick_auto": true)";
    const Case cases[] = {
        {"empty file", "", AppConfig{}},
        {"not JSON", "{server: x}", AppConfig{}},
        {"cut short", "{" + good, AppConfig{}},
        {"array", "[" + good.substr(0, 0) + "]", AppConfig{}},
        {"text", "\"hello\"", AppConfig{}},
        {"null", "null", AppConfig{}},
        {"text for a flag", "{" + good + R"(, "usb_auto": "yes"})", AppConfig{}},
        {"number for a text", "{" + good + R"(, "device_token": 5})", AppConfig{}},
        {"flag for a text", R"({"server": true, "username": "anna"})", AppConfig{}},
        {"object for a flag", "{" + good + R"(, "dark": {}})", AppConfig{}},
        {"invalid UTF-8", "{\"server\": \"\xff\xfe\"}", AppConfig{}},
        {"unknown language", "{" + good + R"(, "language": "fr"})", kept},
        {"language of another type", "{" + good + R"(, "language": 7})", kept},
        {"language in upper case", "{" + good + R"(, "language": "DE"})", kept},
        {"unknown keys", "{" + good + R"(, "zoom": 2, "theme": "x"})", kept},
        {"nulls count as missing",
         R"({"server": "https://a.example", "username": null, "device_token": null,
             "notifications": null, "dark": null, "stick_auto": null, "usb_auto": null,
             "language": null})",
         nulls},
        {"byte order mark", "\xEF\xBB\xBF{" + good + "}", kept},
    };
    for (const Case& c : cases) {
        writeFile(file(), c.text);
        EXPECT_EQ(AppConfig::load(), c.expected) << c.name;
        // Loading never repairs or removes the file.
        EXPECT_EQ(readFile(file()), c.text) << c.name;
    }
}

TEST_F(Config, UnreadableFileGivesDefaults) {
    fs::create_directories(file());  // a folder where the file belongs
    EXPECT_EQ(AppConfig::load(), AppConfig{});
}

TEST_F(Config, SavedFileIsPrivateAndNoTemporaryFileRemains) {
    // With an empty mask nothing trims the bits, so 0600 can only come from save() itself. The
    // leftover temporary file and the old file are both opened to everyone, which would show if
    // either one's bits were taken over.
    const mode_t oldMask = umask(0);
    writeFile(file().string() + ".tmp", "left over");
    fs::permissions(file().string() + ".tmp", fs::perms::all);
    writeFile(file(), "{}");
    fs::permissions(file(), fs::perms::all);

    allSet().save();
    umask(oldMask);

    struct stat info {};
    ASSERT_EQ(stat(file().c_str(), &info), 0);
    // 0600 lets only the owner read the file, which holds the device token.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    EXPECT_EQ(AppConfig::load(), allSet());
}

// Opening the temporary name for writing would follow the link and overwrite `victim`. The save
// must replace the link itself and still succeed.
TEST_F(Config, SaveNeverWritesThroughALinkNamedLikeTheTemporaryFile) {
    const fs::path victim = root_ / "victim";
    writeFile(victim, "precious");
    fs::create_directories(file().parent_path());
    fs::create_symlink(victim, file().string() + ".tmp");

    allSet().save();
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(AppConfig::load(), allSet());
}

TEST_F(Config, FailedSaveRaisesADisplayMessageAndKeepsTheOldFile) {
    AppConfig before;
    before.username = "old";
    before.save();
    const std::string oldText = readFile(file());

    // The temporary name is taken by a folder with content, so it cannot be
    // replaced; this holds even for root, unlike missing permissions.
    writeFile(file().string() + ".tmp/inside", "x");
    AppConfig changed = allSet();
    try {
        changed.save();
        ADD_FAILURE() << "save succeeded";
    } catch (const ConfigError& error) {
        // The message names the temporary file, since that is the path that failed here.
        EXPECT_NE(std::string(error.what()).find("companion.json.tmp"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(readFile(file()), oldText);
    // A failed save must not alter the settings in memory, so the caller can try again with them.
    EXPECT_EQ(changed, allSet());
}

// Here the temporary file can be written and the step after it fails, because a file cannot
// replace a folder. This reaches the cleanup that the previous test does not.
TEST_F(Config, FailedRenameRemovesTheTemporaryFile) {
    writeFile(file() / "occupied", "x");  // a folder with content where the file belongs
    EXPECT_THROW(allSet().save(), ConfigError);
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(Config, FolderThatCannotBeCreatedRaises) {
    // A plain file stands where a parent folder is needed, so creating the folder below it fails.
    writeFile(root_ / "plain-file", "x");
    platform_.environment->variables["XDG_CONFIG_HOME"] = (root_ / "plain-file").string();
    try {
        allSet().save();
        ADD_FAILURE() << "save succeeded";
    } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find("plain-file"), std::string::npos) << error.what();
    }
}

// An empty variable counts as unset: an empty XDG_CONFIG_HOME falls through to HOME, and an empty
// or absent HOME to the current folder, giving "./.config/tavlo".
TEST_F(Config, Location) {
    struct Case {
        std::map<std::string, std::string> variables;
        std::string folder;
    };
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/a"}}, "/x/conf/tavlo"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/a"}}, "/home/a/.config/tavlo"},
        {{{"HOME", "/home/a"}}, "/home/a/.config/tavlo"},
        {{}, "./.config/tavlo"},
        {{{"HOME", ""}}, "./.config/tavlo"},
    };
    for (const Case& c : cases) {
        platform_.environment->variables = c.variables;
        EXPECT_EQ(AppConfig::folder(), c.folder);
        EXPECT_EQ(AppConfig::file(), c.folder + "/companion.json");
    }
}

TEST_F(Config, WrittenBelowXdgConfigHomeOrElseHome) {
    allSet().save();
    EXPECT_TRUE(fs::exists(root_ / "xdg" / "tavlo" / "companion.json"));

    platform_.environment->variables["XDG_CONFIG_HOME"] = "";
    AppConfig other;
    other.username = "bert";
    other.save();
    EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "tavlo" / "companion.json"));
    // The first file still exists below "xdg" with other values, so getting `other` back proves
    // that loading follows the variables too.
    EXPECT_EQ(AppConfig::load(), other);
}

}  // namespace
}  // namespace tavlo::core
