/*
 * Checks the text formatting functions against tables of inputs and expected results. The Format
 * fixture pins the time zone and the language, which are shared by the whole process, and puts
 * them back after each test. Most tables give one input with a German and an English result, and
 * expectBoth evaluates the same call under each language. The relative times also need a fixed
 * clock, which their test installs itself and the fixture clears.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/i18n.h"

namespace tavlo::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Central European time with its summer rule, written out so the tests need
// no time-zone database: +01:00 in winter, +02:00 from the last Sunday of
// March to the last Sunday of October.
constexpr const char* k_berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

class Format : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            // Copied into a string, because the pointer from getenv may no longer be valid once
            // setenv changes the variable.
            savedTz_ = tz;
        }
        setenv("TZ", k_berlin, 1);
        // Makes the C library read the changed TZ. Without it, local time conversions may go on
        // using the previous zone.
        tzset();
        setLanguage("en");
    }
    void TearDown() override {
        // The optional tells a TZ that was unset from one that was set but empty, so each is
        // restored as it was.
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        setLanguage("en");
        // Replaces the clock that AgoCountsWholeUnitsBack installs, which would otherwise stay
        // frozen for later tests.
        setClock({});
    }

    // Runs fn once per language and compares with the expected texts.
    template <typename Fn>
    void expectBoth(const Fn& fn, const std::string& german, const std::string& english,
                    const std::string& what) {
        // The language is switched before each call, so fn has to do the formatting itself and not
        // return a text made earlier. English stays set afterwards.
        setLanguage("de");
        EXPECT_EQ(fn(), german) << "de: " << what;
        setLanguage("en");
        EXPECT_EQ(fn(), english) << "en: " << what;
    }

  private:
    std::optional<std::string> savedTz_;
};

// The input is JSON so that strings, numbers and null can share one table.
struct Case {
    json input;
    std::string german;
    std::string english;
};

TEST_F(Format, Date) {
    // 23:30 UTC on 5 March is 00:30 on the 6th at +01:00, and 00:30 at +02:00 is 23:30 on the 4th.
    // Text that is no valid date, such as 30 February, hour 25 or a trailing X, comes back
    // unchanged, while empty text and null give a dash.
    const Case cases[] = {
        {"2024-03-05", "05.03.2024", "2024-03-05"},
        {"2024-12-31", "31.12.2024", "2024-12-31"},
        // Time stamps are shown on the local calendar day.
        {"2024-03-05T23:30:00Z", "06.03.2024", "2024-03-06"},
        {"2024-07-01T22:30:00+00:00", "02.07.2024", "2024-07-02"},
        {"2024-03-05T00:30:00+02:00", "04.03.2024", "2024-03-04"},
        {"2024-03-05 23:59", "05.03.2024", "2024-03-05"},
        {"2024-03-05T10:15:30.123456", "05.03.2024", "2024-03-05"},
        {"0999-01-02", "02.01.999", "999-01-02"},
        {"Montag", "Montag", "Montag"},
        {"2024-02-30", "2024-02-30", "2024-02-30"},
        {"2024-3-5", "2024-3-5", "2024-3-5"},
        {"2024-03-05T25:00", "2024-03-05T25:00", "2024-03-05T25:00"},
        {"2024-03-05X", "2024-03-05X", "2024-03-05X"},
        {"", "–", "–"},
        {nullptr, "–", "–"},
        {20240305, "20240305", "20240305"},
    };
    for (const Case& c : cases) {
        expectBoth([&] { return date(c.input); }, c.german, c.english, c.input.dump());
    }
}

TEST_F(Format, DateTimeShowsTheLocalHour) {
    // 13:07 at +05:30 is 07:37 UTC, so 09:37 in summer, and 13:07 at -03 is 16:07 UTC, so 18:07.
    // Seconds are cut off, not rounded: 13:07:59 still shows minute 07. A date alone counts as
    // local midnight.
    const Case cases[] = {
        {"2024-03-05T13:07:00Z", "05.03.2024 14:07", "2024-03-05 14:07"},
        {"2024-07-01T13:07:59Z", "01.07.2024 15:07", "2024-07-01 15:07"},
        {"2024-07-01T13:07:00.5+0530", "01.07.2024 09:37", "2024-07-01 09:37"},
        {"2024-07-01T13:07-03", "01.07.2024 18:07", "2024-07-01 18:07"},
        {"2024-03-05T08:04:00", "05.03.2024 08:04", "2024-03-05 08:04"},
        {"2024-03-05", "05.03.2024 00:00", "2024-03-05 00:00"},
        {"kaputt", "kaputt", "kaputt"},
        {"", "–", "–"},
        {nullptr, "–", "–"},
    };
    for (const Case& c : cases) {
        expectBoth([&] { return dateTime(c.input); }, c.german, c.english, c.input.dump());
    }
}

TEST_F(Format, Money) {
    struct MoneyCase {
        json amount;
        json currency;
        std::string german;
        std::string english;
    };
    // Halves round away from zero by the decimal digits as written: 1.005 must give 1.01, although
    // the nearest double lies slightly below 1.005 and would round to 1.00. A negative amount that
    // rounds to zero keeps its sign, but "-0" loses it. Text that is no finite number, including
    // 1e400, comes back unchanged and without a currency. A null currency means EUR, and the code
    // is matched by exact case, so "eur" gets no euro sign.
    const MoneyCase cases[] = {
        {"1234.5", "EUR", "1.234,50 €", "€1,234.50"},
        {"1234.5", nullptr, "1.234,50 €", "€1,234.50"},
        {"-0.004", nullptr, "-0,00 €", "-€0.00"},
        {"-5", "EUR", "-5,00 €", "-€5.00"},
        {"12", "CHF", "12,00 CHF", "12.00 CHF"},
        {"1234.56", "USD", "1.234,56 USD", "1,234.56 USD"},
        {" 7.1 ", nullptr, "7,10 €", "€7.10"},
        {"0", nullptr, "0,00 €", "€0.00"},
        {"-0", nullptr, "0,00 €", "€0.00"},
        {"999.995", nullptr, "1.000,00 €", "€1,000.00"},
        {"1.005", nullptr, "1,01 €", "€1.01"},
        {"-2.675", nullptr, "-2,68 €", "-€2.68"},
        {"1234567890.12", nullptr, "1.234.567.890,12 €", "€1,234,567,890.12"},
        {"123456", nullptr, "123.456,00 €", "€123,456.00"},
        {"1e3", nullptr, "1.000,00 €", "€1,000.00"},
        {"+.5", nullptr, "0,50 €", "€0.50"},
        {"5.", nullptr, "5,00 €", "€5.00"},
        {"1e400", nullptr, "1e400", "1e400"},
        {"nan", nullptr, "nan", "nan"},
        {"12,50", nullptr, "12,50", "12,50"},
        {"abc", "EUR", "abc", "abc"},
        {"", "EUR", "–", "–"},
        {nullptr, "EUR", "–", "–"},
        {42.5, nullptr, "42,50 €", "€42.50"},
        {"3", "eur", "3,00 eur", "3.00 eur"},
    };
    for (const MoneyCase& c : cases) {
        expectBoth([&] { return money(c.amount, c.currency); }, c.german, c.english,
                   c.amount.dump() + " " + c.currency.dump());
    }
    // Leaving out the currency has to give the same text as passing null.
    setLanguage("de");
    EXPECT_EQ(money("1234.5"), "1.234,50 €");
}

TEST_F(Format, Bytes) {
    // The unit is chosen before rounding: 1048575 / 1024 is just under 1024, so it stays in KB and
    // shows as 1024.0. Halves go up, as 1280 / 1024 = 1.25 shows as 1.3. TB is the largest unit,
    // so 2 to the power of 50 shows as 1024.0 TB. Plain byte counts have no decimal place.
    const Case cases[] = {
        {0, "0 B", "0 B"},
        {1023, "1023 B", "1023 B"},
        {1024, "1,0 KB", "1.0 KB"},
        {1536, "1,5 KB", "1.5 KB"},
        {1280, "1,3 KB", "1.3 KB"},
        {1048575, "1024,0 KB", "1024.0 KB"},
        {1048576, "1,0 MB", "1.0 MB"},
        {5.5 * 1024 * 1024 * 1024, "5,5 GB", "5.5 GB"},
        {std::pow(2.0, 40), "1,0 TB", "1.0 TB"},
        {std::pow(2.0, 50), "1024,0 TB", "1024.0 TB"},
        {"2048", "2,0 KB", "2.0 KB"},
        {"viel", "viel", "viel"},
        {nullptr, "–", "–"},
    };
    for (const Case& c : cases) {
        expectBoth([&] { return bytes(c.input); }, c.german, c.english, c.input.dump());
    }
}

TEST_F(Format, AgoCountsWholeUnitsBack) {
    // 12:00 UTC is 13:00 local time on this winter day, which the stamps without a zone below
    // depend on.
    const auto now = std::chrono::sys_days{std::chrono::year{2024} / 3 / 10} + 12h;
    setClock([now] { return now; });
    const auto stamp = [](std::chrono::system_clock::time_point when) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
        const std::time_t t = seconds.count();
        std::tm utc{};
        // The text ends in Z, so the fields must be UTC; local time would shift each stamp by an
        // hour.
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        return std::string(text);
    };
    // Units are rounded down, so 59 min 59 s is 59 minutes and 47 h is one day. A time in the
    // future counts as just now. "2024-03-08" is local midnight, 61 hours back, hence two days.
    // Unlike date(), text that cannot be read gives a dash instead of itself.
    const Case cases[] = {
        {stamp(now), "gerade eben", "just now"},
        {stamp(now - 59s), "gerade eben", "just now"},
        {stamp(now + 1h), "gerade eben", "just now"},
        {stamp(now - 60s), "vor 1 Min.", "1 min ago"},
        {stamp(now - 59min - 59s), "vor 59 Min.", "59 min ago"},
        {stamp(now - 61min), "vor 1 Std.", "1 h ago"},
        {stamp(now - 23h - 59min), "vor 23 Std.", "23 h ago"},
        {stamp(now - 24h), "vor 1 Tag", "1 day ago"},
        {stamp(now - 47h), "vor 1 Tag", "1 day ago"},
        {stamp(now - 48h), "vor 2 Tagen", "2 days ago"},
        {stamp(now - 24h * 400), "vor 400 Tagen", "400 days ago"},
        // Without a zone the stamp is local time: 12:00 UTC is 13:00 here.
        {"2024-03-10T12:30:00", "vor 30 Min.", "30 min ago"},
        {"2024-03-10T13:00:30", "gerade eben", "just now"},
        {"2024-03-10T11:00:00", "vor 2 Std.", "2 h ago"},
        {"2024-03-10T13:00:00+01:00", "gerade eben", "just now"},
        {"2024-03-10T10:59:00.999Z", "vor 1 Std.", "1 h ago"},
        {"2024-03-08", "vor 2 Tagen", "2 days ago"},
        {"gestern", "–", "–"},
        {"", "–", "–"},
        {nullptr, "–", "–"},
    };
    for (const Case& c : cases) {
        expectBoth([&] { return ago(c.input); }, c.german, c.english, c.input.dump());
    }
}

TEST_F(Format, Payment) {
    const Case cases[] = {
        {"open", "offen", "open"},
        {"overdue", "überfällig", "overdue"},
        {"partial", "teilbezahlt", "partly paid"},
        {"paid", "bezahlt", "paid"},
        {"refunded", "erstattet", "refunded"},
        {"disputed", "disputed", "disputed"},
        {"Paid", "Paid", "Paid"},
        {3, "3", "3"},
    };
    for (const Case& c : cases) {
        // An absent result becomes a visible marker, so that it can be compared as text. Codes
        // outside the known ones pass through unchanged, and "Paid" with a capital is one of
        // those.
        expectBoth([&] { return payment(c.input).value_or("<absent>"); }, c.german, c.english,
                   c.input.dump());
    }
    EXPECT_EQ(payment(nullptr), std::nullopt);
}

TEST_F(Format, Plain) {
    // Tags have to go before entities are decoded, or the "<b>" made from "&lt;b&gt;" would vanish
    // too. "&amp;lt;" turns into "&lt;" and then into "<", so decoding &amp; has to come ahead of
    // the others. A lone "<" is no tag. Runs of white space, Unicode spaces included, shrink to
    // one space and are trimmed at the ends.
    const std::pair<json, std::string> cases[] = {
        {"<p>Strom &amp; Gas<br>\n  März</p>", "Strom & Gas März"},
        {"&amp;lt;b&amp;gt;", "<b>"},
        {"&lt;b&gt; &quot;x&quot; &#39;y&#39;", "<b> \"x\" 'y'"},
        {"<a href=\"x\">Link</a>text", "Linktext"},
        {"a < b", "a < b"},
        {"\t eins\u00a0\u2003zwei\u3000 \r\n", "eins zwei"},
        {"<b></b>", ""},
        {nullptr, ""},
    };
    for (const auto& [html, expected] : cases) {
        EXPECT_EQ(plain(html), expected) << html.dump();
    }
}

TEST_F(Format, ParseDateAcceptsBothFormsInBothLanguages) {
    // A year of 24 or 0024 means 2024 in the dotted form, but three digits are refused. The dashed
    // form needs a four-digit year and takes months and days of one or two digits. Spaces are
    // allowed around the date, not inside it, and the day must exist in that month and year.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {" 5.3.24 ", "2024-03-05"},
        {"05.03.2024", "2024-03-05"},
        {"5.3.0024", "2024-03-05"},
        {"29.2.2024", "2024-02-29"},
        {"2024-3-5", "2024-03-05"},
        {"2024-03-05", "2024-03-05"},
        {"\u00a02024-12-31\t", "2024-12-31"},
        {"2024-02-30", std::nullopt},
        {"29.02.2023", std::nullopt},
        {"31.04.2024", std::nullopt},
        {"1.13.2024", std::nullopt},
        {"0.1.2024", std::nullopt},
        {"05/03/2024", std::nullopt},
        {"5.3.124", std::nullopt},
        {"24-03-05", std::nullopt},
        {"2024-003-05", std::nullopt},
        {"2024-03-05T10:00", std::nullopt},
        {"5. 3. 2024", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const char* language : {"de", "en"}) {
        setLanguage(language);
        for (const auto& [text, expected] : cases) {
            EXPECT_EQ(parseDate(text), expected) << language << ": '" << text << "'";
        }
    }
}

TEST_F(Format, TwoPadsToTwoDigits) {
    EXPECT_EQ(two(5), "05");
    EXPECT_EQ(two(0), "00");
    EXPECT_EQ(two(12), "12");
    // Two digits are a minimum width, so longer numbers are not cut.
    EXPECT_EQ(two(2024), "2024");
}

}  // namespace
}  // namespace tavlo::core
