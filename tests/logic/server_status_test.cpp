// What the server page shows of a status answer, without a display: the
// server card's lines with their symbols, the storage bar, the tenant cards'
// lines and the states of their buttons.

#include "logic/server_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/i18n.h"

namespace tavlo::logic {
namespace {

using core::Json;
using Mark = StatusLine::Mark;

// Turns status answers written as JSON into the server page's lines and cards and compares texts,
// marks, bars and button states. serverLines makes the server card, serverTenantCard makes one
// tenant's card, and serverStatusView puts both together under a line with version and time.
// server() supplies a full answer that tests change in one place at a time. Language and clock are
// global, so the fixture sets both before a test and resets them afterwards; the workers' ages
// depend on the fixed clock.
class ServerStatusLogic : public ::testing::Test {
  protected:
    void SetUp() override {
        core::setLanguage("en");
        // ago() counts from a fixed now: 2024-03-05 12:00:00 UTC.
        core::setClock(
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1709640000)); });
    }
    void TearDown() override {
        // An empty function takes the fixed clock away again, so that tests of other fixtures do
        // not inherit it.
        core::setClock({});
        core::setLanguage("en");
    }

    // Returned by value, so a test can change its copy. Against the fixed noon the first worker is
    // 5 minutes old and the second 3 hours. The percentage is independent of the two sizes: 1536
    // bytes of 1 GB is nowhere near 89.6, so a percentage worked out from them would show up as
    // wrong.
    static Json server() {
        return {{"workers", Json::array({{{"role", "ocr"},
                                          {"host", "w1"},
                                          {"at", "2024-03-05T11:55:00Z"},
                                          {"version", "2.1"},
                                          {"ok", true}},
                                         {{"role", "recognition"},
                                          {"host", "w2"},
                                          {"at", "2024-03-05T09:00:00Z"},
                                          {"version", "2.0"},
                                          {"ok", false}}})},
                {"inbox_waiting", 2},
                {"pipeline", {{"received", 1}, {"ocr_done", 0}, {"recognized", 3}}},
                {"storage", {{"used", 1536}, {"total", 1073741824}, {"percent", 89.6}}},
                {"system_backup", {{"configured", true}, {"last", "2024-03-04"}}},
                {"services",
                 {{"ntfy", true},
                  {"telegram", false},
                  {"restic", true},
                  {"public_url", "https://tavlo.example"},
                  {"secret_key", true}}},
                {"users", 4},
                {"tenants", 3},
                {"modules_off", Json::array({"inventar", "steuer"})}};
    }

    // Returns the first line with the caption, or nullptr. The pointer leads into the caller's
    // vector and must not outlive it.
    static const StatusLine* find(const std::vector<StatusLine>& lines,
                                  const std::string& caption) {
        for (const StatusLine& line : lines) {
            if (line.caption == caption)
                return &line;
        }
        return nullptr;
    }
};

// The member has to be the boolean true. The text "true", the number 1 and a server object without
// the member do not count, and neither does an answer that is no object.
TEST_F(ServerStatusLogic, OnlyATrueAdminMemberMakesAnAdministrator) {
    EXPECT_TRUE(administers({{"admin", true}, {"server", Json::object()}}));
    // Json(nullptr) needs its parentheses: with braces nlohmann would build an array holding null.
    for (const Json& status : {Json{{"admin", false}}, Json{{"admin", "true"}}, Json{{"admin", 1}},
                               Json{{"server", Json::object()}}, Json(nullptr), Json::array()}) {
        SCOPED_TRACE(status.dump());
        EXPECT_FALSE(administers(status));
    }
}

// Lines are compared by index, so their order is checked as well.
TEST_F(ServerStatusLogic, ServerCardLinesWithTheirSymbols) {
    const std::vector<StatusLine> lines = serverLines(server());
    // A stage's count is shown as waiting for the next step: 1 received is before OCR, 0 after OCR
    // is before recognition, 3 recognized are before filing. Storage prints 89.6 rounded as 90%
    // but keeps the bar at 0.896 and the mark Ok, because the unrounded value is still below 90.
    const std::vector<StatusLine> expected = {
        {"Worker ocr", "w1 · 5 min ago · 2.1", Mark::Ok},
        {"Worker recognition", "w2 · 3 h ago · 2.0", Mark::Bad},
        {"Queue", "2 in the scan inbox · 1 before OCR · 0 before recognition · 3 before filing",
         Mark::None},
        {"Storage (archive)", "1.5 KB of 1.0 GB · 90% used", Mark::Ok, 0.896},
        {"System backup", "last 2024-03-04", Mark::Ok},
        {"Services", "ntfy on · Telegram off · restic present · https://tavlo.example", Mark::None},
        {"Users / tenants", "4 / 3", Mark::None},
        {"Off globally", "inventar, steuer", Mark::None},
    };
    // Fatal, because the loop uses the same index for both vectors.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].caption, expected[i].caption) << i;
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
        EXPECT_EQ(lines[i].mark, expected[i].mark) << i;
        // Fatal as well, since both optionals are dereferenced below once one of them is known to
        // hold a value.
        ASSERT_EQ(lines[i].bar.has_value(), expected[i].bar.has_value()) << i;
        if (lines[i].bar) {
            EXPECT_NEAR(*lines[i].bar, *expected[i].bar, 1e-9);
        }
    }
}

// Each case changes one part of the full answer and looks at one line, found by its caption.
TEST_F(ServerStatusLogic, ServerCardEdgeCases) {
    // Storage turns Bad from 90 on, judged before rounding: 89.5 prints as 90% and is still Ok.
    // Without a percentage the line stays, with "?", no mark and a bar at 0, while without storage
    // the line is gone. The key line works the other way round and appears when the secret key is
    // missing.
    const struct {
        const char* name;
        std::function<void(Json&)> change;
        const char* caption;
        std::optional<StatusLine> expected;  // absent: no such line
    } cases[] = {
        {"no workers", [](Json& s) { s["workers"] = Json::array(); }, "Worker",
         StatusLine{"Worker", "not reporting (never run?)", Mark::Bad}},
        {"storage at 90", [](Json& s) { s["storage"]["percent"] = 90; }, "Storage (archive)",
         StatusLine{"Storage (archive)", "1.5 KB of 1.0 GB · 90% used", Mark::Bad, 0.9}},
        {"storage at 89.5 rounds up", [](Json& s) { s["storage"]["percent"] = 89.5; },
         "Storage (archive)",
         StatusLine{"Storage (archive)", "1.5 KB of 1.0 GB · 90% used", Mark::Ok, 0.895}},
        {"storage without percent", [](Json& s) { s["storage"].erase("percent"); },
         "Storage (archive)",
         StatusLine{"Storage (archive)", "1.5 KB of 1.0 GB · ?% used", Mark::None, 0.0}},
        {"no storage", [](Json& s) { s["storage"] = nullptr; }, "Storage (archive)", std::nullopt},
        {"backup configured, never run",
         [](Json& s) {
             // Being configured is not enough for an Ok mark; without a last run the line is Bad
             // and shows a dash.
             s["system_backup"] = {{"configured", true}, {"last", nullptr}};
         },
         "System backup", StatusLine{"System backup", "last –", Mark::Bad}},
        {"no backup target",
         [](Json& s) {
             // The whole object is replaced, so the date of the last backup goes too and the text
             // names the setting instead.
             s["system_backup"] = {{"configured", false}};
         },
         "System backup",
         StatusLine{"System backup", "no target set (TAVLO_SYSTEM_BACKUP_TARGET)", Mark::Bad}},
        {"services without public address", [](Json& s) { s["services"].erase("public_url"); },
         "Services", StatusLine{"Services", "ntfy on · Telegram off · restic present", Mark::None}},
        {"secret key missing", [](Json& s) { s["services"]["secret_key"] = false; }, "Key",
         StatusLine{"Key", "TAVLO_SECRET_KEY missing – no 2FA possible", Mark::Bad}},
        {"secret key set", [](Json&) {}, "Key", std::nullopt},
        {"no modules off", [](Json& s) { s["modules_off"] = Json::array(); }, "Off globally",
         std::nullopt},
        {"modules off null", [](Json& s) { s["modules_off"] = nullptr; }, "Off globally",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh answer for each case, so that changes do not add up.
        Json status = server();
        c.change(status);
        const std::vector<StatusLine> lines = serverLines(status);
        const StatusLine* line = find(lines, c.caption);
        // Checks presence first. Where no line is expected, the loop moves on below before
        // anything is dereferenced.
        ASSERT_EQ(line != nullptr, c.expected.has_value());
        if (!line)
            continue;
        EXPECT_EQ(line->text, c.expected->text);
        EXPECT_EQ(line->mark, c.expected->mark);
        ASSERT_EQ(line->bar.has_value(), c.expected->bar.has_value());
        if (line->bar) {
            EXPECT_NEAR(*line->bar, *c.expected->bar, 1e-9);
        }
    }
}

// base is a copy, so the shared starting objects stay as they are. update() overwrites the named
// top-level members and leaves the rest.
Json with(Json base, const Json& changes) {
    base.update(changes);
    return base;
}

// A backup can be requested when a target is set and no request is pending, even if the target is
// unreachable. The restore line and button appear when the tests are enabled, and the button works
// unless one is pending; a missing backup target does not block it.
TEST_F(ServerStatusLogic, TenantCardsAndTheirButtons) {
    // The good state from which the cases "backup pending" and "reachable but an error" are
    // derived by changing one member.
    const Json reachable = {{"target", true},
                            {"reachable", true},
                            {"last_ok", "2024-03-04T02:00:00"},
                            {"last_error", nullptr},
                            {"pending", false}};
    const Json restore = {
        {"enabled", true}, {"last", "2024-02-18"}, {"ok", true}, {"pending", false}};
    // The backup mark is Ok only when the target is reachable and there is no last error: "disk
    // full" makes it Bad although the target answers. A restore test that has not run yet reads
    // "none yet" and gets no mark, which keeps it apart from a failed one.
    const struct {
        const char* name;
        Json backup;
        Json restoreTest;
        std::string backupText;
        Mark backupMark;
        std::optional<std::string> restoreText;  // absent: no restore line
        Mark restoreMark;
        bool canBackUp;
        bool restoreShown;
        bool canRestore;
    } cases[] = {
        {"all well", reachable, restore, "target reachable · last ok 2024-03-04 02:00", Mark::Ok,
         "2024-02-18 passed", Mark::Ok, true, true, true},
        {"backup pending", with(reachable, {{"pending", true}}), restore,
         "target reachable · last ok 2024-03-04 02:00 · requested", Mark::Ok, "2024-02-18 passed",
         Mark::Ok, false, true, true},
        {"unreachable with error",
         {{"target", true},
          {"reachable", false},
          {"last_ok", "2024-02-28T02:00:00"},
          {"last_error", "refused"},
          {"pending", false}},
         {{"enabled", true}, {"last", "2024-02-18"}, {"ok", false}, {"pending", true}},
         "target NOT reachable · last ok 2024-02-28 02:00 · Error: refused",
         Mark::Bad,
         "2024-02-18 FAILED · requested",
         Mark::Bad,
         true,
         true,
         false},
        {"no target",
         {{"target", false}, {"pending", false}},
         {{"enabled", true}, {"last", nullptr}, {"ok", nullptr}, {"pending", false}},
         "no backup target set",
         Mark::Bad,
         "none yet",
         Mark::None,
         false,
         true,
         true},
        {"restore tests not set up",
         reachable,
         {{"enabled", false}},
         "target reachable · last ok 2024-03-04 02:00",
         Mark::Ok,
         std::nullopt,
         Mark::None,
         true,
         false,
         false},
        {"reachable but an error",
         with(reachable, {{"last_error", "disk full"}}),
         {{"enabled", false}},
         "target reachable · last ok 2024-03-04 02:00 · Error: disk full",
         Mark::Bad,
         std::nullopt,
         Mark::None,
         true,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the backup and restore_test objects differ between cases, so title and documents
        // line must come out the same each time.
        const Json tenant = {{"code", "haus"},     {"name", "Familie Muster"},
                             {"documents", 120},   {"review", 4},
                             {"backup", c.backup}, {"restore_test", c.restoreTest}};
        const ServerTenantCard card = serverTenantCard(tenant);
        EXPECT_EQ(card.code, "haus");
        EXPECT_EQ(card.title, "haus – Familie Muster");
        // Fatal, because the third line is read below when a restore text is expected.
        ASSERT_EQ(card.lines.size(), c.restoreText ? 3u : 2u);
        // Built without a mark, so the comparison also requires that the documents line keeps the
        // default one.
        EXPECT_EQ(card.lines[0], (StatusLine{"Documents", "120 · 4 on the review list"}));
        EXPECT_EQ(card.lines[1], (StatusLine{"Backup", c.backupText, c.backupMark}));
        if (c.restoreText) {
            EXPECT_EQ(card.lines[2], (StatusLine{"Restore test", *c.restoreText, c.restoreMark}));
        }
        EXPECT_EQ(card.canBackUp, c.canBackUp);
        EXPECT_EQ(card.restoreShown, c.restoreShown);
        EXPECT_EQ(card.canRestoreTest, c.canRestore);
    }
}

// A null server gives no server card at all, which is different from a card without lines. The
// tenant cards are built regardless.
TEST_F(ServerStatusLogic, AnswerWithoutServerHasTenantCardsOnly) {
    const Json status = {{"version", "2.4.1"},
                         {"now", "2024-03-05T13:07:00"},
                         {"server", nullptr},
                         {"tenants", Json::array({{{"code", "haus"}, {"name", "Haus"}},
                                                  {{"code", "firma"}, {"name", "Firma"}}})}};
    const ServerStatusView view = serverStatusView(status);
    // The time comes from the answer's own now, 13:07, and not from the fixed clock, which stands
    // at 12:00. The seconds are dropped.
    EXPECT_EQ(view.asOf, "Tavlo 2.4.1 · as of 2024-03-05 13:07");
    EXPECT_FALSE(view.server.has_value());
    ASSERT_EQ(view.tenants.size(), 2u);
    EXPECT_EQ(view.tenants[1].title, "firma – Firma");
    // A tenant without backup or restore-test objects: no target, no buttons.
    EXPECT_FALSE(view.tenants[0].canBackUp);
    // With no restore_test object the tests count as not enabled.
    EXPECT_FALSE(view.tenants[0].restoreShown);

    // A copy, because the unchanged status is needed again for the German check at the end.
    Json admin = status;
    admin["server"] = server();
    admin["tenants"] = Json::array();
    // A version sent as a number is shown as text and not dropped.
    admin["version"] = 3;
    const ServerStatusView full = serverStatusView(admin);
    EXPECT_EQ(full.asOf, "Tavlo 3 · as of 2024-03-05 13:07");
    ASSERT_TRUE(full.server.has_value());
    EXPECT_FALSE(full.server->empty());
    EXPECT_TRUE(full.tenants.empty());

    core::setLanguage("de");
    // The same answer gives the German wording and date order, since the language is read when the
    // view is built.
    EXPECT_EQ(serverStatusView(status).asOf, "Tavlo 2.4.1 · Stand 05.03.2024 13:07");
}

}  // namespace
}  // namespace tavlo::logic
