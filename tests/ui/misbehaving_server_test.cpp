// The app against a stand-in server that misbehaves while a page loads: the
// page shows the catalogue's message in the user's language instead of
// loading for ever or showing libcurl's words, the settings stay as they
// were, and the page loads as soon as the server behaves again.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include "screen_fixture.h"
#include "ui/overview/overview.h"

namespace tavlo::ui {
namespace {

// One way to misbehave and the text the page must show for it in each language. The name only
// labels a failed check.
struct Misbehaviour {
    const char* name;
    nlohmann::json fault;  // on the overview's request
    const char* english;
    const char* german;
};

class MisbehavingServerTest : public testing::ScreenTest {
  protected:
    void TearDown() override {
        // The window shows the page, so it closes before the page is destroyed.
        closeWindow();
        page.reset();
        ScreenTest::TearDown();
    }
    std::unique_ptr<OverviewPage> page;
};

TEST_F(MisbehavingServerTest, APageShowsTheMessageKeepsTheSettingsAndLoadsOnceTheServerBehaves) {
    const char* unreadable = "The server sent an answer the app cannot read.";
    const char* unlesbar = "Der Server hat eine Antwort geschickt, die die App nicht lesen kann.";
    // Seven faults run in two languages, which makes 14 rounds. Three of them, the cut JSON, the
    // wrong shape and the HTML, share one message, because to the user they are all an unreadable
    // answer.
    const Misbehaviour cases[] = {
        {"an endless answer",
         {{"endless", true}},
         "The server's answer is larger than 32.0 MB and was not accepted.",
         "Die Antwort des Servers ist größer als 32,0 MB und wurde nicht angenommen."},
        {"gzip that does not decode",
         {{"gzip_broken", true}},
         "The server's answer is damaged: it cannot be unpacked.",
         "Die Antwort des Servers ist beschädigt: Sie lässt sich nicht entpacken."},
        {"truncated JSON", {{"truncate", 20}}, unreadable, unlesbar},
        {"JSON of the wrong shape", {{"status", 200}, {"body", "[1,2]"}}, unreadable, unlesbar},
        {"a 200 with HTML",
         {{"status", 200}, {"body", "<html>Login</html>"}, {"content_type", "text/html"}},
         unreadable,
         unlesbar},
        {"a redirect loop",
         {{"redirect_loop", true}},
         "The server sends the app elsewhere (/api/v1/overview); please check the server "
         "address.",
         "Der Server leitet die App weiter (/api/v1/overview); bitte die Serveradresse prüfen."},
        {"a body cut off mid-transfer",
         {{"cut_after", 10}},
         "The connection broke off while the answer was being read.",
         "Die Verbindung brach ab, während die Antwort gelesen wurde."},
    };
    ASSERT_EQ(signIn("demo"), std::nullopt);
    page = std::make_unique<OverviewPage>(state());
    show(*page);
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
    // The page hands out its view as const, but the test has to press the retry button in it. The
    // reference is taken once and used in all rounds, across the change of language too.
    auto& indicator = const_cast<Loader&>(page->view()).indicator();
    for (const char* language : {"en", "de"}) {
        state().setLanguage(std::string(language));
        // Read after the language is set, so that this change belongs to the expected settings and
        // only the failed loads can make a difference.
        const nlohmann::json settings = configFile();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + language);
            nlohmann::json fault = c.fault;
            // The path goes into a copy, since the table is const and each case is used once per
            // language.
            fault["path"] = "/api/v1/overview";
            server().hook("POST", "/__test__/faults", fault.dump());
            page->refresh();
            // The round before ended with a loaded page, so a failure seen here comes from this
            // refresh.
            ASSERT_TRUE(waitFor([&] { return page->view().phase() == Loader::Phase::Failed; }));
            EXPECT_EQ(indicator.errorText(), std::string(language) == "de" ? c.german : c.english);
            EXPECT_EQ(configFile(), settings) << "the settings are not touched";
            // The fault has no limit on how often it applies, so it is taken away before the retry
            // is pressed.
            server().hook("DELETE", "/__test__/faults");
            ASSERT_NE(indicator.retryButton(), nullptr);
            indicator.retryButton()->clicked();
            ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
            // The demo user's three tenants are back, so the retry brought the data and not just a
            // changed phase.
            EXPECT_EQ(page->tenantCards().children().size(), 3u);
        }
    }
}

}  // namespace
}  // namespace tavlo::ui
