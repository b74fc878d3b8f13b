// The frame under the test display: destinations by role, the review badge,
// navigation, the live switch between wide and compact layouts, dropped files
// and retranslation. The session is made up: the frame only reads roles,
// counts and the selected page from the state.

#include "ui/frame/shell.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

#include "core/api_exception.h"
#include "core/i18n.h"
#include "screen_fixture.h"
#include "signal_count.h"
#include "ui/foundation/theme_gtk.h"
#include "ui/signin/settings.h"
#include "ui/upload/upload.h"

namespace tavlo::ui {
namespace {

using testing::TestWindow;

class ShellTest : public testing::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Leaving the base SetUp() by a skip or a fatal failure does not end this one, so it has
        // to look for itself before it uses the state.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Owner, editor and reader together give the full set of six destinations, so the indexes
        // in the tests run from 0 (Overview) to 5 (Server).
        fakeSession("demo", {{"haus", "owner"}, {"firma", "editor"}, {"verein", "reader"}});
    }

    // The frame in a window of the given width, drawn.
    void showInWindow(int width) {
        // Without this reset the new frame would be built before the assignment destroys the old
        // one, and two frames would exist on the same state for a moment.
        shell.reset();
        shell = std::make_unique<Shell>(state());
        showAlone(*shell, width, 640);
        // The layout changes below a width of 700, so 1000 must give the wide one and 600 the
        // compact one. The switch may need turns of the main loop, hence the wait.
        ASSERT_TRUE(waitFor([&] { return shell->compactLayout() == (width < 700); }));
    }

    void resize(int width) {
        // Three steps in order: the window gets its size, the frame picks the layout for it, and
        // the result is drawn. Checks after this call see the finished layout.
        ASSERT_TRUE(window().resizeTo(width, 640));
        ASSERT_TRUE(waitFor([&] { return shell->compactLayout() == (width < 700); }));
        ASSERT_TRUE(window().waitDrawn());
    }

    void TearDown() override {
        // The window holds the frame, so it closes before the frame is destroyed. The base fixture
        // comes last because the frame was built on its state.
        closeWindow();
        shell.reset();
        ScreenTest::TearDown();
    }

    std::unique_ptr<Shell> shell;
};

TEST_F(ShellTest, DestinationsFollowTheSessionsRoles) {
    using enum PageKind;
    // In these cases Stick appears only with an owner role, and Server with an owner role or for
    // the administrator. A reader, an editor and the unknown role "boss" add nothing to the four
    // common destinations.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> tenants;
        bool admin;
        std::vector<PageKind> expected;
    };
    const std::vector<Case> cases = {
        {"owner of one tenant",
         {{"haus", "owner"}, {"firma", "editor"}, {"verein", "reader"}},
         false,
         {Overview, Review, Search, Upload, Stick, Server}},
        {"reader only", {{"verein", "reader"}}, false, {Overview, Review, Search, Upload}},
        {"administrator without tenant", {}, true, {Overview, Review, Search, Upload, Server}},
        {"editor and unknown role",
         {{"firma", "editor"}, {"x", "boss"}},
         false,
         {Overview, Review, Search, Upload}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().session = testing::session("someone", c.tenants);
        state().admin = c.admin;
        // The round before left its selection at the end of the list; each frame starts from the
        // first page.
        state().page = 0;
        Shell frame(state());
        EXPECT_EQ(frame.destinations(), c.expected);
        for (PageKind kind : {Overview, Review, Search, Upload, Stick, Server}) {
            const bool shown =
                std::find(c.expected.begin(), c.expected.end(), kind) != c.expected.end();
            // A destination that is not offered has no page at all: page() returns null instead of
            // a hidden widget.
            EXPECT_EQ(frame.page(kind) != nullptr, shown);
        }
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const std::string label =
                core::t(findDestination(appDestinations(), c.expected[i])->titleKey);
            EXPECT_EQ(frame.railLabel(static_cast<int>(i)), label);
            // This frame is in no window, so get_visible() is used, which reads the item's own
            // flag. is_visible() would also ask the parents.
            EXPECT_TRUE(frame.railItem(static_cast<int>(i)).get_visible());
            EXPECT_EQ(frame.railItem(static_cast<int>(i)).get_accessible()->get_name(), label);
        }
        // The last destination is reachable by its index; past the end the
        // selection stays on the last one.
        const int last = static_cast<int>(c.expected.size()) - 1;
        // For the owner's six destinations last is 5: goTo(5) shows Server, and goTo(8) must leave
        // the selection at 5. For the reader's four the calls are goTo(3) and goTo(6).
        state().goTo(last);
        EXPECT_EQ(frame.visiblePage(), frame.page(c.expected.back()));
        state().goTo(last + 3);
        EXPECT_EQ(frame.selectedIndex(), last);
        EXPECT_EQ(frame.visiblePage(), frame.page(c.expected.back()));
        EXPECT_TRUE(frame.railItem(last).get_active());
    }
    // In the administrator's frame the server page sits at index 4.
    state().session = testing::session("admin", {});
    state().admin = true;
    // Without Stick the server page moves from index 5 to 4. The page is set before the frame
    // exists, so this also checks that a new frame takes its first selection from the state.
    state().page = 4;
    Shell admin(state());
    EXPECT_EQ(admin.visiblePage(), admin.page(PageKind::Server));
}

TEST_F(ShellTest, RoleChangeKeepsThePagesThatStay) {
    state().session = testing::session("demo", {{"verein", "reader"}});
    Shell frame(state());
    ASSERT_EQ(frame.destinations().size(), 4u);
    // The pointer is kept to compare identity later: a page that stays must be the same widget,
    // since a rebuilt one would lose what the user had typed or scrolled to.
    Gtk::Widget* search = frame.page(PageKind::Search);

    state().session = testing::session("demo", {{"verein", "reader"}, {"haus", "owner"}});
    state().changed.emit();
    EXPECT_EQ(frame.destinations().size(), 6u);
    EXPECT_EQ(frame.page(PageKind::Search), search);
    EXPECT_NE(frame.page(PageKind::Stick), nullptr);

    state().session = testing::session("demo", {{"verein", "reader"}});
    state().admin = true;
    // The session and the administrator flag changed without an emit, so goTo() has to bring the
    // frame up to date. Five destinations remain, so index 5 is past the end and falls back to 4,
    // the server page.
    state().goTo(5);
    ASSERT_EQ(frame.destinations().size(), 5u);
    EXPECT_EQ(frame.page(PageKind::Stick), nullptr);
    EXPECT_EQ(frame.page(PageKind::Search), search);
    EXPECT_EQ(frame.visiblePage(), frame.page(PageKind::Server));
}

TEST_F(ShellTest, ReviewBadgeShowsTheCountAndFollowsChanges) {
    Shell frame(state());
    EXPECT_EQ(frame.railBadge(), std::nullopt);
    EXPECT_EQ(frame.bottomBadge(), std::nullopt);

    // The order matters: the badge grows to two digits, disappears at 0 and has to come back at 1.
    for (int count : {3, 12, 0, 1}) {
        SCOPED_TRACE(count);
        state().reviewCount = count;
        state().changed.emit();
        const std::optional<std::string> expected =
            count > 0 ? std::optional(std::to_string(count)) : std::nullopt;
        EXPECT_EQ(frame.railBadge(), expected);
        EXPECT_EQ(frame.bottomBadge(), expected);
        // The count never becomes part of the destination's name.
        EXPECT_EQ(frame.railItem(1).get_accessible()->get_name(), "Review");
    }
}

TEST_F(ShellTest, ChoosingADestinationSelectsItsPage) {
    showInWindow(1000);
    shell->railItem(2).clicked();
    EXPECT_EQ(state().page, 2);
    EXPECT_EQ(shell->visiblePage(), shell->page(PageKind::Search));
    // The bottom bar is hidden in the wide layout but must follow anyway, so that it is right as
    // soon as the window turns narrow.
    EXPECT_TRUE(shell->bottomItem(2).get_active());

    // A page chosen elsewhere (the state's goTo) moves both navigations.
    state().goTo(5);
    EXPECT_EQ(shell->visiblePage(), shell->page(PageKind::Server));
    EXPECT_TRUE(shell->railItem(5).get_active());
    EXPECT_TRUE(shell->bottomItem(5).get_active());
    EXPECT_FALSE(shell->railItem(2).get_active());

    resize(600);
    shell->bottomItem(1).clicked();
    EXPECT_EQ(state().page, 1);
    EXPECT_EQ(shell->visiblePage(), shell->page(PageKind::Review));
    EXPECT_EQ(shell->topBarTitle(), "Review");
}

TEST_F(ShellTest, SwitchingBetweenShownDestinationsDecodesNoImage) {
    // With the app's theme: its rules decide which images a style needs.
    ThemeProvider theme;
    theme.apply(Brightness::Light);
    showInWindow(1000);
    const int count = static_cast<int>(state().shownDestinations().size());
    // The first pass draws each page once, so that images which are loaded on first use are
    // already there when counting begins.
    for (int i = 0; i < count; ++i) {
        state().goTo(i);
        ASSERT_TRUE(window().waitDrawn());
    }

    // Everything was shown once; a switch only changes which item is
    // selected. The selected and the unselected item need no new image.
    const tavlo::testing::SignalCount decoded(GDK_TYPE_PIXBUF_LOADER, "closed");
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < count; ++i) {
            // With six destinations a round visits 1, 2, 3, 4, 5, 0. The first pass ended on 5 and
            // each round ends on 0, so every step really changes the selection. Drawing after each
            // step keeps GTK from merging several changes into one redraw.
            state().goTo((i + 1) % count);
            ASSERT_TRUE(window().waitDrawn());
        }
    }
    EXPECT_EQ(decoded.count(), 0);
}

TEST_F(ShellTest, CompactSwitchKeepsTheSelectedPageAndTypedText) {
    showInWindow(1000);
    auto* searchPage = dynamic_cast<Gtk::Box*>(shell->page(PageKind::Search));
    ASSERT_NE(searchPage, nullptr);
    // The entry stands for anything a user has typed. It belongs to this test and not to the page,
    // so it is taken out again at the end.
    Gtk::Entry typed;
    searchPage->pack_start(typed, false, false);
    typed.show();
    typed.set_text("Stromrechnung 2024");
    state().goTo(2);
    ASSERT_TRUE(window().waitDrawn());
    EXPECT_FALSE(shell->compactLayout());
    // Both navigations exist in both layouts. is_visible() also looks at the parents, so it tells
    // which of the two is really shown.
    EXPECT_TRUE(shell->railItem(2).is_visible());
    EXPECT_FALSE(shell->bottomItem(2).is_visible());

    resize(600);
    EXPECT_TRUE(shell->compactLayout());
    EXPECT_EQ(shell->visiblePage(), searchPage);
    EXPECT_EQ(typed.get_text(), "Stromrechnung 2024");
    EXPECT_FALSE(shell->railItem(2).is_visible());
    EXPECT_TRUE(shell->bottomItem(2).is_visible());
    EXPECT_TRUE(shell->bottomItem(2).get_active());
    EXPECT_EQ(shell->topBarTitle(), "Search");
    EXPECT_TRUE(shell->settingsButton().is_visible());
    EXPECT_EQ(state().page, 2);

    resize(1000);
    EXPECT_FALSE(shell->compactLayout());
    EXPECT_EQ(shell->visiblePage(), searchPage);
    EXPECT_EQ(typed.get_text(), "Stromrechnung 2024");
    EXPECT_TRUE(shell->railItem(2).is_visible());
    EXPECT_TRUE(shell->railItem(2).get_active());
    EXPECT_TRUE(shell->settingsButton().is_visible());
    searchPage->remove(typed);
}

TEST_F(ShellTest, DroppedFilesSelectTheUploadPageInTheWideLayoutOnly) {
    auto& drops = *platform().dropTargets;
    showInWindow(1000);
    // The fake finds a drop target by its native widget, here the frame's own and not the upload
    // page's.
    auto* target = static_cast<core::NativeWidget>(shell->gobj());
    // The upload page's drop zone is a target of its own, in either layout.
    const std::size_t zone = 1;
    ASSERT_EQ(drops.attached(), zone + 1);

    ASSERT_TRUE(drops.enter(target));
    // The frame learns of the drag in a later turn of the loop, so the test waits for the flag
    // instead of reading it directly.
    ASSERT_TRUE(core::fakes::runUntil([&] { return shell->dragging(); }));
    EXPECT_TRUE(shell->dropText().is_visible());
    EXPECT_EQ(shell->dropText().get_text(), "Release to upload");
    ASSERT_TRUE(drops.leave(target));
    ASSERT_TRUE(core::fakes::runUntil([&] { return !shell->dragging(); }));
    EXPECT_FALSE(shell->dropText().is_visible());
    EXPECT_EQ(state().page, 0);

    // Only empty paths: nothing to upload, nothing changes.
    ASSERT_TRUE(drops.enter(target));
    ASSERT_TRUE(drops.drop(target, {""}));
    ASSERT_TRUE(core::fakes::runUntil([&] { return !shell->dragging(); }));
    // Nothing is expected to happen, so there is no condition to wait for. Pending work runs
    // first; otherwise a late page switch would be missed.
    TestWindow::settle();
    EXPECT_EQ(state().page, 0);
    EXPECT_TRUE(state().dropped.empty());

    ASSERT_TRUE(drops.enter(target));
    ASSERT_TRUE(drops.drop(target, {"/home/u/a.pdf", "", "/home/u/scans"}));
    ASSERT_TRUE(core::fakes::runUntil([&] { return state().page == 3; }));
    // The upload page takes the paths at once, without the empty one.
    auto* upload = dynamic_cast<UploadPage*>(shell->page(PageKind::Upload));
    ASSERT_NE(upload, nullptr);
    // The dropped list in the state is only a handover: the frame fills it and the upload page
    // empties it. Of the three paths the empty one is left out, so two jobs follow in the order of
    // the drop.
    EXPECT_TRUE(state().dropped.empty());
    ASSERT_TRUE(core::fakes::runUntil([&] { return upload->jobs().size() == 2; }));
    std::vector<std::string> taken;
    for (const auto& [id, job] : upload->jobs().all())
        taken.push_back(job.path);
    EXPECT_EQ(taken, (std::vector<std::string>{"/home/u/a.pdf", "/home/u/scans"}));
    EXPECT_EQ(shell->visiblePage(), shell->page(PageKind::Upload));
    EXPECT_TRUE(shell->railItem(3).get_active());
    EXPECT_FALSE(shell->dragging());

    // A drag that is under way when the window turns narrow is forgotten, and
    // the narrow window takes no drops.
    state().goTo(0);
    ASSERT_TRUE(drops.enter(target));
    ASSERT_TRUE(core::fakes::runUntil([&] { return shell->dragging(); }));
    resize(600);
    EXPECT_FALSE(shell->dragging());
    // The compact layout takes the frame's own target away, so the number falls from 2 to 1 and
    // the fake refuses the drop below. Going wide again must attach it exactly once.
    EXPECT_EQ(drops.attached(), zone);
    EXPECT_FALSE(drops.drop(target, {"/home/u/b.pdf"}));
    TestWindow::settle();
    EXPECT_EQ(state().page, 0);

    resize(1000);
    EXPECT_EQ(drops.attached(), zone + 1);
    // Destroying the frame must remove its own target and the upload page's. TearDown() then
    // resets an empty pointer, which does nothing.
    shell.reset();
    EXPECT_EQ(drops.attached(), 0u);
}

TEST_F(ShellTest, LanguageChangeRetranslatesInPlace) {
    showInWindow(1000);
    // Kept to show that a language change sets new texts on the existing page instead of building
    // another one.
    Gtk::Widget* overview = shell->page(PageKind::Overview);
    auto* header = dynamic_cast<Page*>(overview);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->header().title(), "Overview");

    state().setLanguage("de");
    ASSERT_EQ(core::currentLanguage(), "de");
    EXPECT_EQ(shell->page(PageKind::Overview), overview);
    // The keys stand in the order of the six destinations, so position i is also the index in the
    // rail and in the bottom bar.
    const std::vector<std::string> keys = {"nav.overview", "nav.review", "nav.search",
                                           "nav.upload",   "nav.stick",  "nav.server"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string german = core::t(keys[i]);
        EXPECT_EQ(shell->railLabel(static_cast<int>(i)), german);
        EXPECT_EQ(shell->bottomItem(static_cast<int>(i)).get_accessible()->get_name(), german);
    }
    // The loop compares with core::t() and would also pass if that still returned English. This
    // check shows that the text really changed.
    EXPECT_NE(shell->railLabel(0), "Overview");
    EXPECT_EQ(shell->railTitle().get_text(), "Tavlo");
    EXPECT_EQ(shell->dropText().get_text(), "Loslassen zum Hochladen");
    EXPECT_EQ(shell->settingsButton().get_tooltip_text(), core::t("common.settings"));
    EXPECT_EQ(shell->settingsButton().get_accessible()->get_name(), core::t("common.settings"));
    EXPECT_EQ(header->header().title(), core::t("nav.overview"));
    ASSERT_NE(header->refreshButton(), nullptr);
    EXPECT_EQ(header->refreshButton()->get_tooltip_text(), core::t("common.refresh"));

    resize(600);
    EXPECT_EQ(shell->topBarTitle(), core::t("nav.overview"));
    state().setLanguage("en");
    EXPECT_EQ(shell->topBarTitle(), "Overview");
}

TEST_F(ShellTest, SettingsButtonOpensTheSettingsDialog) {
    showInWindow(1000);
    auto findDialog = [] {
        // A closed dialog can stay in the list until it is freed, so only a visible one counts as
        // open.
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (auto* dialog = dynamic_cast<SettingsDialog*>(w); dialog && dialog->get_visible())
                return dialog;
        return static_cast<SettingsDialog*>(nullptr);
    };
    EXPECT_EQ(findDialog(), nullptr);
    shell->settingsButton().clicked();
    ASSERT_TRUE(core::fakes::runUntil([&] { return findDialog() != nullptr; }));
    SettingsDialog* dialog = findDialog();
    EXPECT_EQ(dialog->get_transient_for(), &window());
    dialog->closeButton().clicked();
    ASSERT_TRUE(core::fakes::runUntil([&] { return findDialog() == nullptr; }));
}

TEST_F(ShellTest, RefreshOfTheReviewPagePollsAndTheBadgeFollows) {
    // The made-up session from SetUp() has to go first, because this test needs a real one that
    // can poll the server.
    state().session.reset();
    ASSERT_EQ(signIn("demo"), std::nullopt);
    Shell frame(state());
    // The poll at sign-in brings the demo's waiting documents; later polls
    // come only every five minutes, so the next change is the refresh's.
    ASSERT_TRUE(core::fakes::runUntil([&] { return state().reviewCount > 0; }));
    // The starting count is read rather than assumed, so the test depends only on the two
    // documents added below and not on the server's sample data.
    const int before = state().reviewCount;
    EXPECT_EQ(frame.railBadge(), std::to_string(before));

    // The server's count changes here without the frame knowing. The badge can only rise by 2
    // after the refresh has polled again.
    server().hook("POST", "/__test__/review/add", R"({"tenant": "haus", "count": 2})");
    Page* review = frame.page(PageKind::Review);
    ASSERT_NE(review, nullptr);
    ASSERT_NE(review->refreshButton(), nullptr);
    review->refreshButton()->clicked();
    ASSERT_TRUE(
        core::fakes::runUntil([&] { return frame.railBadge() == std::to_string(before + 2); }));
    EXPECT_EQ(frame.bottomBadge(), std::to_string(before + 2));
}

// Screenshots of the real window for a person to look at.
TEST_F(ShellTest, Screenshots) {
    struct Shot {
        const char* file;
        int width;
        Brightness brightness;
    };
    const std::vector<Shot> shots = {
        {"frame-wide.png", 1000, Brightness::Light},
        {"frame-compact.png", 600, Brightness::Light},
        {"frame-wide-dark.png", 1000, Brightness::Dark},
    };
    state().reviewCount = 3;
    // The theme animates state changes; the pictures show where they end.
    auto settings = Gtk::Settings::get_default();
    const bool animations = settings->property_gtk_enable_animations();
    settings->property_gtk_enable_animations() = false;
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.file);
        ThemeProvider theme;
        theme.apply(shot.brightness);
        showInWindow(shot.width);
        // The review page is selected, so the pictures show its item both as the current one and
        // with the badge 3.
        state().goTo(1);
        ASSERT_TRUE(window().waitDrawn());
        const std::string path = window().screenshot(shot.file);
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
        if (shot.width < 700 && shot.brightness == Brightness::Light) {
            // German labels are longer; the bottom bar still fits them.
            state().setLanguage(std::string("de"));
            ASSERT_TRUE(window().waitDrawn());
            EXPECT_FALSE(window().screenshot("frame-compact-de.png").empty());
            // Back to English, or the pictures that follow would be German.
            state().setLanguage(std::string("en"));
        }
        // Of the three shots only the first is wide and light, so the drag picture is taken once.
        // No leave follows: the frame is destroyed at the end of the round, and the drag state
        // goes with it.
        if (shot.width >= 700 && shot.brightness == Brightness::Light) {
            // The same frame while files are dragged over it.
            auto* target = static_cast<core::NativeWidget>(shell->gobj());
            ASSERT_TRUE(platform().dropTargets->enter(target));
            ASSERT_TRUE(core::fakes::runUntil([&] { return shell->dragging(); }));
            ASSERT_TRUE(window().waitDrawn());
            EXPECT_FALSE(window().screenshot("frame-drop.png").empty());
        }
        // Same order as in TearDown(): the window lets go of the frame before the frame is
        // destroyed. The next shot then starts with a new window and its own theme.
        closeWindow();
        shell.reset();
    }
    settings->property_gtk_enable_animations() = animations;
}

}  // namespace
}  // namespace tavlo::ui
