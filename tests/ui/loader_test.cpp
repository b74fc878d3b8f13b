// The one way screens load, under the test display against the stand-in
// server: the loading and error view, the newest of overlapping loads the
// only one shown, the content kept during a reload, texts that follow the
// language, and the spinner that shows a running reload in the header of
// each screen that loads.

#include "ui/foundation/loader.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api_exception.h"
#include "page_helpers.h"
#include "screen_fixture.h"
#include "ui/document/document.h"
#include "ui/foundation/theme_gtk.h"
#include "ui/frame/shell.h"
#include "ui/overview/overview.h"
#include "ui/review/review.h"
#include "ui/server/server.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {
namespace {

using testing::TestWindow;

class LoaderTest : public testing::ScreenTest {
  protected:
    void TearDown() override {
        closeWindow();
        ScreenTest::TearDown();
    }

    // Delays the next answer of the overview by `ms`, once.
    void delayOverview(int ms) {
        server().hook("POST", "/__test__/faults",
                      R"({"path": "/api/v1/overview", "delay_ms": )" + std::to_string(ms) +
                          R"(, "times": 1})");
    }

    // A loader over a label that shows which load's answer it got.
    struct Probe {
        Gtk::Label content;
        int fetches = 0;
        std::vector<int> answers;
        std::unique_ptr<Loader> loader;
    };

    std::unique_ptr<Probe> overviewProbe() {
        auto probe = std::make_unique<Probe>();
        Probe* p = probe.get();
        p->loader =
            std::make_unique<Loader>(state(), p->content, [this, p](const Loader::Load& load) {
                const int fetch = ++p->fetches;
                state().call(load.scope(), &core::TavloApi::overview,
                             [p, load, fetch](core::Result<core::Json> result) {
                                 if (!result.ok())
                                     return load.fail(result.error());
                                 p->answers.push_back(fetch);
                                 p->content.set_text("answer " + std::to_string(fetch));
                                 load.done();
                             });
            });
        return probe;
    }
};

TEST_F(LoaderTest, LoadingShowsSpinnerOrErrorWithOptionalRetry) {
    Loading running(state());
    EXPECT_FALSE(running.failed());
    EXPECT_EQ(running.retryButton(), nullptr);

    struct Case {
        const char* name;
        std::exception_ptr error;
        bool withRetry;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"server message with retry",
         std::make_exception_ptr(core::ApiException(503, "The server is busy.")), true,
         "The server is busy."},
        {"server message without retry",
         std::make_exception_ptr(core::ApiException(0, "Server not reachable.")), false,
         "Server not reachable."},
        {"other error", std::make_exception_ptr(std::runtime_error("disk full")), true,
         "disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int retries = 0;
        std::function<void()> retry;
        if (c.withRetry)
            retry = [&retries] { ++retries; };
        Loading view(state(), c.error, retry);
        EXPECT_TRUE(view.failed());
        EXPECT_EQ(view.errorText(), c.text);
        if (!c.withRetry) {
            EXPECT_EQ(view.retryButton(), nullptr);
            continue;
        }
        ASSERT_NE(view.retryButton(), nullptr);
        EXPECT_EQ(view.retryButton()->get_label(), "Try again");
        EXPECT_EQ(view.retryButton()->get_accessible()->get_name(), "Try again");
        EXPECT_TRUE(view.retryButton()->get_style_context()->has_class("outlined"));
        view.retryButton()->clicked();
        EXPECT_EQ(retries, 0) << "never inside the button's own click";
        EXPECT_TRUE(core::fakes::runUntil([&] { return retries == 1; }));
    }
}

// The usual retry throws the failed view away and loads again; the button
// must not be destroyed under its own click handler (the AddressSanitizer
// build of this test would see it).
TEST_F(LoaderTest, ARetryMayDestroyItsOwnView) {
    TestWindow window(400, 300);
    Gtk::Box page(Gtk::ORIENTATION_VERTICAL);
    int retries = 0;
    Loading* view = nullptr;
    view = loading(state(), std::make_exception_ptr(core::ApiException(503, "busy")), [&] {
        ++retries;
        page.remove(*view);  // the only reference: the view goes
        view = nullptr;
    });
    page.pack_start(*view);
    window.add(page);
    window.show_all();
    ASSERT_TRUE(window.waitDrawn());
    view->retryButton()->clicked();
    ASSERT_TRUE(core::fakes::runUntil([&] { return retries == 1; }));
    EXPECT_EQ(view, nullptr);
}

TEST_F(LoaderTest, KeepsTheContentDuringAReload) {
    Gtk::Label content("the list");
    std::optional<Loader::Load> running;
    int fetches = 0;
    int retries = 0;
    Loader view(
        state(), content,
        [&](const Loader::Load& load) {
            ++fetches;
            running = load;
        },
        [&] { ++retries; });
    EXPECT_EQ(view.phase(), Loader::Phase::Loading);
    EXPECT_FALSE(view.showsContent());
    EXPECT_EQ(fetches, 0) << "the screen starts the first load";

    view.load();
    ASSERT_TRUE(running);
    EXPECT_FALSE(view.showsContent());
    EXPECT_FALSE(view.indicator().failed());
    running->fail(std::make_exception_ptr(core::ApiException(0, "Server not reachable.")));
    EXPECT_EQ(view.phase(), Loader::Phase::Failed);
    EXPECT_FALSE(view.showsContent());
    EXPECT_EQ(view.indicator().errorText(), "Server not reachable.");
    ASSERT_NE(view.indicator().retryButton(), nullptr);
    EXPECT_TRUE(view.indicator().retryButton()->get_visible());
    view.indicator().retryButton()->clicked();
    EXPECT_TRUE(core::fakes::runUntil([&] { return retries == 1; }));

    view.load();
    EXPECT_FALSE(view.showsContent());
    EXPECT_FALSE(view.indicator().failed());
    running->done();
    EXPECT_TRUE(view.showsContent());

    // A reload: the list stays until its answer is there.
    view.load();
    EXPECT_EQ(view.phase(), Loader::Phase::Loading);
    EXPECT_TRUE(view.showsContent());
    // A failed reload replaces it with the error and the retry button.
    running->fail(std::make_exception_ptr(std::runtime_error("disk full")));
    EXPECT_FALSE(view.showsContent());
    EXPECT_EQ(view.indicator().errorText(), "disk full");
    view.load();
    running->done();
    EXPECT_TRUE(view.showsContent());
    EXPECT_EQ(fetches, 4);
}

TEST_F(LoaderTest, TheNewestOfThreeOverlappingReloadsIsTheOneShown) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    auto probe = overviewProbe();
    show(*probe->loader);
    probe->loader->load();
    ASSERT_TRUE(waitFor([&] { return probe->loader->phase() == Loader::Phase::Loaded; }));
    ASSERT_EQ(probe->answers, std::vector<int>{1});
    // The sign-in's poll of the overview too: no other request meets the faults.
    ASSERT_TRUE(waitForAnswers("GET", "/api/v1/overview"));

    // Three reloads, each asked before the one before has answered; the
    // older an answer, the later it comes. The newest waits at the server
    // until the test has looked at the screen meanwhile.
    clearLog();
    delayOverview(1200);
    delayOverview(600);
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/overview", "hold": true, "times": 1})");
    for (int i = 1; i <= 3; ++i) {
        probe->loader->load();
        // In this order at the server, so each meets its own delay.
        ASSERT_TRUE(waitForRequests("GET", "/api/v1/overview", i));
    }
    EXPECT_TRUE(probe->loader->running());
    EXPECT_TRUE(probe->loader->showsContent()) << "the first answer stays meanwhile";
    EXPECT_EQ(probe->content.get_text(), "answer 1");
    server().hook("DELETE", "/__test__/faults");
    ASSERT_TRUE(waitFor([&] { return probe->loader->phase() == Loader::Phase::Loaded; }));
    EXPECT_EQ(probe->content.get_text(), "answer 4");
    // Until the two older answers have come, had they been let through.
    ASSERT_TRUE(waitForAnswers("GET", "/api/v1/overview"));
    EXPECT_EQ(probe->answers, (std::vector<int>{1, 4}));
    EXPECT_EQ(probe->content.get_text(), "answer 4");
    EXPECT_EQ(probe->loader->phase(), Loader::Phase::Loaded);
}

TEST_F(LoaderTest, ItsTextsFollowTheLanguage) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    auto probe = overviewProbe();
    show(*probe->loader);
    // Loading: the spinner is named for a screen reader.
    delayOverview(400);
    probe->loader->load();
    Loading& indicator = probe->loader->indicator();
    EXPECT_EQ(indicator.spinner().get_accessible()->get_name(), "Loading…");
    state().setLanguage(std::string("de"));
    EXPECT_EQ(indicator.spinner().get_accessible()->get_name(), "Wird geladen …");
    ASSERT_TRUE(waitFor([&] { return !probe->loader->running(); }));

    // Failed: the retry button.
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/overview", "status": 503, "times": 1})");
    probe->loader->load();
    ASSERT_TRUE(waitFor([&] { return probe->loader->phase() == Loader::Phase::Failed; }));
    ASSERT_NE(indicator.retryButton(), nullptr);
    EXPECT_EQ(indicator.retryButton()->get_label(), "Erneut versuchen");
    state().setLanguage(std::string("en"));
    EXPECT_EQ(indicator.retryButton()->get_label(), "Try again");
    EXPECT_EQ(indicator.retryButton()->get_accessible()->get_name(), "Try again");
    EXPECT_EQ(indicator.spinner().get_accessible()->get_name(), "Loading…");
    state().setLanguage(std::string("de"));
    EXPECT_EQ(indicator.retryButton()->get_accessible()->get_name(), "Erneut versuchen");
    // The retry loads again and comes back with the content.
    indicator.retryButton()->clicked();
    ASSERT_TRUE(waitFor([&] { return probe->loader->phase() == Loader::Phase::Loaded; }));
    EXPECT_TRUE(probe->loader->showsContent());
}

// Every page that loads shows a running reload in its header at once: the
// refresh button's icon turns into a spinner when F5 is pressed, and back
// when the answer is there. The button stays where it was, so the focus on
// it stays too.
TEST_F(LoaderTest, TheRefreshButtonSpinsWhileAPageReloads) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Page>()> make;
        const char* path;
        std::function<bool(Page&)> loaded;
    };
    const std::vector<Case> cases = {
        {"overview", [this] { return std::make_unique<OverviewPage>(state()); }, "/api/v1/overview",
         [](Page& p) { return static_cast<OverviewPage&>(p).loaded(); }},
        {"review", [this] { return std::make_unique<ReviewPage>(state()); }, "/api/v1/review",
         [](Page& p) { return static_cast<ReviewPage&>(p).loaded(); }},
        {"server", [this] { return std::make_unique<ServerPage>(state()); },
         "/api/v1/server/status", [](Page& p) { return static_cast<ServerPage&>(p).loaded(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Page> page = c.make();
        RefreshButton* refresh = page->refreshButton();
        ASSERT_NE(refresh, nullptr);
        EXPECT_TRUE(refresh->spinning()) << "the first load runs";
        show(*page);
        ASSERT_TRUE(waitFor([&] { return c.loaded(*page); }));
        EXPECT_FALSE(refresh->spinning());
        const Gtk::Widget* icon = refresh->get_image();

        // The answer waits at the server until the test has looked: on a
        // busy machine the key's round trip can outlast any fixed delay.
        // Nothing else for the path may be out then (the sign-in's poll asks
        // for the overview too), or it would be the one held.
        ASSERT_TRUE(waitForAnswers("GET", c.path));
        server().hook("POST", "/__test__/faults",
                      std::string(R"({"path": ")") + c.path + R"(", "hold": true})");
        ASSERT_TRUE(press("F5"));
        EXPECT_TRUE(refresh->spinning()) << "at once, before any answer";
        EXPECT_TRUE(refresh->get_visible());
        ASSERT_TRUE(window().waitDrawn());
        EXPECT_TRUE(refresh->spinning()) << "still, drawn";
        server().hook("DELETE", "/__test__/faults");
        ASSERT_TRUE(waitFor([&] { return c.loaded(*page); }));
        EXPECT_FALSE(refresh->spinning());
        EXPECT_EQ(refresh->get_image(), icon);
        closeWindow();
    }
}

// The document page has no refresh button (F5 and confirmed edits reload
// it): a spinner in its app bar shows the reload, while the document shown
// stays.
TEST_F(LoaderTest, TheDocumentPageShowsItsReloadInTheAppBar) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    auto page = std::make_unique<DocumentPage>(state(), "1118");
    show(*page);
    ASSERT_TRUE(waitFor([&] { return page->view().phase() == Loader::Phase::Loaded; }));
    auto spinners = [&] {
        int spinning = 0;
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
            if (auto* spinner = dynamic_cast<LoadSpinner*>(&widget); spinner && spinner->spinning())
                ++spinning;
            if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
                for (Gtk::Widget* child : container->get_children())
                    walk(*child);
        };
        walk(*page);
        return spinning;
    };
    EXPECT_EQ(spinners(), 0);
    server().hook("POST", "/__test__/faults",
                  R"({"path": "/api/v1/documents/1118", "delay_ms": 500, "times": 1})");
    page->load();  // what F5 and a confirmed edit run
    EXPECT_EQ(spinners(), 1) << "at once";
    EXPECT_TRUE(page->view().showsContent());
    ASSERT_TRUE(waitFor([&] { return page->view().phase() == Loader::Phase::Loaded; }));
    EXPECT_EQ(spinners(), 0);
    closeWindow();
}

// Pictures of a reload under way, in the frame as a user sees it: the
// overview's refresh button spinning (wide: in the page's header; narrow: at
// the header's right edge), and the document page's app bar.
TEST_F(LoaderTest, Screenshots) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    using testing::Shot;
    for (const Shot& shot : {Shot{"reload-wide.png", 1366, "en", Brightness::Light},
                             Shot{"reload-wide-de-dark.png", 1366, "de", Brightness::Dark},
                             Shot{"reload-narrow.png", 360, "en", Brightness::Light},
                             Shot{"reload-narrow-de-dark.png", 360, "de", Brightness::Dark}}) {
        SCOPED_TRACE(shot.file);
        state().setLanguage(std::string(shot.language));
        ThemeProvider theme;
        theme.apply(shot.brightness);
        const int height = shot.width > 700 ? 768 : 720;
        auto shell = std::make_unique<Shell>(state());
        showAlone(*shell, shot.width, height);
        auto* overview = dynamic_cast<OverviewPage*>(shell->page(PageKind::Overview));
        ASSERT_NE(overview, nullptr);
        ASSERT_TRUE(waitFor([&] { return overview->loaded(); }));
        delayOverview(5000);
        overview->refresh();
        ASSERT_TRUE(overview->refreshButton()->spinning());
        ASSERT_TRUE(window().waitDrawn());
        EXPECT_FALSE(screenshot(shot.file).empty());

        shell->navigator().push(std::make_unique<DocumentPage>(state(), "1118"));
        auto* document = dynamic_cast<DocumentPage*>(shell->navigator().top());
        ASSERT_TRUE(waitFor([&] { return document->view().phase() == Loader::Phase::Loaded; }));
        server().hook("POST", "/__test__/faults",
                      R"({"path": "/api/v1/documents/1118", "delay_ms": 5000, "times": 1})");
        document->load();
        ASSERT_TRUE(window().waitDrawn());
        EXPECT_FALSE(screenshot(std::string("document-") + shot.file).empty());
        closeWindow();
        shell.reset();
        server().hook("DELETE", "/__test__/faults");
    }
}

}  // namespace
}  // namespace tavlo::ui
