// Every catalogue key the app's code names must have a text in both
// languages: a missing one would show its dotted name on screen.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/i18n.h"

namespace tavlo::core {
namespace {

namespace fs = std::filesystem;

std::set<std::string> keysOf(std::string_view language) {
    std::set<std::string> keys;
    for (const CatalogueEntry& entry : catalogue(language))
        keys.emplace(entry.key);
    return keys;
}

bool lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool nameChar(char c) {
    return lower(c) || (c >= '0' && c <= '9') || c == '_';
}

// The texts of the form "group.name" that stand in double quotes in source.
std::vector<std::string> quotedKeys(const std::string& source) {
    std::vector<std::string> keys;
    for (std::size_t open = source.find('"'); open != std::string::npos;
         open = source.find('"', open + 1)) {
        std::size_t at = open + 1;
        const std::size_t group = at;
        while (at < source.size() && lower(source[at]))
            ++at;
        if (at == group || at >= source.size() || source[at] != '.')
            continue;
        const std::size_t name = ++at;
        while (at < source.size() && nameChar(source[at]))
            ++at;
        if (at > name && at < source.size() && source[at] == '"')
            keys.push_back(source.substr(group, at - group));
    }
    return keys;
}

// Each quoted "group.name" in the app's sources whose group is one of the
// catalogue's, with the places it stands; the catalogue's own tables are
// left out. File names such as "companion.json" have no catalogue group.
std::map<std::string, std::set<std::string>> keysInCode(const std::set<std::string>& groups) {
    std::map<std::string, std::set<std::string>> found;
    for (const auto& entry : fs::recursive_directory_iterator(TAVLO_APP_SOURCE_DIR)) {
        const fs::path& path = entry.path();
        const std::string ext = path.extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") ||
            path.filename().string().rfind("catalogue", 0) == 0)
            continue;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (const std::string& key : quotedKeys(source)) {
            if (groups.count(key.substr(0, key.find('.'))))
                found[key].insert(path.filename().string());
        }
    }
    return found;
}

TEST(CatalogueKeys, EveryKeyTheCodeNamesHasATextInBothLanguages) {
    const std::set<std::string> english = keysOf("en");
    const std::set<std::string> german = keysOf("de");
    std::set<std::string> groups;
    for (const std::string& key : english)
        groups.insert(key.substr(0, key.find('.')));

    const auto used = keysInCode(groups);
    // The scan does find the keys the code looks up.
    ASSERT_TRUE(used.count("login.submit")) << "no keys found in " << TAVLO_APP_SOURCE_DIR;
    ASSERT_TRUE(used.count("nav.review"));
    for (const auto& [key, files] : used) {
        std::string where;
        for (const std::string& file : files)
            where += " " + file;
        EXPECT_TRUE(english.count(key)) << key << " has no English text; named in" << where;
        EXPECT_TRUE(german.count(key)) << key << " has no German text; named in" << where;
    }
}

}  // namespace
}  // namespace tavlo::core
