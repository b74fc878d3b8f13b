/*
 * Builds the settings dialog once in the constructor, then keeps its controls in step with
 * AppState. Data runs in a circle: a click goes to a handler that calls a setter on the state, and
 * refresh() copies the state's values back into the widgets. Because setting a widget from code
 * fires the same signals as a click, refresh() raises refreshing_ and the handlers for
 * notifications, theme and language ignore signals while it is up. The commands that lead
 * elsewhere hide the dialog before they go on, except the account page, which opens with the
 * dialog still showing.
 */
#include "ui/signin/settings.h"

#include "core/i18n.h"
#include "logic/account.h"
#include "ui/foundation/actions.h"
#include "ui/foundation/widgets.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

// Outer width in pixels, given both to the base class and to fitted(), so frame and content are
// derived from one number.
constexpr int k_width = 420;

// An empty text hides its label, so a missing line takes up no row or spacing in the box.
void setText(Gtk::Label& label, const std::string& text) {
    label.set_text(text);
    label.set_visible(!text.empty());
}

}  // namespace

// build() comes before follow(), since refresh() selects among radio buttons that must already be
// grouped and connected.
SettingsDialog::SettingsDialog(AppState& state) : ScreenDialog(state, k_width) {
    bindTitle(*this, "common.settings");
    build();
    follow([this] { refresh(); });
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::build() {
    content().set_spacing(12);
    content().set_margin_top(16);
    fitted(k_width, 0);
    body().set_spacing(12);

    person_.set_from_icon_name("avatar-default-symbolic", Gtk::ICON_SIZE_DND);
    person_.set_valign(Gtk::ALIGN_START);
    accountRow_.set_spacing(16);
    accountRow_.pack_start(person_, Gtk::PACK_SHRINK);
    for (Gtk::Label* label : {&user_, &server_, &tenants_})
        wrapLabel(*label);
    makeSelectable(user_);
    makeSelectable(server_);
    addClass(user_, "title-medium");
    addClass(tenants_, {"body-small", "dim-label"});
    accountText_.set_spacing(2);
    accountText_.pack_start(user_, Gtk::PACK_SHRINK);
    accountText_.pack_start(server_, Gtk::PACK_SHRINK);
    accountText_.pack_start(tenants_, Gtk::PACK_SHRINK);
    accountRow_.pack_start(accountText_, Gtk::PACK_EXPAND_WIDGET);
    body().pack_start(accountRow_, Gtk::PACK_SHRINK);

    wrapLabel(notificationsTitle_);
    wrapLabel(notificationsHint_);
    addClass(notificationsHint_, {"body-small", "dim-label"});
    // Ties the title to the switch, so a mnemonic in the label would act on the switch.
    notificationsTitle_.set_mnemonic_widget(notifications_);
    notificationsText_.set_spacing(2);
    notificationsText_.pack_start(notificationsTitle_, Gtk::PACK_SHRINK);
    notificationsText_.pack_start(notificationsHint_, Gtk::PACK_SHRINK);
    notificationsRow_.set_spacing(16);
    notificationsRow_.set_margin_top(8);
    notificationsRow_.pack_start(notificationsText_, Gtk::PACK_EXPAND_WIDGET);
    notifications_.set_valign(Gtk::ALIGN_CENTER);
    notificationsRow_.pack_end(notifications_, Gtk::PACK_SHRINK);
    bindText(notificationsTitle_, "settings.notifications");
    bindText(notificationsHint_, "settings.notifications_hint");
    translate(notifications_,
              [this] { setAccessibleName(notifications_, core::t("settings.notifications")); });
    // Reacts to the property, so pointer, keyboard and code changes all arrive here. The
    // comparison with the saved value keeps an unchanged setting from being written again.
    notifications_.property_active().signal_changed().connect([this] {
        if (!refreshing_ && notifications_.get_active() != state().config.notifications)
            state().setNotifications(notifications_.get_active());
    });
    body().pack_start(notificationsRow_, Gtk::PACK_SHRINK);

    segmented(appearanceHeading_, "settings.appearance", themeBox_, theme_,
              &SettingsDialog::chooseTheme);
    bindButton(theme_[0], "settings.system");
    bindButton(theme_[1], "settings.light");
    bindButton(theme_[2], "settings.dark");
    segmented(languageHeading_, "settings.language", languageBox_, language_,
              &SettingsDialog::chooseLanguage);
    bindButton(language_[0], "settings.system");
    // The two language names are written in their own language, whatever
    // the current one is.
    setButtonText(language_[1], "Deutsch");
    setButtonText(language_[2], "English");

    // Where the keyboard shortcuts are told; the dialog makes room for them.
    extraActions_.set_margin_top(4);
    addClass(shortcuts_, "text");
    shortcuts_.set_halign(Gtk::ALIGN_START);
    bindButton(shortcuts_, "shortcuts.title");
    setCommand(shortcuts_, actions().add({"shortcuts", "", {}}, [this] {
        // Copied to the stack before hiding, because the dialog and its showShortcuts_ member may
        // be gone once hide() has run.
        auto show = showShortcuts_;
        hide();
        if (show)
            show();
    }));
    extraActions_.pack_start(shortcuts_, Gtk::PACK_SHRINK);
    body().pack_start(extraActions_, Gtk::PACK_SHRINK);

    wrapLabel(version_);
    addClass(version_, {"body-small", "dim-label"});
    version_.set_margin_top(8);
    version_.set_text("Tavlo Companion 0.1.0");
    body().pack_start(version_, Gtk::PACK_SHRINK);

    addAction(account_, "settings.account", "text");
    addAction(signOut_, "settings.sign_out", "text");
    addAction(close_, "common.close", "filled");
    setCommand(account_, actions().add({"account", "", {}}, [this] { state().openWeb("/konto"); }));
    setCommand(signOut_, actions().add({"sign-out", "", {}}, [this] {
        // The dialog may be freed once hidden; the state outlives it.
        AppState& signedIn = state();
        hide();
        signedIn.signOut();
    }));
    // Closing only hides the dialog: no command of its own.
    close_.signal_clicked().connect([this] { hide(); });
    // Whatever the response id, Escape and the window's close button included, the outcome is the
    // same: the dialog hides.
    signal_response().connect([this](int) { hide(); });

    body().show_all();
    // GTK requires a widget to be able to be the default before it can grab it; Enter then closes
    // the dialog.
    close_.set_can_default(true);
    close_.grab_default();
}

// Adds a heading and a row of three linked radio buttons to the body. The caller labels the
// buttons; choose receives the index of the one that became active.
Gtk::Box& SettingsDialog::segmented(Gtk::Label& heading, std::string headingKey, Gtk::Box& box,
                                    std::array<Gtk::RadioButton, 3>& buttons,
                                    void (SettingsDialog::*choose)(int)) {
    wrapLabel(heading);
    addClass(heading, "title-medium");
    heading.set_margin_top(8);
    // The callback runs again on later language changes, so it owns the key, while heading and box
    // are held by reference and must live as long as the dialog. The box takes the heading's text
    // as its accessible name.
    translate(heading, [&heading, &box, key = std::move(headingKey)] {
        heading.set_text(core::t(key));
        setAccessibleName(box, heading.get_text());
    });
    body().pack_start(heading, Gtk::PACK_SHRINK);
    addClass(box, {"linked", "segmented"});
    box.set_halign(Gtk::ALIGN_START);
    // The first button already has a group of its own; the other two join it, which makes the
    // three exclusive.
    auto group = buttons[0].get_group();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0)
            buttons[i].set_group(group);
        buttons[i].set_mode(false);  // a segment, not a radio circle
        const int index = static_cast<int>(i);
        // One click toggles two buttons. Going from light to dark, button 1 reports inactive and
        // is ignored, then or before that button 2 reports active and leads to choose(2).
        buttons[i].signal_toggled().connect([this, &buttons, index, choose] {
            if (!refreshing_ && buttons[index].get_active())
                (this->*choose)(index);
        });
        box.pack_start(buttons[i], Gtk::PACK_SHRINK);
    }
    body().pack_start(box, Gtk::PACK_SHRINK);
    return box;
}

// Takes 48 px off the given width, so 420 gives a content width of 372. The height is ignored: -1
// leaves it to the content.
void SettingsDialog::fitted(int width, int) {
    // A fixed width: the wrapping texts are measured at it.
    content().set_size_request(width - 48, -1);
}

void SettingsDialog::refresh() {
    // Signals from set_active() are delivered before the call returns, so a plain flag around the
    // updates is enough to mute the handlers.
    refreshing_ = true;
    // Without an api object the server text is empty.
    const std::string server = state().api ? state().api->baseText() : std::string();
    const logic::AccountLines lines = logic::accountLines(state().session, server, state().admin);
    setText(user_, lines.user);
    setText(server_, lines.server);
    setText(tenants_, lines.tenants);
    notifications_.set_active(state().config.notifications);
    // Button i stands for entry i of the choices table, so the order of buttons in build() must
    // match the table. If no entry equals the saved value, the selection stays as it was.
    for (std::size_t i = 0; i < theme_.size(); ++i) {
        if (logic::k_theme_choices[i] == state().config.dark)
            theme_[i].set_active(true);
    }
    for (std::size_t i = 0; i < language_.size(); ++i) {
        if (logic::k_language_choices[i] == state().config.language)
            language_[i].set_active(true);
    }
    refreshing_ = false;
}

// Maps the button index back through the same table that refresh() reads, and skips the setter
// when the value is already the saved one.
void SettingsDialog::chooseTheme(int index) {
    if (logic::k_theme_choices[index] != state().config.dark)
        state().setDark(logic::k_theme_choices[index]);
}

void SettingsDialog::chooseLanguage(int index) {
    if (logic::k_language_choices[index] != state().config.language)
        state().setLanguage(logic::k_language_choices[index]);
}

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

}  // namespace tavlo::ui
