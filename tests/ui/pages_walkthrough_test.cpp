// The four pages in the signed-in window, through the root view: a user's
// round from the overview to search, upload and the server page, and answers
// that arrive after sign-out reaching no page (this program also runs under
// AddressSanitizer).

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <fstream>

#include "main.h"
#include "page_helpers.h"
#include "screen_fixture.h"
#include "ui/document/document.h"
#include "ui/signin/login.h"
#include "ui/foundation/message_bar.h"
#include "ui/overview/overview.h"
#include "ui/review/review.h"
#include "ui/search/search.h"
#include "ui/server/server.h"
#include "ui/frame/shell.h"
#include "ui/upload/upload.h"

namespace tavlo::ui {
namespace {

namespace fs = std::filesystem;

using testing::findButton;

class PagesWalkthroughTest : public testing::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        root = std::make_unique<app::TavloApp>(state());
        showAlone(*root, 1100, 760);
        std::string pattern = (fs::temp_directory_path() / "tavlo-walk-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        files = pattern;
    }
    void TearDown() override {
        closeWindow();
        root.reset();
        std::error_code ignored;
        fs::remove_all(files, ignored);
        ScreenTest::TearDown();
    }

    Shell* frame() { return dynamic_cast<Shell*>(root->home()); }
    template <typename P>
    P* page(PageKind kind) {
        return frame() ? dynamic_cast<P*>(frame()->page(kind)) : nullptr;
    }

    std::unique_ptr<app::TavloApp> root;
    fs::path files;
};

TEST_F(PagesWalkthroughTest, DemoChecksTheOverviewFindsADocumentUploadsAFolderAndBacksUp) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return frame() != nullptr; }));

    // The overview loaded with the frame.
    auto* overview = page<OverviewPage>(PageKind::Overview);
    ASSERT_NE(overview, nullptr);
    ASSERT_TRUE(waitFor([&] { return overview->loaded(); }));
    EXPECT_EQ(overview->tenantCards().get_children().size(), 3u);

    // Search finds a document and opens it.
    ASSERT_TRUE(press("<Control>3"));
    auto* search = page<SearchPage>(PageKind::Search);
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(waitFor([&] { return search->query().is_focus(); }));
    search->query().set_text("Stadtwerke");
    search->query().activate();
    ASSERT_TRUE(waitFor([&] { return !search->list().busy() && !search->hitRows().empty(); }));
    search->hitRows().front()->activate();
    Navigator* navigator = Navigator::of(*search);
    ASSERT_NE(navigator, nullptr);
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<DocumentPage*>(navigator->top()) != nullptr; }));
    EXPECT_TRUE(press("Escape"));
    ASSERT_TRUE(waitFor([&] { return navigator->depth() == 0; }));

    // A folder dropped on the window goes to the upload page and is sent.
    fs::create_directories(files / "scans");
    std::ofstream(files / "scans/a.pdf") << "%PDF-1.4 a";
    std::ofstream(files / "scans/b.pdf") << "%PDF-1.4 b";
    ASSERT_TRUE(platform().dropTargets->drop(static_cast<core::NativeWidget>(frame()->gobj()),
                                             {(files / "scans").string()}));
    auto* upload = page<UploadPage>(PageKind::Upload);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(frame()->visiblePage(), upload);
    ASSERT_TRUE(waitFor(
        [&] { return upload->jobs().size() == 2 && !upload->listing() && !upload->running(); }));
    for (const auto& [title, subtitle] : upload->shownJobs())
        EXPECT_EQ(subtitle, "accepted") << title;

    // The owner asks for a backup of haus.
    ASSERT_TRUE(press("<Control>6"));
    auto* serverPage = page<ServerPage>(PageKind::Server);
    ASSERT_NE(serverPage, nullptr);
    ASSERT_TRUE(waitFor([&] { return serverPage->loaded(); }));
    Gtk::Button* backup = findButton(*serverPage->cards().front(), "Back up now");
    ASSERT_NE(backup, nullptr);
    backup->clicked();
    ASSERT_TRUE(waitFor([&] {
        return root->messageBar().text() ==
               "Backup for haus requested – the worker does it shortly.";
    }));
    ASSERT_TRUE(waitFor([&] {
        Gtk::Button* again = findButton(*serverPage->cards().front(), "Back up now");
        return again && !again->get_sensitive();
    }));

    // The administrator reads the server's health on the fifth destination.
    state().signOut();
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<LoginScreen*>(root->home()) != nullptr; }));
    ASSERT_EQ(signIn("admin"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return frame() != nullptr; }));
    ASSERT_TRUE(press("<Control>5"));
    auto* adminPage = page<ServerPage>(PageKind::Server);
    ASSERT_NE(adminPage, nullptr);
    EXPECT_EQ(frame()->visiblePage(), adminPage);
    ASSERT_TRUE(waitFor([&] { return adminPage->loaded(); }));
    EXPECT_EQ(adminPage->cards().size(), 2u);
}

TEST_F(PagesWalkthroughTest, AnswersAfterSignOutReachNoPage) {
    // Sign-out because the session expired closes the client at once; the
    // user's own sign-out keeps it until its logout is answered. Either way
    // the late answers reach no page and no page sends anything more.
    for (const std::optional<std::string>& reason :
         {std::optional<std::string>("expired"), std::optional<std::string>()}) {
        SCOPED_TRACE(reason.value_or("by the user"));
        // Files sent into any tenant's inbox since the log was cleared.
        auto uploads = [&] {
            int count = 0;
            for (const auto& entry : log())
                count += entry.value("method", "") == "POST" &&
                         entry.value("path", "").ends_with("/inbox");
            return count;
        };
        ASSERT_EQ(signIn("demo"), std::nullopt);
        ASSERT_TRUE(waitFor([&] { return frame() != nullptr; }));
        auto* overview = page<OverviewPage>(PageKind::Overview);
        ASSERT_TRUE(waitFor([&] { return overview->loaded(); }));
        auto* serverPage = page<ServerPage>(PageKind::Server);
        ASSERT_TRUE(waitFor([&] { return serverPage->loaded(); }));
        // The review page's first form, with its tenant's choices, is there
        // too: its request is no late one of this test.
        auto* review = page<ReviewPage>(PageKind::Review);
        ASSERT_NE(review, nullptr);
        ASSERT_TRUE(waitFor([&] { return review->form() != nullptr; }));
        clearLog();
        // Every request from now on is answered late.
        server().hook("POST", "/__test__/faults", R"({"path": "/api/v1/", "prefix": true,
                                                      "delay_ms": 500})");
        overview->refresh();
        serverPage->refresh();
        auto* search = page<SearchPage>(PageKind::Search);
        search->query().set_text("Rechnung");
        search->search();
        fs::create_directories(files);
        std::ofstream(files / "late-1.pdf") << "%PDF-1.4 late";
        std::ofstream(files / "late-2.pdf") << "%PDF-1.4 later";
        page<UploadPage>(PageKind::Upload)
            ->add({(files / "late-1.pdf").string(), (files / "late-2.pdf").string()});
        ASSERT_TRUE(waitFor([&] { return uploads() == 1; }));
        // Every request made before the sign-out has reached the server, so
        // whatever arrives after it was sent after it.
        ASSERT_TRUE(waitForRequests("GET", "/api/v1/search"));
        ASSERT_TRUE(waitForRequests("GET", "/api/v1/overview", 2));  // the page and the poll
        ASSERT_TRUE(waitForRequests("GET", "/api/v1/invoices/open"));
        ASSERT_TRUE(waitForRequests("GET", "/api/v1/deadlines"));
        ASSERT_TRUE(waitForRequests("GET", "/api/v1/server/status"));
        const std::size_t sent = log().size();

        state().signOut(reason);
        ASSERT_TRUE(waitFor([&] { return dynamic_cast<LoginScreen*>(root->home()) != nullptr; }));
        // The late answers arrive, and nobody is there for them.
        idle(std::chrono::milliseconds(900));
        EXPECT_NE(dynamic_cast<LoginScreen*>(root->home()), nullptr);
        const nlohmann::json after = log();
        for (std::size_t i = sent; i < after.size(); ++i)
            EXPECT_EQ(after[i].value("path", ""), "/api/v1/auth/logout") << after[i].dump();
        EXPECT_EQ(uploads(), 1) << "the run went on after sign-out";
        server().hook("DELETE", "/__test__/faults");
    }
}

}  // namespace
}  // namespace tavlo::ui
