// The server page against the stand-in server: what an administrator and an
// owner see, backups and restore tests requested with their confirmation and
// the pending state after the refresh, failures in the message bar, refreshes
// that replace a pending one, the web-interface card, and pictures.

#include "ui/server/server.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/i18n.h"
#include "page_helpers.h"
#include "screen_fixture.h"
#include "ui/foundation/message_bar.h"
#include "ui/foundation/theme_gtk.h"
#include "ui/foundation/timings.h"

namespace tavlo::ui {
namespace {

using testing::anyHolds;
using testing::findButton;
using testing::labelTexts;

// These tests sign in by themselves, because the user decides which cards the page shows. Most
// then call open(), which places the page above a message bar and waits for the first load, while
// two build the page without a window to watch the loading itself. A button's request is followed
// from the server's log through the bar's message to the status reload. After a reload the cards
// are fetched again before they are checked.
class ServerTest : public testing::ScreenTest {
  protected:
    void TearDown() override {
        // Many tests have already called closeAll() by now; the second run finds null pointers and
        // does nothing to them.
        closeAll();
        ScreenTest::TearDown();
    }

    // The page above a message bar, as the window shows it.
    void open(int width = 1000) {
        page = std::make_unique<ServerPage>(state());
        holder = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        holder->pack_start(*page, true, true);
        // The managed bar belongs to the box, so the plain pointer is valid only as long as holder
        // lives.
        bar = Gtk::manage(new MessageBar());
        holder->pack_end(*bar, false, false);
        show(*holder, width, 800);
        // A failed ASSERT leaves only open(); the test that called it carries on and is marked as
        // failed.
        ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
        ASSERT_TRUE(window().waitDrawn());
    }

    void closeAll() {
        closeWindow();
        // The page has its own unique_ptr, so it leaves the box before the box is destroyed. Tests
        // that build the page without open() have no holder, hence the check.
        if (holder && page)
            holder->remove(*page);
        holder.reset();
        page.reset();
        bar = nullptr;
    }

    std::unique_ptr<ServerPage> page;
    std::unique_ptr<Gtk::Box> holder;
    MessageBar* bar = nullptr;
};

TEST_F(ServerTest, AnAdministratorSeesTheServerCardAndNoTenants) {
    ASSERT_EQ(signIn("admin"), std::nullopt);
    open();
    // rfind() with position 0 tests for a prefix; the time that follows differs from run to run.
    EXPECT_EQ(page->asOfLine().get_text().rfind("Tavlo 3.8.2 · as of ", 0), 0u)
        << page->asOfLine().get_text();
    const std::vector<Card*> cards = page->cards();
    ASSERT_EQ(cards.size(), 2u) << "the server's card and the web-interface card";
    const std::vector<std::string> health = labelTexts(*cards[0]);
    EXPECT_EQ(health[0], "Server");
    EXPECT_TRUE(anyHolds(health, "Storage (archive)"));
    EXPECT_TRUE(anyHolds(health, "· 90% used"));
    EXPECT_TRUE(anyHolds(health, "Worker ocr"));
    const std::vector<std::string> web = labelTexts(*cards[1]);
    EXPECT_TRUE(anyHolds(web, "Users, modules, restore, rules"));
    page->openWebButton().clicked();
    // A reference, so that the wait below sees the entry added after the click.
    auto& opened = platform().urlLauncher->opened;
    ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], server().url() + "/einstellungen/mandanten");
    closeAll();
}

TEST_F(ServerTest, AnOwnerRequestsABackupAndSeesItPending) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    open();
    std::vector<Card*> cards = page->cards();
    ASSERT_EQ(cards.size(), 2u) << "haus, and the web-interface card; no server card";
    EXPECT_EQ(labelTexts(*cards[0])[0], "haus – Haushalt Demo");
    Gtk::Button* now = findButton(*cards[0], "Back up now");
    ASSERT_NE(now, nullptr);
    ASSERT_TRUE(now->get_sensitive());
    // Emptied here so that entry 0 of the log is the backup request itself.
    clearLog();
    now->clicked();
    ASSERT_TRUE(waitFor([&] { return !bar->text().empty(); }));
    EXPECT_EQ(bar->text(), "Backup for haus requested – the worker does it shortly.");
    EXPECT_FALSE(bar->showsError());
    // The page was already loaded once, so loaded() alone could be true before the reload starts;
    // its request is awaited first.
    ASSERT_TRUE(waitForRequests("GET", "/api/v1/server/status", 1));
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
    const auto entries = log();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0]["path"], "/api/v1/tenants/haus/backup");
    // Comparing parsed JSON keeps spacing out of the check; the inner pair becomes an object with
    // one key.
    EXPECT_EQ(nlohmann::json::parse(entries[0]["body"].get<std::string>()),
              nlohmann::json({{"archive", false}}));

    cards = page->cards();
    EXPECT_TRUE(anyHolds(labelTexts(*cards[0]), " · requested"));
    // One pending backup disables both backup buttons, whichever of them asked for it.
    EXPECT_FALSE(findButton(*cards[0], "Back up now")->get_sensitive());
    EXPECT_FALSE(findButton(*cards[0], "With full archive")->get_sensitive());
    Gtk::Button* restore = findButton(*cards[0], "Restore test now");
    ASSERT_NE(restore, nullptr);
    EXPECT_TRUE(restore->get_sensitive()) << "only the backup is pending";

    clearLog();
    restore->clicked();
    // The bar may still hold the backup's message, so waiting for any text could end too early;
    // the exact text is awaited.
    ASSERT_TRUE(waitFor([&] { return bar->text() == "Restore test for haus requested."; }));
    ASSERT_TRUE(waitForRequests("GET", "/api/v1/server/status", 1));
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
    EXPECT_EQ(log()[0]["body"], "{}");
    EXPECT_FALSE(findButton(*page->cards()[0], "Restore test now")->get_sensitive());
    closeAll();
}

TEST_F(ServerTest, TheFullArchiveButtonAsksForTheArchive) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    open();
    clearLog();
    findButton(*page->cards()[0], "With full archive")->clicked();
    ASSERT_TRUE(waitForRequests("POST", "/api/v1/tenants/haus/backup", 1));
    // The endpoint is the same as for the plain backup; only the flag in the body differs.
    EXPECT_EQ(nlohmann::json::parse(log()[0]["body"].get<std::string>()),
              nlohmann::json({{"archive", true}}));
    closeAll();
}

TEST_F(ServerTest, AFailedRequestShowsTheErrorAndKeepsThePage) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    open();
    // The body is JSON inside JSON, hence the escaped quotes. Its detail text is what the bar must
    // show.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/tenants/haus/backup", "status": 409,
                      "body": "{\"detail\": \"Tenant haus has no backup target.\"}",
                      "content_type": "application/json"})");
    clearLog();
    findButton(*page->cards()[0], "Back up now")->clicked();
    ASSERT_TRUE(waitFor([&] { return !bar->text().empty(); }));
    EXPECT_EQ(bar->text(), "Tenant haus has no backup target.");
    EXPECT_TRUE(bar->showsError());
    // A request that should not come cannot be waited for, so the page gets 200 ms in which a
    // reload would show up in the log.
    idle(std::chrono::milliseconds(200));
    EXPECT_EQ(countRequests("GET", "/api/v1/server/status"), 0) << "no reload after a failure";
    EXPECT_TRUE(findButton(*page->cards()[0], "Back up now")->get_sensitive());
    closeAll();
}

TEST_F(ServerTest, ARefreshReplacesAPendingOne) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    // The first answer is slow and says something else; it must never show.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/server/status", "status": 200, "delay_ms": 800,
                      "times": 1, "content_type": "application/json",
                      "body": "{\"version\": \"stale\", \"now\": null, \"server\": null, \"tenants\": []}"})");
    clearLog();
    // Building the page already starts the first load, with no window and no call to refresh().
    page = std::make_unique<ServerPage>(state());
    // The slow one has reached the server before the second is asked for.
    ASSERT_TRUE(waitForRequests("GET", "/api/v1/server/status", 1));
    page->refresh();
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
    EXPECT_EQ(page->asOfLine().get_text().rfind("Tavlo 3.8.2", 0), 0u);
    // 1200 ms outlast the 800 ms delay, so the slow answer has had time to arrive before the line
    // is checked again.
    idle(std::chrono::milliseconds(1200));
    EXPECT_EQ(page->asOfLine().get_text().rfind("Tavlo 3.8.2", 0), 0u)
        << page->asOfLine().get_text();
    // The slow answer has no server and no tenants, so two cards also show that the second answer
    // stands.
    EXPECT_EQ(page->cards().size(), 2u);
}

TEST_F(ServerTest, AFailedLoadOffersRetry) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/server/status", "status": 500, "times": 1})");
    page = std::make_unique<ServerPage>(state());
    ASSERT_TRUE(waitFor([&] { return page->view().phase() == Loader::Phase::Failed; }));
    // view() gives a const Loader, but the test needs the indicator's button to click it.
    auto& indicator = const_cast<Loader&>(page->view()).indicator();
    ASSERT_NE(indicator.retryButton(), nullptr);
    // The fault covered one request, so the load started by this click succeeds.
    indicator.retryButton()->clicked();
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
}

TEST_F(ServerTest, Screenshots) {
    auto settings = Gtk::Settings::get_default();
    settings->property_gtk_enable_animations() = false;
    // A minute keeps the message on screen until the picture is taken.
    timings().messageBar = std::chrono::milliseconds(60000);
    struct Shot {
        const char* file;
        const char* user;
        int width;
        const char* language;
        Brightness brightness;
    };
    for (const Shot& shot :
         {Shot{"server-wide.png", "admin", 1000, "en", Brightness::Light},
          Shot{"server-compact.png", "demo", 600, "en", Brightness::Light},
          Shot{"server-wide-de.png", "demo", 1000, "de", Brightness::Light},
          Shot{"server-compact-de-dark.png", "admin", 600, "de", Brightness::Dark}}) {
        SCOPED_TRACE(shot.file);
        ASSERT_EQ(signIn(shot.user), std::nullopt);
        state().setLanguage(shot.language);
        ThemeProvider theme;
        theme.apply(shot.brightness);
        open(shot.width);
        // Only demo's first card has the backup button; for admin that place holds the server's
        // card.
        if (std::string(shot.user) == "demo") {
            // The label is looked up in the current language, since two of the rounds run in
            // German.
            Gtk::Button* now = findButton(*page->cards()[0], core::t("server.backup_now"));
            ASSERT_NE(now, nullptr);
            now->clicked();
            ASSERT_TRUE(waitFor([&] { return !bar->text().empty(); }));
            ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
        }
        ASSERT_TRUE(window().waitDrawn());
        EXPECT_FALSE(screenshot(shot.file).empty());
        closeAll();
        // A demo round leaves a backup pending, which disables the button that the next demo round
        // has to click, so the server is reset between rounds.
        server().hook("POST", "/__test__/reset");
    }
}

}  // namespace
}  // namespace tavlo::ui
