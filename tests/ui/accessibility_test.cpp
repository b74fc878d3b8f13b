// The whole window read the way a screen reader reads it, through ATK in
// this process: the sign-in screen, every page of the frame, a pushed
// document page, the settings dialog and the shortcuts window, and each of
// them again after it rebuilt itself (a language switch, a refresh, a closed
// pushed screen, signing out). GLib criticals and warnings are fatal while
// the tree is read, every focusable control on screen must have a name, and
// every object read before a rebuild must still answer cleanly after it.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "accessibility_walk.h"
#include "main.h"
#include "screen_fixture.h"
#include "ui/frame/shell.h"
#include "ui/overview/overview.h"
#include "ui/search/search.h"

namespace tavlo::ui {
namespace {

using testing::AccessibleWalk;

std::string lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts)
        out += "\n  " + text;
    return out;
}

class AccessibilityTest : public testing::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (IsSkipped())
            return;
        root = std::make_unique<app::TavloApp>(state());
        showAlone(*root, 1100, 760);
    }
    void TearDown() override {
        closeWindow();
        root.reset();
        ScreenTest::TearDown();
    }

    Shell* frame() { return dynamic_cast<Shell*>(root->home()); }

    // Reads `window` (the test window by default) and checks what a reader
    // would trip over; then asks every object read so far again.
    void readClean(const std::string& where, Gtk::Window* other = nullptr) {
        SCOPED_TRACE(where);
        testing::TestWindow::settle();
        const AccessibleWalk walk = reader.read(other ? *other : window());
        EXPECT_GT(walk.objects, 5);
        EXPECT_TRUE(walk.unnamed.empty())
            << "focusable controls without a name:" << lines(walk.unnamed);
        EXPECT_TRUE(walk.strayChildren.empty())
            << "children that name another parent:" << lines(walk.strayChildren);
        reader.reread();
    }

    // Turns the loop a little, so pages that load have answered.
    void letItLoad() { idle(std::chrono::milliseconds(400)); }

    std::unique_ptr<app::TavloApp> root;
    testing::ScreenReader reader;
};

TEST_F(AccessibilityTest, TheSignInScreenReadsCleanlyInBothLanguages) {
    readClean("sign-in");
    state().setLanguage(std::string("de"));
    readClean("sign-in in German");
}

TEST_F(AccessibilityTest, EveryPageReadsCleanlyAndStillDoesAfterItRebuilds) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return frame() != nullptr; }));
    for (const char* language : {"en", "de"}) {
        state().setLanguage(std::string(language));
        for (int destination = 1; destination <= 6; ++destination) {
            const std::string key = "<Control>" + std::to_string(destination);
            if (!press(key))
                continue;  // not a destination of this user
            letItLoad();
            readClean(std::string(language) + " page " + key);
            // A refresh rebuilds what the page shows.
            press("F5");
            letItLoad();
            readClean(std::string(language) + " page " + key + " refreshed");
        }
    }
}

TEST_F(AccessibilityTest, APushedDocumentAndTheDialogsReadCleanlyAndSoDoesTheFrameAfterThem) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return frame() != nullptr; }));
    ASSERT_TRUE(press("<Control>3"));
    auto* search = dynamic_cast<SearchPage*>(frame()->page(PageKind::Search));
    ASSERT_NE(search, nullptr);
    search->query().set_text("Stadtwerke");
    search->query().activate();
    ASSERT_TRUE(waitFor([&] { return !search->list().busy() && !search->hitRows().empty(); }));
    readClean("search hits");
    search->hitRows().front()->activate();
    letItLoad();
    readClean("the pushed document page");
    ASSERT_TRUE(press("Escape"));
    readClean("search after closing the document");

    // The settings dialog and the shortcuts window are windows of their own.
    for (const char* key : {"<Control>comma", "<Control>question"}) {
        const auto before = Gtk::Window::list_toplevels().size();
        ASSERT_TRUE(press(key)) << key;
        ASSERT_TRUE(waitFor([&] { return Gtk::Window::list_toplevels().size() > before; }));
        for (Gtk::Window* other : Gtk::Window::list_toplevels()) {
            if (other != &window() && other->get_visible())
                readClean(key, other);
        }
        for (Gtk::Window* other : Gtk::Window::list_toplevels()) {
            if (other != &window() && other->get_visible())
                other->close();
        }
        readClean(std::string("the frame after ") + key);
    }
}

TEST_F(AccessibilityTest, SigningOutLeavesNoObjectOfTheFrameBroken) {
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return frame() != nullptr; }));
    auto* overview = dynamic_cast<OverviewPage*>(frame()->page(PageKind::Overview));
    ASSERT_NE(overview, nullptr);
    ASSERT_TRUE(waitFor([&] { return overview->loaded(); }));
    readClean("the overview");
    ASSERT_TRUE(press("<Control>6") || press("<Control>5"));
    letItLoad();
    readClean("the last page");
    state().signOut({});
    ASSERT_TRUE(waitFor([&] { return frame() == nullptr; }));
    // Every object of the frame read before is asked again: the frame is
    // gone, and none of them may lead into it.
    readClean("the sign-in screen after signing out");
}

}  // namespace
}  // namespace tavlo::ui
