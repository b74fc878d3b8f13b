/*
 * Looks texts up by binary search in one of two sorted tables and fills their placeholders. The
 * language code sits in one process-wide string, which t reads on every call, so a switch affects
 * later lookups but not texts already returned. setLanguage stores only what pickLanguage gives,
 * so the code is "en" or "de" however it was spelled.
 */
#include "core/i18n.h"

#include <algorithm>

#include "core/catalogue.h"
#include "core/platform.h"

namespace tavlo::core {
namespace {

// setLanguage and currentLanguage hand out references to this same string, so a caller that keeps
// one sees the next switch; copy it to remember a language.
std::string& current() {
    static std::string language = "en";
    return language;
}

// lower_bound stops at the first key not below the wanted one, which may be a different key, hence
// the equality check. A table out of byte order would make existing keys unfindable.
std::optional<std::string_view> find(std::span<const CatalogueEntry> table, std::string_view key) {
    auto it = std::lower_bound(
        table.begin(), table.end(), key,
        [](const CatalogueEntry& entry, std::string_view wanted) { return entry.key < wanted; });
    if (it == table.end() || it->key != key) {
        return std::nullopt;
    }
    return it->text;
}

// ASCII only, whatever the process locale says about other bytes.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string fill(std::string_view text, const TextArgs& args) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            break;
        }
        std::size_t end = open + 1;
        while (end < text.size() && isWordChar(text[end])) {
            ++end;
        }
        // "{}" fails the first test; a text ending in "{name" fails the second, which also keeps
        // text[end] in range. In "Hi {name}" open is 3 and end is 8, so scanning resumes at 9.
        const bool isPlaceholder = end > open + 1 && end < text.size() && text[end] == '}';
        if (!isPlaceholder) {
            // Not a placeholder: keep the brace and look again right after it,
            // so "{{n}" still finds "{n}".
            out.append(text.substr(pos, open + 1 - pos));
            pos = open + 1;
            continue;
        }
        out.append(text.substr(pos, open - pos));
        auto arg = args.find(std::string(text.substr(open + 1, end - open - 1)));
        if (arg != args.end()) {
            out.append(arg->second);
        } else {
            out.append(text.substr(open, end + 1 - open));
        }
        pos = end + 1;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Deprecated language subtags and their preferred values in the IANA language
// subtag registry, plus the ISO 639-2 codes of German that some systems use.
struct Alias {
    std::string_view from;
    std::string_view to;
};
constexpr Alias k_language_aliases[] = {
    {"in", "id"}, {"iw", "he"},  {"ji", "yi"},  {"jw", "jv"},
    {"mo", "ro"}, {"deu", "de"}, {"ger", "de"},
};

}  // namespace

std::string t(const std::string& key, const TextArgs& args) {
    std::optional<std::string_view> text = find(catalogue(current()), key);
    if (!text) {
        text = find(englishCatalogue(), key);
    }
    // The view then points into the caller's key, which is fine because both returns below copy
    // it.
    if (!text) {
        // A missing text shows its own key, filled like any other text.
        text = key;
    }
    if (args.empty()) {
        return std::string(*text);
    }
    return fill(*text, args);
}

std::string pickLanguage(std::string_view code) {
    return lower(code).starts_with("de") ? "de" : "en";
}

const std::string& setLanguage(const std::string& code) {
    current() = pickLanguage(code);
    return current();
}

const std::string& currentLanguage() {
    return current();
}

std::string localeLanguage(std::string_view locale) {
    // language[_territory][.codeset][@modifier]; BCP 47 style "de-AT" too.
    const std::size_t end = locale.find_first_of("_-.@");
    // Without a separator end is npos and substr takes the whole name.
    std::string language = lower(locale.substr(0, end));
    if (language == "c" || language == "posix") {
        return "";
    }
    for (const Alias& alias : k_language_aliases) {
        if (language == alias.from) {
            return std::string(alias.to);
        }
    }
    return language;
}

std::string desktopLanguage() {
    // The first non-empty variable decides alone: LC_ALL=C with LANG=de_DE gives "en".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::optional<std::string> value = environment().get(name);
        if (value && !value->empty()) {
            return localeLanguage(*value) == "de" ? "de" : "en";
        }
    }
    return "en";
}

const std::string& chooseLanguage(const std::optional<std::string>& configured) {
    // A configured but empty string still counts as configured: it gives "en" without asking the
    // desktop.
    return setLanguage(configured ? *configured : desktopLanguage());
}

std::span<const CatalogueEntry> catalogue(std::string_view language) {
    // The match is exact, so "DE" or "de-AT" gets the English table unless passed through
    // pickLanguage first.
    return language == "de" ? germanCatalogue() : englishCatalogue();
}

}  // namespace tavlo::core
