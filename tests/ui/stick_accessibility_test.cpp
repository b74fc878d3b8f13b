// The backup-stick page read the way a screen reader reads it, through ATK in
// this process, after each of its updates: the first status, drives that come
// and go, a sync with live progress and its report, the USB section and a
// language switch. The page rebuilds its column on every change; objects read
// before must still answer cleanly after it, with GLib criticals and warnings
// fatal while the tree is read.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "accessibility_walk.h"
#include "stick_fixture.h"
#include "ui/stick/stick.h"

namespace tavlo::ui {
namespace {

class StickAccessibilityTest : public testing::StickTest {
  protected:
    void readClean(const std::string& where) {
        SCOPED_TRACE(where);
        testing::TestWindow::settle();
        const testing::AccessibleWalk walk = reader.read(window());
        EXPECT_GT(walk.objects, 5);
        std::string unnamed;
        for (const auto& text : walk.unnamed)
            unnamed += "\n  " + text;
        EXPECT_TRUE(walk.unnamed.empty()) << "focusable controls without a name:" << unnamed;
        EXPECT_TRUE(walk.strayChildren.empty());
        reader.reread();
    }
    StickTile* tile(StickPage& page) { return page.tiles().empty() ? nullptr : page.tiles()[0]; }

    testing::ScreenReader reader;
};

TEST_F(StickAccessibilityTest, ThePageReadsCleanlyAfterEachOfItsUpdates) {
    setOurStatus({drive("/mnt/STICK", true, true, server().url())});
    setDevices({device("0781", "5581", "4C53", "SanDisk", "Extreme")}, 1);
    state().config.usb_auto = false;
    ASSERT_EQ(signIn("demo"), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return stick().status.has_value() || stick().error; }));
    auto page = std::make_unique<StickPage>(state());
    show(*page);
    readClean("one marked stick");

    // Drives come and go: a second one, unmarked, then the first alone.
    setOurStatus(
        {drive("/mnt/STICK", true, true, server().url()), drive("/mnt/DATEN", false, false)});
    ASSERT_TRUE(press("F5"));
    ASSERT_TRUE(waitFor([&] { return page->tiles().size() == 2; }));
    readClean("two drives");

    // A sync with live progress, then its report.
    fake().answer("abgleichen", R"(
echo '{"event":"log","text":"haus: 71 Dateien, 71 neu/geändert"}'
wait_for "$gate/sync"
echo '{"event":"done","report":{"ok":true,"files":74,"copied":74,"removed":2,"bytes":1448075,"encrypted":true,"error":null}}'
)");
    ASSERT_NE(tile(*page), nullptr);
    ASSERT_NE(tile(*page)->button(), nullptr);
    tile(*page)->button()->clicked();
    ASSERT_TRUE(waitFor([&] { return tile(*page)->showsProgress(); }));
    readClean("a sync running");
    fake().open("sync");
    ASSERT_TRUE(waitFor([&] { return !tile(*page)->showsProgress(); }));
    readClean("the sync's report");

    // The USB section reports.
    ASSERT_NE(page->usb(), nullptr);
    page->usb()->reportButton().clicked();
    ASSERT_TRUE(waitFor([&] { return !page->usb()->notes().empty(); }));
    readClean("the USB report");

    state().setLanguage(std::string("de"));
    readClean("in German");

    // No drive any more; then the page goes as a closed screen would.
    setOurStatus({});
    ASSERT_TRUE(press("F5"));
    ASSERT_TRUE(waitFor([&] { return page->tiles().empty(); }));
    readClean("no drive");
    closeWindow();
    page.reset();
    // Everything read before that can still be reached is asked once more.
    reader.reread();
}

}  // namespace
}  // namespace tavlo::ui
