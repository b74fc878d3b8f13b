// Every screen as a user meets it, from one table: where Tab and Shift+Tab
// take the keyboard focus from the control a user arrives on, and what the
// layout does wrong in a laptop's window (1366×768) and a phone's (360×720),
// in both languages, light and dark. The app runs as it does for a user:
// the root view in a window, signed in at the stand-in server, each screen
// opened the way the app opens it, and every key sent through the X server.
//
// With TAVLO_SCREENSHOTS set to a folder, the layout check also writes a
// picture of each screen at each size, language and brightness there, for
// looking at.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "main.h"
#include "screen_checks.h"
#include "screen_fixture.h"
#include "ui/document/correct_page.h"
#include "ui/document/document.h"
#include "ui/frame/shell.h"
#include "ui/overview/overview.h"
#include "ui/review/review.h"
#include "ui/server/server.h"
#include "ui/signin/login.h"
#include "ui/signin/settings.h"

namespace tavlo::ui {
namespace {

using namespace std::chrono_literals;
using logic::EditEntry;

// The demo's open invoice of a tenant the user owns: every edit is offered.
constexpr const char* k_document = "1118";

class ScreensTest;

// One screen of the table: how a user gets there from the app's start, and
// the controls Tab visits from the one the focus lands on, back to it.
struct ScreenCase {
    const char* name;
    // Brings the screen up; returns the window it is in (the app's, or the
    // dialog's), with the focus where a user arriving finds it.
    std::function<Gtk::Window*(ScreensTest&)> open;
    std::vector<std::string> stops;
};

class ScreensTest : public testing::ScreenTest {
  public:
    // The sign-in screen with the server filled in, as after a first start.
    Gtk::Window* signInScreen() {
        state().config.server = server().url();
        // A fresh start: nothing typed or asked yet.
        if (root) {
            closeWindow();
            root.reset();
        }
        start();
        return &window();
    }

    // The sign-in screen once the server asked for a second factor.
    Gtk::Window* secondFactor() {
        signInScreen();
        auto* login = dynamic_cast<LoginScreen*>(root->home());
        login->userEntry().set_text("mfa");
        login->passwordEntry().set_text("mfa");
        login->submitButton().clicked();
        EXPECT_TRUE(waitFor([&] { return login->codeSection().get_visible(); }));
        return &window();
    }

    Gtk::Window* browserSignIn() {
        signInScreen();
        auto* login = dynamic_cast<LoginScreen*>(root->home());
        login->browserButton().clicked();
        EXPECT_TRUE(waitFor([&] { return login->browserDialog() != nullptr; }));
        return shown(login->browserDialog());
    }

    // The frame after signing in, on the destination of `key`.
    Gtk::Window* destination(const char* key) {
        enterFrame();
        if (key != nullptr) {
            EXPECT_TRUE(testing::pressKey(window(), key));
        }
        Page* page = dynamic_cast<Page*>(frame()->visiblePage());
        EXPECT_NE(page, nullptr);
        waitLoaded(page);
        return &window();
    }

    Gtk::Window* documentPage() {
        enterFrame();
        frame()->navigator().push(std::make_unique<DocumentPage>(state(), k_document));
        EXPECT_TRUE(waitFor([&] { return document() && !document()->document().is_null(); }));
        testing::TestWindow::settle();
        return &window();
    }

    Gtk::Window* correction() {
        documentPage()->get_focus();
        document()->run(EditEntry::Correct);
        EXPECT_TRUE(waitFor([&] {
            auto* page = dynamic_cast<CorrectPage*>(frame()->navigator().top());
            return page != nullptr && page->form() != nullptr;
        }));
        testing::TestWindow::settle();
        return &window();
    }

    Gtk::Window* editDialog(EditEntry entry) {
        documentPage();
        document()->run(entry);
        EXPECT_TRUE(waitFor([&] { return document()->dialog() != nullptr; }));
        return shown(document()->dialog());
    }

    Gtk::Window* settings() {
        enterFrame();
        frame()->openSettings();
        return shown(frame()->settingsDialog());
    }

    Gtk::Window* shortcuts() {
        enterFrame();
        EXPECT_TRUE(testing::pressKey(window(), "<Control>question"));
        return shown(root->shortcutsWindow());
    }

  protected:
    void beforeState() override {
        // The backup-stick page with the real tool, not yet set up.
        platform().environment->variables["TAVLO_SYNC_BIN"] = TAVLO_SYNC_TOOL;
    }
    void TearDown() override {
        closeWindow();
        root.reset();
        ScreenTest::TearDown();
    }

    // Starts the app in a window of the size the case runs at.
    void start() {
        if (!root) {
            root = std::make_unique<app::TavloApp>(state());
            showAlone(*root, width_, height_);
        }
    }
    void startAt(int width, int height) {
        width_ = width;
        height_ = height;
        start();
    }

    Shell* frame() { return root ? dynamic_cast<Shell*>(root->home()) : nullptr; }
    // The navigation rail: the parent of its first destination.
    Gtk::Widget& rail() { return *frame()->railItem(0).get_parent(); }
    DocumentPage* document() {
        return frame() ? dynamic_cast<DocumentPage*>(frame()->navigator().top()) : nullptr;
    }

    // Signed in (once), the frame on the overview with everything loaded.
    void enterFrame() {
        start();
        if (frame() == nullptr) {
            ASSERT_EQ(signIn("demo"), std::nullopt);
            ASSERT_TRUE(waitFor([&] { return frame() != nullptr; }));
        }
        frame()->navigator().clear();
        waitLoaded(frame()->page(PageKind::Overview));
        auto* review = dynamic_cast<ReviewPage*>(frame()->page(PageKind::Review));
        ASSERT_TRUE(waitFor([&] { return review->form() != nullptr; }));
        testing::TestWindow::settle();
    }

    // Resizes the window as a user drags its edge: the frame takes its
    // narrow layout on the way, which lets the window get narrower still.
    bool resize(int width, int height) {
        for (int step = 0; step < 3; ++step) {
            window().resize(width, height);
            waitFor(
                [&] {
                    return window().get_allocated_width() == width &&
                           window().get_allocated_height() == height;
                },
                500ms);
            testing::TestWindow::settle();
        }
        return window().get_allocated_width() == width && window().get_allocated_height() == height;
    }

    void waitLoaded(Page* page) {
        if (auto* overview = dynamic_cast<OverviewPage*>(page)) {
            EXPECT_TRUE(waitFor([&] { return overview->loaded(); }));
        }
        if (auto* review = dynamic_cast<ReviewPage*>(page)) {
            EXPECT_TRUE(waitFor([&] { return review->loaded() && review->form() != nullptr; }));
        }
        if (auto* server = dynamic_cast<ServerPage*>(page)) {
            EXPECT_TRUE(waitFor([&] { return server->loaded(); }));
        }
        testing::TestWindow::settle();
    }

    Gtk::Window* shown(Gtk::Window* dialog) {
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr)
            return nullptr;
        EXPECT_TRUE(waitFor([&] { return dialog->get_mapped(); }));
        // A window that fits itself to its window once shown: until it has.
        waitFor([&] { return dialog->get_allocated_width() <= window().get_allocated_width(); },
                1s);
        testing::TestWindow::settle();
        return dialog;
    }

    // Closes what the case opened over the frame, for the next size.
    void closeScreen(Gtk::Window* opened) {
        if (opened != nullptr && opened != &window())
            opened->hide();
        if (frame() != nullptr)
            frame()->navigator().clear();
        testing::TestWindow::settle();
    }

    std::unique_ptr<app::TavloApp> root;

  private:
    int width_ = 1366;
    int height_ = 768;
};

// The frame's own stops, between the end of a page and its start again:
// the rail's destinations top to bottom and the settings at its foot.
std::vector<std::string> withRail(std::vector<std::string> page, std::vector<std::string> header,
                                  std::vector<std::string> start) {
    std::vector<std::string> stops = std::move(page);
    for (const char* stop :
         {"Overview", "Review", "Search", "Upload", "Backup stick", "Server", "Settings"})
        stops.push_back(stop);
    stops.insert(stops.end(), header.begin(), header.end());
    stops.insert(stops.end(), start.begin(), start.end());
    return stops;
}

// The controls of an edit dialog after its own inputs.
std::vector<std::string> withActions(std::vector<std::string> inputs) {
    std::vector<std::string> stops(inputs.begin() + 1, inputs.end());
    stops.insert(stops.end(), {"Cancel", "Save", inputs.front()});
    return stops;
}

const std::vector<ScreenCase>& screens() {
    static const std::vector<ScreenCase> cases = {
        {"SignIn",
         [](ScreensTest& t) { return t.signInScreen(); },
         {"Password", "Sign in", "Sign in in the browser (also with a passkey)", "Server",
          "User name"}},
        {"SecondFactor",
         [](ScreensTest& t) { return t.secondFactor(); },
         {"Use a recovery code", "Remember this device", "Sign in",
          "Sign in in the browser (also with a passkey)", "Server", "User name", "Password",
          "Code from the 2FA app"}},
        {"BrowserSignIn",
         [](ScreensTest& t) { return t.browserSignIn(); },
         {"Open the browser again", "Cancel"}},
        {"Overview", [](ScreensTest& t) { return t.destination(nullptr); },
         // The review counts of the three tenants, the open invoices and the
         // deadlines (each list one stop), then the header's refresh.
         withRail({"Review 4", "Review 2", "Elektro Schmidt Meisterbetrieb · REC · ES-2026-118",
                   "Zahlung Werkstattrechnung (Rest)"},
                  {"Refresh"}, {"Review 6"})},
        {"Review", [](ScreensTest& t) { return t.destination("<Control>2"); },
         // The list (the selected document), its form, then its PDF.
         withRail({"Correspondent", "or new correspondent (short name)", "Document type", "Date",
                   "Number", "Area", "Remember as rule", "Confirm and file", "PDF"},
                  {"Refresh"}, {"Stadtwerke Musterstadt GmbH"})},
        {"Search", [](ScreensTest& t) { return t.destination("<Control>3"); },
         withRail({"Search"}, {}, {"Full text, e.g. “Stadtwerke 2026”, #tax, paid:2026-10"})},
        {"Upload", [](ScreensTest& t) { return t.destination("<Control>4"); },
         withRail({"Choose files"}, {}, {"Into the inbox of"})},
        {"BackupStick", [](ScreensTest& t) { return t.destination("<Control>5"); },
         withRail({}, {"Search drives again"}, {"Set up this device"})},
        {"Server", [](ScreensTest& t) { return t.destination("<Control>6"); },
         withRail({"With full archive", "Restore test now", "Open web interface"}, {"Refresh"},
                  {"Back up now"})},
        {"Document",
         [](ScreensTest& t) { return t.documentPage(); },
         {"Edit", "Download", "Open in the web interface", "PDF", "Details", "Back"}},
        {"Correction",
         [](ScreensTest& t) { return t.correction(); },
         {"or new correspondent (short name)", "Document type", "Date", "Number",
          "Title (in the PDF)", "Area", "Remember as rule", "Save and refile", "Back",
          "Correspondent"}},
        {"FieldsDialog", [](ScreensTest& t) { return t.editDialog(EditEntry::Fields); },
         withActions({"Invoice number", "Customer number", "Contract number", "Mandate reference",
                      "Gross amount", "Net amount", "Currency", "Due on", "Service period", "IBAN",
                      "Language"})},
        {"TagsDialog", [](ScreensTest& t) { return t.editDialog(EditEntry::Tags); },
         withActions({"Tags (comma separated)", "#strom", "#steuer", "#versicherung", "#auto",
                      "#wohnung", "#garantie"})},
        {"PaidDialog", [](ScreensTest& t) { return t.editDialog(EditEntry::Paid); },
         withActions({"Paid on", "Note"})},
        {"TaxDialog", [](ScreensTest& t) { return t.editDialog(EditEntry::Tax); },
         withActions({"Tax relevant"})},
        {"EmployerDialog", [](ScreensTest& t) { return t.editDialog(EditEntry::Employer); },
         withActions({"Employer"})},
        {"PaperDialog", [](ScreensTest& t) { return t.editDialog(EditEntry::Paper); },
         withActions({"Storage place"})},
        {"Settings",
         [](ScreensTest& t) { return t.settings(); },
         // Each segment of the two segmented choices is a stop of its own.
         {"System", "Light", "Dark", "System", "Deutsch", "English", "Keyboard shortcuts",
          "Account in the browser", "Sign out", "Close", "Desktop notifications"}},
        {"Shortcuts",
         [](ScreensTest& t) { return t.shortcuts(); },
         // GTK's window lists the shortcuts as text; its search is the one control.
         {"Search the shortcuts"}},
    };
    return cases;
}

// A case is named by its screen in the test's output.
void PrintTo(const ScreenCase& screen, std::ostream* out) {
    *out << screen.name;
}

// A list as the failure message shows it best: one entry per line.
std::string lines(const std::vector<std::string>& entries) {
    std::string text = "\n";
    for (const std::string& entry : entries)
        text += "    " + entry + "\n";
    return text;
}

std::string caseName(const ::testing::TestParamInfo<ScreenCase>& info) {
    return info.param.name;
}

// --- Tab ---

class FocusWalk : public ScreensTest, public ::testing::WithParamInterface<ScreenCase> {};

// Tab from the control a user arrives on visits the screen's controls in
// reading order and comes back; Shift+Tab visits them backwards.
TEST_P(FocusWalk, TabVisitsEveryControlInReadingOrderAndShiftTabWalksBack) {
    const ScreenCase& screen = GetParam();
    Gtk::Window* window = screen.open(*this);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->get_focus(), nullptr) << "no control has the focus on arrival";
    // The stops from the control a user arrives on, ending back there.
    const std::vector<std::string> expected = screen.stops;
    const std::string start = testing::controlName(*window->get_focus());
    EXPECT_EQ(start, expected.empty() ? "" : expected.back()) << "where the focus lands on arrival";

    EXPECT_EQ(lines(testing::focusCycle(*window, "Tab")), lines(expected));
    std::vector<std::string> backward(expected.rbegin() + (expected.empty() ? 0 : 1),
                                      expected.rend());
    backward.push_back(start);
    EXPECT_EQ(lines(testing::focusCycle(*window, "<Shift>Tab")), lines(backward));
}

INSTANTIATE_TEST_SUITE_P(Screens, FocusWalk, ::testing::ValuesIn(screens()), caseName);

// --- layout ---

class Layout : public ScreensTest, public ::testing::WithParamInterface<ScreenCase> {};

struct Size {
    const char* name;
    int width;
    int height;
};

TEST_P(Layout, FitsALaptopAndAPhoneInBothLanguagesLightAndDark) {
    const ScreenCase& screen = GetParam();
    const char* pictures = std::getenv("TAVLO_SCREENSHOTS");
    for (const Size& size : {Size{"wide", 1366, 768}, Size{"compact", 360, 720}}) {
        startAt(size.width, size.height);
        // The window has its size before the screen opens, as a dialog fits
        // into the window it opens over.
        resize(size.width, size.height);
        Gtk::Window* opened = screen.open(*this);
        ASSERT_NE(opened, nullptr);
        if (!resize(size.width, size.height)) {
            int minimum = 0;
            int natural = 0;
            window().get_preferred_width(minimum, natural);
            ADD_FAILURE() << screen.name << ": the window does not get to " << size.width << "×"
                          << size.height << ", its content needs " << minimum
                          << " px: " << testing::widestPath(window());
        }
        for (const char* language : {"en", "de"}) {
            for (const bool dark : {false, true}) {
                const std::string what = std::string(screen.name) + "-" + size.name + "-" +
                                         language + (dark ? "-dark" : "-light");
                state().setLanguage(language);
                state().setDark(dark);
                testing::TestWindow::settle();
                window().waitDrawn();
                for (const std::string& fault : testing::layoutFaults(window()))
                    ADD_FAILURE() << what << ": " << fault;
                // A page that needs more width than the window has widens it.
                if (window().get_allocated_width() != size.width)
                    ADD_FAILURE() << what << ": the window is " << window().get_allocated_width()
                                  << " px wide instead of " << size.width << ": "
                                  << testing::widestPath(window());
                if (pictures != nullptr && *pictures != '\0') {
                    testing::renderPng(
                        *opened, (std::filesystem::path(pictures) / (what + ".png")).string());
                }
            }
        }
        state().setLanguage("en");
        state().setDark(false);
        closeScreen(opened);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, Layout, ::testing::ValuesIn(screens()), caseName);

// The navigation column keeps its width whichever destination is shown, so
// the page beside it never jumps sideways, in the narrowest wide window too.
TEST_F(ScreensTest, TheRailKeepsItsWidthOnEveryDestination) {
    destination(nullptr);
    for (const int width : {1366, 700}) {
        ASSERT_TRUE(resize(width, 768));
        for (const char* language : {"en", "de"}) {
            state().setLanguage(language);
            std::vector<int> widths;
            for (const char* key : {"<Control>1", "<Control>2", "<Control>3", "<Control>4",
                                    "<Control>5", "<Control>6", "<Control>1"}) {
                ASSERT_TRUE(testing::pressKey(window(), key));
                window().waitDrawn();
                widths.push_back(rail().get_allocated_width());
            }
            EXPECT_EQ(std::count(widths.begin(), widths.end(), widths.front()),
                      static_cast<long>(widths.size()))
                << width << " px, " << language << ": " << ::testing::PrintToString(widths);
        }
    }
}

}  // namespace
}  // namespace tavlo::ui
