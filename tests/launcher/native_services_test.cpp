// The launcher's native services, in this process.

#include "native_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "fake_platform.h"
#include "screen_fixture.h"

namespace tavlo::launcher {
namespace {

TEST(DroppedUris, OnlyLocalFilesBecomePathsInOrder) {
    const std::vector<std::string> uris = {
        "file:///tmp/Rechnung%20M%C3%A4rz.pdf",
        "https://example.org/a.pdf",
        "file:///home/user/Belege",
        "not a uri",
        "file:///tmp/b.png",
    };
    // Percent escapes are decoded as UTF-8: %20 becomes a space and %C3%A4 becomes ä. The web
    // address and the text that is no URI are left out without stopping the entries after them.
    EXPECT_EQ(pathsFromUris(uris), (std::vector<std::string>{"/tmp/Rechnung März.pdf",
                                                             "/home/user/Belege", "/tmp/b.png"}));
    EXPECT_TRUE(pathsFromUris({}).empty());
}

// Each letter becomes a set of both cases, while digits and dots stay as they are: "7z" gives
// "*.7[zZ]". A star in the extension is put in brackets, so that it matches only a star and not
// any text.
TEST(FileFilterPattern, MatchesTheExtensionInAnyLetterCase) {
    const struct {
        const char* extension;
        const char* pattern;
    } cases[] = {{"pdf", "*.[pP][dD][fF]"},
                 {"7z", "*.7[zZ]"},
                 {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
                 {"a*", "*.[aA][*]"}};
    for (const auto& c : cases) {
        EXPECT_EQ(caseInsensitivePattern(c.extension), c.pattern) << c.extension;
    }
}

TEST(UrlLauncher, AFailureArrivesLaterWithTheReason) {
    auto launcher = makeGioUrlLauncher();
    core::Scope scope;
    bool answered = false;
    std::optional<std::string> failure;
    launcher->open(scope, "tavlo-no-such-scheme:nothing", [&](std::optional<std::string> error) {
        answered = true;
        failure = std::move(error);
    });
    // Checked before the main loop runs again: the caller must be able to finish its own work
    // before the callback comes. The answer may arrive only in runUntil below.
    EXPECT_FALSE(answered) << "answered inside the call";
    ASSERT_TRUE(core::fakes::runUntil([&] { return answered; }));
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
}

// The toplevel file chooser windows that are shown now.
std::vector<GtkWidget*> shownFileChoosers() {
    std::vector<GtkWidget*> found;
    // The list belongs to the caller but the widgets in it do not, so only the list is freed.
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
        auto* widget = GTK_WIDGET(it->data);
        if (GTK_IS_FILE_CHOOSER(widget) && gtk_widget_get_visible(widget))
            found.push_back(widget);
    }
    g_list_free(windows);
    return found;
}

// A screen that goes away while its file dialog is open takes the dialog
// with it, and the dialog's answer never reaches the screen.
TEST(FileDialogs, ADialogClosesWhenItsCallerGoesAway) {
    TAVLO_NEED_DISPLAY();
    auto* view = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Holds a reference of the test's own, so the pointer stays valid through gtk_widget_destroy
    // until the unref at the end.
    g_object_ref_sink(view);
    auto dialogs = makeGtkFileDialogs(view);
    bool answered = false;
    // On the heap, so that the test can end the scope at a chosen moment while the dialogs object
    // lives on.
    auto scope = std::make_unique<core::Scope>();
    dialogs->saveFile(*scope, "Save", "R-17.pdf",
                      [&](std::optional<std::string>) { answered = true; });
    // The dialog must be on screen before the scope ends, or the check for its closing would pass
    // without one ever having opened.
    ASSERT_TRUE(core::fakes::runUntil([] { return !shownFileChoosers().empty(); }));

    scope.reset();
    EXPECT_TRUE(core::fakes::runUntil([] { return shownFileChoosers().empty(); }));
    // The condition is never true, so this just keeps the loop running for 100 ms, in which a late
    // answer would show up.
    core::fakes::runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(answered);
    dialogs.reset();
    gtk_widget_destroy(view);
    g_object_unref(view);
}

TEST(FileDialogs, SavingStartsInTheDownloadsFolderElseAtHome) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavlo-save-folder-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so pattern holds the real folder from
    // here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path base = pattern;
    std::filesystem::create_directories(base / "Downloads");
    std::filesystem::create_directories(base / "home");
    // The cases below keep pointers into these strings, which therefore have to outlive the loop.
    const std::string downloads = (base / "Downloads").string();
    const std::string missing = (base / "Gone").string();
    const std::string home = (base / "home").string();
    const struct {
        const char* downloads;
        const char* expected;
    } cases[] = {{downloads.c_str(), downloads.c_str()},
                 {missing.c_str(), home.c_str()},
                 {"", home.c_str()},
                 {nullptr, home.c_str()}};
    // An existing folder is used as given; a missing one, an empty name and a null pointer all
    // lead to the home folder.
    for (const auto& c : cases)
        EXPECT_EQ(saveFolder(c.downloads, home), c.expected)
            << (c.downloads ? c.downloads : "none");
    // The scratch folders are no longer needed: the dialog is compared with saveFolder() called
    // without arguments, not with these.
    std::filesystem::remove_all(base);

    // The dialog opens there.
    TAVLO_NEED_DISPLAY();
    auto* view = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(view);
    auto dialogs = makeGtkFileDialogs(view);
    auto scope = std::make_unique<core::Scope>();
    dialogs->saveFile(*scope, "Save", "R-17.pdf", [](std::optional<std::string>) {});
    ASSERT_TRUE(core::fakes::runUntil([] { return !shownFileChoosers().empty(); }));
    // The chooser looks at the folder before it shows it.
    auto* chooser = GTK_FILE_CHOOSER(shownFileChoosers()[0]);
    gchar* folder = nullptr;
    // The assignment is the condition: null keeps the loop going, and the first folder returned
    // ends it. So there is just one string to free.
    core::fakes::runUntil([&] { return (folder = gtk_file_chooser_get_current_folder(chooser)); });
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::filesystem::path(folder), std::filesystem::path(saveFolder()));
    g_free(folder);
    scope.reset();
    EXPECT_TRUE(core::fakes::runUntil([] { return shownFileChoosers().empty(); }));
    dialogs.reset();
    gtk_widget_destroy(view);
    g_object_unref(view);
}

TEST(Notifier, WithoutASessionBusTheNotificationIsDroppedQuietly) {
    // The 1 replaces an address that is already set. The change lasts for the rest of this
    // process.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavlo-test-bus", 1);
    auto notifier = makeDesktopNotifier();
    // Neither throws nor waits for a service that is not there.
    EXPECT_NO_THROW(notifier->show("Tavlo – 2 new documents", "waiting for review"));
    // A second call covers the state the notifier is in after the first one found no bus.
    EXPECT_NO_THROW(notifier->show("second", "also dropped"));
}

}  // namespace
}  // namespace tavlo::launcher
