#include "main.h"

#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <gtkmm/main.h>
#include <libintl.h>
#include <libnotify/notify.h>

#include <clocale>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/config.h"
#include "core/i18n.h"
#include "core/loaded_libraries.h"
#include "ui/foundation/message_bar.h"
#include "ui/foundation/theme_gtk.h"
#include "ui/frame/shell.h"
#include "ui/signin/login.h"
#include "ui/state/app_state.h"

// glibc's gettext keeps the translations it found per language; raising this
// counter makes it look again after LANGUAGE changed.
extern "C" int _nl_msg_cat_cntr;

namespace tavlo::app {

bool signedIn(const ui::AppState& state) {
    return state.api != nullptr && state.api->token().has_value();
}

void setToolkitLanguage(const std::string& language) {
    // LANGUAGE ranks above the locale for gettext, so it selects GTK's
    // catalogue even when the desktop's locale says something else. GTK's
    // threads read it meanwhile: the launcher creates it before they start,
    // so this only replaces it.
    Glib::setenv("LANGUAGE", language, true);
    // Under the "C" locale gettext ignores LANGUAGE; C.UTF-8 is always
    // installed and keeps the desktop's formats as neutral as "C".
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::strcmp(messages, "C") == 0 ||
        std::strcmp(messages, "POSIX") == 0) {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    ++_nl_msg_cat_cntr;
}

TavloApp::TavloApp(ui::AppState& state)
    : ui::Screen(state, *this, "app"),
      state_(state),
      theme_(std::make_unique<ui::AppTheme>(state.config.dark)),
      dark_(state.config.dark),
      bar_(std::make_unique<ui::MessageBar>()),
      keys_(*this, [this](const GdkEventKey& event) { return actions().handleKey(event); }) {
    // The window's background comes from the theme from the first frame on.
    get_style_context()->add_class("background");
    language_ = state_.locale();
    setToolkitLanguage(language_);

    bar_->set_valign(Gtk::ALIGN_END);
    add_overlay(*bar_);
    showHome(signedIn(state_));

    actions().add({"shortcuts", "shortcuts.show", {"<Control>question", "<Control>F1"}},
                  [this] { openShortcuts(); });
    actions().add({"quit", "shortcuts.quit", {"<Control>q"}}, [this] {
        // Closing the window ends the app, as the window's close button does.
        if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
            window && window->get_is_toplevel())
            window->close();
    });
    keep(state_.changed.connect(sigc::mem_fun(*this, &TavloApp::update)));
    keep(state_.error.connect(
        [this](const std::string& message) { ui::showError(*this, message); }));
}

TavloApp::~TavloApp() = default;

std::vector<ui::ShortcutGroup> TavloApp::shortcuts() const {
    const std::string general = core::t("shortcuts.general");
    std::vector<ui::ShortcutGroup> groups = {ui::shortcutGroup(general, actions().commands())};
    if (const auto* screen = dynamic_cast<const ui::Screen*>(home_.get())) {
        for (ui::ShortcutGroup& group : screen->shortcuts()) {
            // The screen's general commands join those of every screen.
            if (group.title == general) {
                groups.front().shortcuts.insert(groups.front().shortcuts.end(),
                                                group.shortcuts.begin(), group.shortcuts.end());
            } else {
                groups.push_back(std::move(group));
            }
        }
    }
    return groups;
}

void TavloApp::openShortcuts() {
    dialog_.open(ui::makeShortcutsWindow(shortcuts()), *this);
}

void TavloApp::update() {
    if (state_.config.dark != dark_) {
        dark_ = state_.config.dark;
        theme_->setPreference(dark_);
    }
    if (const std::string language = state_.locale(); language != language_) {
        language_ = language;
        setToolkitLanguage(language_);
    }
    if (const bool now = signedIn(state_); now != signedIn_) {
        showHome(now);
    }
}

void TavloApp::showHome(bool now) {
    signedIn_ = now;
    if (home_) {
        // A window the old screen opened goes with it.
        dialog_.close();
        Gtk::Container::remove(*home_);
        retired_.add(std::move(home_));
    }
    if (now) {
        home_ = std::make_unique<ui::Shell>(state_);
    } else {
        home_ = std::make_unique<ui::LoginScreen>(state_);
    }
    home_->show();
    add(*home_);
}

namespace {

// Tests and the start-up benchmark set TAVLO_STARTUP_REPORT to see what the
// app was handed, when its first frame was on screen and how many shared
// libraries it had loaded by then, on standard error.
bool reportStartup() {
    const char* value = std::getenv("TAVLO_STARTUP_REPORT");
    return value != nullptr && *value != '\0';
}

void report(const std::string& line) {
    std::cerr << "tavlo-startup: " << line << std::endl;
}

// The first frame is ready once the root view has its styles and its size
// for the window: the launcher then shows the window, and GTK paints exactly
// that frame when the window is mapped. (GTK draws no widget of a window
// that is not shown, so "ready" cannot wait for pixels.)
void announceFirstFrame(GtkContainer* view, TavloApp* root) {
    if (reportStartup()) {
        root->signal_draw().connect(
            [root, reported = false](const Cairo::RefPtr<Cairo::Context>&) mutable {
                if (!reported) {
                    reported = true;
                    report("first-frame " + std::to_string(g_get_monotonic_time()));
                    report("libraries " + std::to_string(core::loadedLibraries()));
                }
                (void)root;
                return false;
            },
            false);
    }
    GtkRequisition natural;
    gtk_widget_get_preferred_size(GTK_WIDGET(root->gobj()), nullptr, &natural);
    g_signal_emit_by_name(view, "first-frame");
}

}  // namespace

}  // namespace tavlo::app

extern "C" void tavlo_app_main(const tavlo::app::EngineStart* start) {
    using namespace tavlo;
    // 1. The C++ binding of the toolkit, before any service is used.
    Gtk::Main::init_gtkmm_internals();
    core::registerPlatform(start->plugins);
    if (app::reportStartup()) {
        app::report("arguments " + nlohmann::json(start->arguments).dump());
    }

    // 2. Desktop notifications as "Tavlo". A missing service only means that
    // no notification will show; start-up goes on in any case.
    notify_init("Tavlo");
    Glib::set_application_name("Tavlo");

    // 3. and 4. Settings (defaults when missing or damaged) and the one state,
    // which picks the language.
    auto* state = new ui::AppState(core::AppConfig::load());
    // The state outlives every view: it goes with the view's last reference.
    g_object_set_data_full(G_OBJECT(start->view), "tavlo-app-state", state,
                           [](gpointer data) { delete static_cast<ui::AppState*>(data); });

    // 5. The root view.
    auto* root = Gtk::manage(new app::TavloApp(*state));
    root->show();
    gtk_container_add(start->view, GTK_WIDGET(root->gobj()));
    app::announceFirstFrame(start->view, root);
}
