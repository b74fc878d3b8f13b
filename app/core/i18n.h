#pragma once

// The app's message catalogue: every text the app shows is looked up here by a
// dotted key ("login.browser_expired") in the current display language.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavlo::core {

using TextArgs = std::map<std::string, std::string>;

// Looks the key up in the current language and fills {name} placeholders.
// A key missing from the current language falls back to English, and a key
// missing there too comes back as the key itself, so a forgotten text shows
// its own name on screen instead of failing. With empty args the text comes
// back untouched (placeholders stay visible); otherwise each {name} with an
// entry in args is replaced, left to right, and inserted values are not
// scanned again. Placeholders without an entry stay as they are.
std::string t(const std::string& key, const TextArgs& args = {});

// Sets the display language to pickLanguage(code) and returns the code chosen.
const std::string& setLanguage(const std::string& code);  // "en" or "de"
const std::string& currentLanguage();

// "de" when code, lower-cased, starts with "de"; "en" for anything else.
std::string pickLanguage(std::string_view code);

// The canonical language code of a POSIX locale name ("de_AT.UTF-8@euro" gives
// "de", "iw_IL" gives "he"); empty for an empty name, "C" or "POSIX".
std::string localeLanguage(std::string_view locale);

// The language the desktop asks for: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty, read through the environment seam. Any German
// locale gives "de", every other one (or none) gives "en".
std::string desktopLanguage();

// The configured language when there is one, otherwise the desktop's; then
// made current through setLanguage. Returns the code chosen.
const std::string& chooseLanguage(const std::optional<std::string>& configured);

// One entry of a language's table. Each table is sorted by key.
struct CatalogueEntry {
    std::string_view key;
    std::string_view text;
};

// The whole table of "en" or "de" (any other code gives the English table).
std::span<const CatalogueEntry> catalogue(std::string_view language);

}  // namespace tavlo::core
