/*
 * Checks the two text tables, the filling of placeholders and the choice of language. The table
 * tests compare German and English entry by entry, which works because both must list the same
 * keys in the same order. The lookups through t() follow one current language shared by the whole
 * process, so tests that change it have to put English back. The last tests go from a single
 * locale name, through the desktop's variables, to the choice between the desktop and a configured
 * language.
 */
#include "core/i18n.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace tavlo::core {
namespace {

// Every test starts and ends in English, whatever the test before did.
class Catalogue : public ::testing::Test {
  protected:
    void SetUp() override { setLanguage("en"); }
    void TearDown() override { setLanguage("en"); }
};

// Keeps table order and duplicates, so comparing two results also checks the order and a set can
// reveal repeated keys.
std::vector<std::string> keysOf(std::string_view language) {
    std::vector<std::string> keys;
    for (const CatalogueEntry& entry : catalogue(language)) {
        keys.emplace_back(entry.key);
    }
    return keys;
}

// Accepts ASCII only and ignores the process locale, so the bytes of a letter such as "ü" end a
// placeholder name.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The "{name}" runs of a text, for comparing the two languages.
std::multiset<std::string> placeholdersOf(std::string_view text) {
    // A multiset ignores order, since a translation may move its placeholders, but still notices
    // one that is used twice in one language and once in the other.
    std::multiset<std::string> found;
    // The search goes on right after the opening brace, not after the whole run, so the inner
    // "{n}" of "{{n}}" is found as well.
    for (std::size_t open = text.find('{'); open != std::string_view::npos;
         open = text.find('{', open + 1)) {
        std::size_t end = open + 1;
        while (end < text.size() && isWordChar(text[end])) {
            ++end;
        }
        // At least one word character must stand before the closing brace, so "{}" does not count.
        // The length is checked before text[end] is read, because a text may end inside a run, as
        // "{n" does.
        if (end > open + 1 && end < text.size() && text[end] == '}') {
            found.emplace(text.substr(open, end + 1 - open));
        }
    }
    return found;
}

// Every text of the screens, plus those of the back button and the
// shortcuts window.
TEST_F(Catalogue, BothLanguagesHoldTheSameKeys) {
    const std::vector<std::string> english = keysOf("en");
    const std::vector<std::string> german = keysOf("de");
    // The count is fixed on purpose: adding or removing a text means changing this number, and a
    // key lost from both tables at once is noticed.
    EXPECT_EQ(english.size(), 306u);
    EXPECT_EQ(english, german);
    // The set drops repeated keys, so equal sizes mean that each key occurs once.
    EXPECT_EQ(std::set<std::string>(english.begin(), english.end()).size(), english.size());
}

TEST_F(Catalogue, KeysAreGroupDotLowerCaseName) {
    for (const std::string& key : keysOf("en")) {
        // This is the first dot. A second one fails in the loop below, where only this position
        // may hold a dot.
        const std::size_t dot = key.find('.');
        ASSERT_NE(dot, std::string::npos) << key;
        EXPECT_GT(dot, 0u) << key;
        EXPECT_LT(dot + 1, key.size()) << key;
        for (std::size_t i = 0; i < key.size(); ++i) {
            const char c = key[i];
            const bool lower = c >= 'a' && c <= 'z';
            // Digits and underscores are allowed after the dot only: "login.passkey_hint" passes,
            // while "log_in.hint" would not.
            const bool inName = i > dot && ((c >= '0' && c <= '9') || c == '_');
            EXPECT_TRUE(i == dot || lower || inName) << key;
        }
    }
}

TEST_F(Catalogue, BothLanguagesUseTheSamePlaceholders) {
    const auto english = catalogue("en");
    const auto german = catalogue("de");
    // Has to stop the test on a mismatch, because the loop indexes both tables with the length of
    // the English one. Pairing by index also relies on the equal key order checked in
    // BothLanguagesHoldTheSameKeys.
    ASSERT_EQ(english.size(), german.size());
    for (std::size_t i = 0; i < english.size(); ++i) {
        EXPECT_EQ(placeholdersOf(english[i].text), placeholdersOf(german[i].text))
            << english[i].key;
    }
}

// A sample across the groups, including typographic dashes, quotes and
// arrows, which must survive exactly as written.
TEST_F(Catalogue, TextsInBothLanguages) {
    struct Case {
        const char* key;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {"nav.review", "Review", "Prüfliste"},
        {"common.close", "Close", "Schließen"},
        {"app.session_expired", "Session expired – please sign in again.",
         "Sitzung abgelaufen – bitte neu anmelden."},
        {"login.passkey_hint",
         "Only a passkey or security key set up? Use “Sign in in the browser” below.",
         "Nur Passkey oder Sicherheitsschlüssel eingerichtet? Unten „Im Browser anmelden“ "
         "verwenden."},
        {"review.empty", "Nothing to review – everything is filed. 👍",
         "Nichts zu prüfen – alles abgelegt. 👍"},
        {"edit.employer_none", "– none –", "– keiner –"},
        {"search.snippet", "“{text}”", "„{text}“"},
        {"usb.notify_new", "{n} new USB device(s) under Inventory → Detected devices",
         "{n} neue(s) USB-Gerät(e) unter Inventar → Erkannte Geräte"},
        {"stick.intro",
         "The backup stick gets an encrypted copy of all documents and the export of the tenants "
         "you own. It opens only with the tenant’s backup key – keep stick and key apart.",
         "Der Backup-Stick bekommt eine verschlüsselte Kopie aller Dokumente und den Export der "
         "Mandanten, deren Besitzer du bist. Geöffnet wird er nur mit dem Backup-Schlüssel des "
         "Mandanten – Stick und Schlüssel getrennt aufbewahren."},
        {"server.storage_text", "{used} of {total} · {percent}% used",
         "{used} von {total} · {percent} % belegt"},
        {"document.default_name", "document.pdf", "dokument.pdf"},
        {"lang.jpn", "Japanese", "Japanisch"},
        {"role.owner", "owner", "Besitzer"},
    };
    // Each row switches the language twice, so a lookup that kept the text of the previous
    // language would fail. The loop ends in German, which TearDown undoes.
    for (const Case& c : cases) {
        setLanguage("en");
        EXPECT_EQ(t(c.key), c.english) << c.key;
        setLanguage("de");
        EXPECT_EQ(t(c.key), c.german) << c.key;
    }
}

TEST_F(Catalogue, Placeholders) {
    struct Case {
        std::string key;
        TextArgs args;
        std::string expected;
    };
    // A placeholder without a value stays visible in the text. In the row "{}{n}{ n}{n-1}{{n}}"
    // only "{n}" is filled: "{}" is empty, and the space and the minus sign are no word
    // characters, even though values with those names are given. The doubled braces keep their
    // outer pair, which gives "{X}". With "{total}" as the value of "new", the inserted text stays
    // as it is although "total" has a value too.
    const Case cases[] = {
        {"time.days_ago", {{"n", "3"}}, "3 days ago"},
        {"time.days_ago", {}, "{n} days ago"},
        {"notify.review", {{"new", "2"}}, "2 new document(s) – {total} waiting."},
        {"notify.review", {{"new", "2"}, {"total", "7"}}, "2 new document(s) – 7 waiting."},
        // Entries that match no placeholder are ignored.
        {"api.status", {{"status", "502"}, {"unused", "x"}}, "Error 502"},
        {"common.close", {{"n", "1"}}, "Close"},
        // Inserted values are not scanned again.
        {"api.invalid_address", {{"address", "{address}"}}, "Invalid address: {address}"},
        {"notify.review",
         {{"new", "{total}"}, {"total", "9"}},
         "{total} new document(s) – 9 waiting."},
        // A value may be empty.
        {"api.unreachable", {{"reason", ""}}, "Server not reachable: "},
        // Several placeholders, left to right.
        {"server.queue_text",
         {{"inbox", "1"}, {"received", "2"}, {"ocr", "3"}, {"recognized", "4"}},
         "1 in the scan inbox · 2 before OCR · 3 before recognition · 4 before filing"},
        // A key in neither table is its own text, and is filled like one.
        {"nowhere.key", {}, "nowhere.key"},
        {"nowhere.{n}", {{"n", "5"}}, "nowhere.5"},
        // Only braces around one or more word characters form a placeholder.
        {"{}{n}{ n}{n-1}{{n}}", {{"n", "X"}, {"n-1", "Y"}, {" n", "Z"}}, "{}X{ n}{n-1}{X}"},
        {"{snake_case9}{ü}", {{"snake_case9", "ok"}, {"ü", "no"}}, "ok{ü}"},
        {"{n", {{"n", "X"}}, "{n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t(c.key, c.args), c.expected) << c.key;
    }
}

TEST_F(Catalogue, SetLanguageSwitchesEveryLookupAndReturnsTheCodeChosen) {
    // The result is the code of the table in use, not the code passed in: "de-AT" gives "de", and
    // "fr", which has no table, gives "en".
    EXPECT_EQ(setLanguage("de-AT"), "de");
    EXPECT_EQ(currentLanguage(), "de");
    EXPECT_EQ(t("time.days_ago", {{"n", "3"}}), "vor 3 Tagen");
    EXPECT_EQ(setLanguage("fr"), "en");
    EXPECT_EQ(t("time.days_ago", {{"n", "3"}}), "3 days ago");
}

TEST(PickLanguage, GermanOnlyForCodesStartingWithDe) {
    // Upper and lower case are treated alike, but nothing is trimmed, so " de" with a leading
    // space falls back to English, as does the single letter "d".
    const std::pair<const char*, const char*> cases[] = {
        {"de", "de"},    {"DE-de", "de"}, {"de_AT", "de"}, {"De", "de"}, {"en", "en"},
        {"en-US", "en"}, {"fr", "en"},    {"", "en"},      {"d", "en"},  {" de", "en"},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(pickLanguage(code), expected) << '"' << code << '"';
    }
}

TEST(LocaleLanguage, CanonicalLanguageCodeOfALocaleName) {
    // Territory, encoding and modifier are cut off, and the rest is brought to its current short
    // form: "deu" becomes "de", and the old codes "iw" and "in" become "he" and "id". "C" and
    // "POSIX" name no language and give an empty string. "dsb" stays whole, which keeps it apart
    // from German.
    const std::pair<const char*, const char*> cases[] = {
        {"de_AT.UTF-8", "de"},
        {"de_CH", "de"},
        {"de_DE@euro", "de"},
        {"DE_de", "de"},
        {"de-AT", "de"},
        {"de", "de"},
        {"deu_DE", "de"},
        {"fr_FR.UTF-8", "fr"},
        {"iw_IL", "he"},
        {"in_ID", "id"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"pt_BR", "pt"},
        {"dsb_DE", "dsb"},
    };
    for (const auto& [locale, expected] : cases) {
        EXPECT_EQ(localeLanguage(locale), expected) << '"' << locale << '"';
    }
}

TEST(DesktopLanguage, FirstSetOfLcAllLcMessagesLang) {
    struct Case {
        std::map<std::string, std::string> variables;
        const char* expected;
    };
    // The first variable that is not empty decides alone, even if its language has no table.
    // LC_ALL=C therefore gives English although LANG names German; the search does not move on to
    // LANG.
    const Case cases[] = {
        {{{"LANG", "de_AT.UTF-8"}}, "de"},
        {{{"LANG", "de_CH.UTF-8"}}, "de"},
        {{{"LANG", "fr_FR.UTF-8"}}, "en"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, "de"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, "en"},
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, "de"},
        // An empty variable counts as unset.
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "de_DE"}}, "de"},
        // The C locale is no language: English.
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, "en"},
        // Lower Sorbian begins with "d" and "s", not with German.
        {{{"LANG", "dsb_DE"}}, "en"},
        {{}, "en"},
    };
    for (const Case& c : cases) {
        // A new platform for each row keeps the variables of one row out of the next.
        fakes::FakePlatform platform;
        platform.environment->variables = c.variables;
        EXPECT_EQ(desktopLanguage(), c.expected) << ::testing::PrintToString(c.variables);
    }
}

// chooseLanguage also makes its choice current, which the lookups through t() confirm. An unset
// configuration asks the desktop again on each call, so the changed LANG takes effect.
TEST(ChooseLanguage, ConfiguredLanguageWinsOverTheDesktop) {
    fakes::FakePlatform platform;
    platform.environment->variables = {{"LANG", "de_AT.UTF-8"}};
    EXPECT_EQ(chooseLanguage(std::nullopt), "de");
    EXPECT_EQ(t("nav.review"), "Prüfliste");
    EXPECT_EQ(chooseLanguage("en"), "en");
    EXPECT_EQ(t("nav.review"), "Review");
    platform.environment->variables = {{"LANG", "fr_FR.UTF-8"}};
    EXPECT_EQ(chooseLanguage(std::nullopt), "en");
    EXPECT_EQ(chooseLanguage("de"), "de");
    // This test has no fixture to restore the language, and the last choice above was German.
    setLanguage("en");
}

}  // namespace
}  // namespace tavlo::core
