/*
 * Builds the settings dialog once and then fills it from AppState as often as that changes. A
 * control the user moves writes its value to the state, and the state's changed signal runs
 * refresh(), which sets texts and controls anew. Setting a control from code emits the same
 * signals as a click, so refreshing_ is raised meanwhile and the handlers ignore them. Opened
 * through showSettingsDialog(), the dialog owns itself: each way of closing hides it, and hiding
 * leads to its deletion.
 */
#include "ui/settings.h"

#include <glibmm/main.h>

#include "core/i18n.h"

namespace tavlo::ui {

namespace {

// Dialog width in pixels. The content asks for 420 - 48 = 372, the 48 being its left and right
// margins of 24 each.
constexpr int k_width = 420;

// The value of each theme segment: system, light, dark.
const std::array<std::optional<bool>, 3> k_theme_values = {std::nullopt, false, true};
// The value and the name of each language segment. The two language names
// are written in their own language, whatever the current one is.
const std::array<std::optional<std::string>, 3> k_language_values = {std::nullopt, "de", "en"};

// The three known roles are translated, "owner" by the key "role.owner" for instance. Any other
// role is shown as it came, so a new one still appears, if untranslated.
std::string roleLabel(const std::string& role) {
    if (role == "owner" || role == "editor" || role == "reader")
        return core::t("role." + role);
    return role;
}

void addClass(Gtk::Widget& widget, const char* name) {
    widget.get_style_context()->add_class(name);
}

// Hides the label when it has no text, so that an empty line takes no room or spacing in the
// dialog.
void setText(Gtk::Label& label, const std::string& text) {
    label.set_text(text);
    label.set_visible(!text.empty());
}

void startLabel(Gtk::Label& label) {
    label.set_xalign(0.0F);
    label.set_halign(Gtk::ALIGN_FILL);
    label.set_line_wrap(true);
    // Wrapped labels would otherwise ask for their whole text on one line and
    // widen the dialog; this way they wrap at the dialog's width.
    label.set_max_width_chars(1);
}

}  // namespace

// build() must run before refresh(): its show_all() would bring back the empty labels that
// refresh() hides. The signal is connected last, when every widget is ready to be refreshed.
SettingsDialog::SettingsDialog(Gtk::Window* parent, AppState& state) : state_(state) {
    set_modal(true);
    if (parent != nullptr) {
        set_transient_for(*parent);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(gobj()), TRUE);
    }
    set_resizable(false);
    set_default_size(k_width, -1);
    build();
    refresh();
    changed_ = state_.changed.connect(sigc::mem_fun(*this, &SettingsDialog::refresh));
}

// The state outlives the dialog, so the connection is cut before the widgets that refresh() writes
// to are destroyed.
SettingsDialog::~SettingsDialog() {
    changed_.disconnect();
}

void SettingsDialog::build() {
    content_.set_spacing(12);
    content_.set_margin_top(16);
    content_.set_margin_bottom(16);
    content_.set_margin_start(24);
    content_.set_margin_end(24);
    content_.set_size_request(k_width - 48, -1);

    person_.set_from_icon_name("avatar-default-symbolic", Gtk::ICON_SIZE_DND);
    person_.set_valign(Gtk::ALIGN_START);
    accountRow_.set_spacing(16);
    accountRow_.pack_start(person_, Gtk::PACK_SHRINK);
    for (Gtk::Label* label : {&user_, &server_, &tenants_})
        startLabel(*label);
    user_.set_selectable(true);
    server_.set_selectable(true);
    addClass(user_, "title-medium");
    addClass(tenants_, "body-small");
    addClass(tenants_, "dim-label");
    accountText_.set_spacing(2);
    accountText_.pack_start(user_, Gtk::PACK_SHRINK);
    accountText_.pack_start(server_, Gtk::PACK_SHRINK);
    accountText_.pack_start(tenants_, Gtk::PACK_SHRINK);
    accountRow_.pack_start(accountText_, Gtk::PACK_EXPAND_WIDGET);
    content_.pack_start(accountRow_, Gtk::PACK_SHRINK);

    startLabel(notificationsTitle_);
    startLabel(notificationsHint_);
    addClass(notificationsHint_, "body-small");
    addClass(notificationsHint_, "dim-label");
    notificationsTitle_.set_mnemonic_widget(notifications_);
    notificationsText_.set_spacing(2);
    notificationsText_.pack_start(notificationsTitle_, Gtk::PACK_SHRINK);
    notificationsText_.pack_start(notificationsHint_, Gtk::PACK_SHRINK);
    notificationsRow_.set_spacing(16);
    notificationsRow_.set_margin_top(8);
    notificationsRow_.pack_start(notificationsText_, Gtk::PACK_EXPAND_WIDGET);
    notifications_.set_valign(Gtk::ALIGN_CENTER);
    notificationsRow_.pack_end(notifications_, Gtk::PACK_SHRINK);
    // Reacts to the user only: refresh() sets the switch with refreshing_ raised, and a value
    // equal to the saved one is not written again.
    notifications_.property_active().signal_changed().connect([this] {
        if (!refreshing_ && notifications_.get_active() != state_.config.notifications)
            state_.setNotifications(notifications_.get_active());
    });
    content_.pack_start(notificationsRow_, Gtk::PACK_SHRINK);

    // Builds one heading with a row of three linked buttons. Capturing buttons by reference is
    // fine for handlers that live on, because it refers to the member array theme_ or language_
    // and not to a local.
    auto segmented = [this](Gtk::Label& heading, Gtk::Box& box,
                            std::array<Gtk::RadioButton, 3>& buttons,
                            void (SettingsDialog::*choose)(int)) {
        startLabel(heading);
        addClass(heading, "title-medium");
        heading.set_margin_top(8);
        content_.pack_start(heading, Gtk::PACK_SHRINK);
        addClass(box, "linked");
        addClass(box, "segmented");
        box.set_halign(Gtk::ALIGN_START);
        auto group = buttons[0].get_group();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (i > 0)
                buttons[i].set_group(group);
            buttons[i].set_mode(false);  // a segment, not a radio circle
            const int index = static_cast<int>(i);
            // Changing the choice toggles two buttons, the one going off and the one going on;
            // only the active one may act. From light to dark, buttons 1 and 2 both signal, and
            // only 2 calls chooseTheme(2), which saves true.
            buttons[i].signal_toggled().connect([this, &buttons, index, choose] {
                if (!refreshing_ && buttons[index].get_active())
                    (this->*choose)(index);
            });
            box.pack_start(buttons[i], Gtk::PACK_SHRINK);
        }
        content_.pack_start(box, Gtk::PACK_SHRINK);
    };
    segmented(appearanceHeading_, themeBox_, theme_, &SettingsDialog::chooseTheme);
    segmented(languageHeading_, languageBox_, language_, &SettingsDialog::chooseLanguage);
    // These two are set once here, as refresh() retranslates only the first segment of the
    // language row.
    language_[1].set_label("Deutsch");
    language_[2].set_label("English");

    startLabel(version_);
    addClass(version_, "body-small");
    addClass(version_, "dim-label");
    version_.set_margin_top(8);
    version_.set_text("Tavlo Companion 0.1.0");
    content_.pack_start(version_, Gtk::PACK_SHRINK);

    addClass(account_, "text");
    addClass(signOut_, "text");
    addClass(close_, "filled");
    actions_.set_spacing(8);
    actions_.set_margin_top(8);
    actions_.set_halign(Gtk::ALIGN_END);
    actions_.pack_start(account_, Gtk::PACK_SHRINK);
    actions_.pack_start(signOut_, Gtk::PACK_SHRINK);
    actions_.pack_start(close_, Gtk::PACK_SHRINK);
    content_.pack_start(actions_, Gtk::PACK_SHRINK);

    account_.signal_clicked().connect([this] { state_.openWeb("/konto"); });
    signOut_.signal_clicked().connect([this] {
        // The dialog may be freed once hidden; the state outlives it.
        AppState& state = state_;
        hide();
        state.signOut();
    });
    close_.signal_clicked().connect([this] { hide(); });
    // Escape arrives as a dialog response. The dialog's own buttons sit in the content, not in the
    // action area, and send no response, so they have handlers of their own.
    signal_response().connect([this](int) { hide(); });

    get_content_area()->pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
    content_.show_all();
    // A widget can take the default only once it allows it and is inside a window, so this follows
    // the packing. Enter then closes the dialog.
    close_.set_can_default(true);
    close_.grab_default();
}

void SettingsDialog::refresh() {
    // Stays raised until the last line. An early return in between would leave the switch and the
    // segments without effect.
    refreshing_ = true;
    set_title(core::t("common.settings"));

    if (state_.session) {
        setText(user_, state_.session->user);
        std::string list;
        // Joins the tenants with commas: a tenant "north" with the unknown role "auditor" reads
        // "north (auditor)", and a second one follows after ", ".
        for (const auto& [code, role] : state_.session->tenants) {
            if (!list.empty())
                list += ", ";
            list += code + " (" + roleLabel(role) + ")";
        }
        // An administrator may hold no tenant at all; then the line is left out.
        setText(tenants_,
                list.empty() ? std::string() : core::t("settings.tenants", {{"list", list}}));
    } else {
        setText(user_, "");
        setText(tenants_, "");
    }
    // Without an api the text stays empty and the line is hidden; the admin suffix is added only
    // to an address, so it never stands alone.
    std::string server = state_.api ? state_.api->baseText() : std::string();
    if (!server.empty() && state_.admin)
        server += " · Admin";
    setText(server_, server);

    notificationsTitle_.set_text(core::t("settings.notifications"));
    notificationsHint_.set_text(core::t("settings.notifications_hint"));
    // The switch carries no text itself, so its name for screen readers is taken from the title
    // and renewed with each language change.
    notifications_.get_accessible()->set_name(notificationsTitle_.get_text());
    notifications_.set_active(state_.config.notifications);

    appearanceHeading_.set_text(core::t("settings.appearance"));
    themeBox_.get_accessible()->set_name(appearanceHeading_.get_text());
    theme_[0].set_label(core::t("settings.system"));
    theme_[1].set_label(core::t("settings.light"));
    theme_[2].set_label(core::t("settings.dark"));
    // An unset value equals only the nullopt entry, so it selects "system", while a saved false
    // selects "light". Activating one segment releases the others in its group.
    for (std::size_t i = 0; i < theme_.size(); ++i) {
        if (k_theme_values[i] == state_.config.dark)
            theme_[i].set_active(true);
    }

    languageHeading_.set_text(core::t("settings.language"));
    languageBox_.get_accessible()->set_name(languageHeading_.get_text());
    language_[0].set_label(core::t("settings.system"));
    // A saved language that is neither "de" nor "en" matches no segment, and the one active before
    // stays active.
    for (std::size_t i = 0; i < language_.size(); ++i) {
        if (k_language_values[i] == state_.config.language)
            language_[i].set_active(true);
    }

    account_.set_label(core::t("settings.account"));
    signOut_.set_label(core::t("settings.sign_out"));
    close_.set_label(core::t("common.close"));
    refreshing_ = false;
}

// index is the segment's position, 0 to 2, and is not checked. Choosing the value already saved
// writes nothing.
void SettingsDialog::chooseTheme(int index) {
    if (k_theme_values[index] != state_.config.dark)
        state_.setDark(k_theme_values[index]);
}

void SettingsDialog::chooseLanguage(int index) {
    if (k_language_values[index] != state_.config.language)
        state_.setLanguage(k_language_values[index]);
}

// Widgets inside the dialog may have GDK windows of their own, so the toplevel of the event's
// window is compared, not the window itself. Clicks that belong to the dialog go on to the base
// class.
bool SettingsDialog::on_button_press_event(GdkEventButton* event) {
    // While the dialog is modal, a click on the window behind it is handed
    // to the dialog; such a click closes it.
    if (event != nullptr && event->window != nullptr && get_window() &&
        gdk_window_get_toplevel(event->window) != get_window()->gobj()) {
        hide();
        return true;
    }
    return Gtk::Dialog::on_button_press_event(event);
}

// get_toplevel() returns the topmost widget even when that is no window, as for a context not yet
// placed in one. The dialog then opens without a parent.
void showSettingsDialog(Gtk::Widget& context, AppState& state) {
    Gtk::Widget* top = context.get_toplevel();
    Gtk::Window* parent = nullptr;
    if (top != nullptr && top->get_is_toplevel())
        parent = dynamic_cast<Gtk::Window*>(top);
    auto* dialog = new SettingsDialog(parent, state);
    // Nothing else owns the dialog, so every way of closing it must end in hide(). A pointer to it
    // must not be kept beyond that, as the next idle moment of the main loop deletes it.
    dialog->signal_hide().connect([dialog] {
        // Freed from the loop, not inside its own signal.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    });
    dialog->present();
}

}  // namespace tavlo::ui
