#include "ui/foundation/actions.h"

#include <giomm/simpleaction.h>
#include <gtk/gtk.h>
#include <gtkmm/popover.h>
#include <gtkmm/shortcutsgroup.h>
#include <gtkmm/shortcutssection.h>
#include <gtkmm/shortcutsshortcut.h>
#include <gtkmm/shortcutswindow.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "core/i18n.h"

namespace tavlo::ui {

namespace {

// The modifiers a shortcut may carry; lock keys and mouse buttons never count.
GdkModifierType shortcutMods(guint state) {
    return GdkModifierType(state & gtk_accelerator_get_default_mod_mask());
}

// The key of a press without the modifiers its own character used up.
void pressedKey(const GdkEventKey& event, guint& keyval, GdkModifierType& mods) {
    keyval = event.keyval;
    GdkModifierType consumed = GdkModifierType(0);
    GdkKeymap* keymap = gdk_keymap_get_for_display(
        event.window ? gdk_window_get_display(event.window) : gdk_display_get_default());
    guint translated = 0;
    if (keymap && gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode,
                                                      GdkModifierType(event.state), event.group,
                                                      &translated, nullptr, nullptr, &consumed)) {
        keyval = translated;
    }
    keyval = gdk_keyval_to_lower(keyval);
    mods = GdkModifierType(shortcutMods(event.state) & ~consumed);
}

}  // namespace

void setCommand(Gtk::Widget& actionable, const std::string& fullName) {
    gtk_actionable_set_action_name(GTK_ACTIONABLE(actionable.gobj()), fullName.c_str());
}

void setCommand(Gtk::Widget& actionable, const std::string& fullName, const std::string& item) {
    gtk_actionable_set_action_target_value(GTK_ACTIONABLE(actionable.gobj()),
                                           g_variant_new_string(item.c_str()));
    setCommand(actionable, fullName);
}

bool keyMatches(const GdkEventKey& event, const std::string& accel) {
    guint key = 0;
    GdkModifierType accelMods = GdkModifierType(0);
    gtk_accelerator_parse(accel.c_str(), &key, &accelMods);
    if (key == 0)
        return false;
    guint keyval = 0;
    GdkModifierType mods = GdkModifierType(0);
    pressedKey(event, keyval, mods);
    return keyval == gdk_keyval_to_lower(key) && mods == shortcutMods(accelMods);
}

// --- Actions ---

Actions::Actions(Gtk::Widget& owner, std::string prefix)
    : owner_(owner), prefix_(std::move(prefix)), group_(Gio::SimpleActionGroup::create()) {
    owner_.insert_action_group(prefix_, group_);
}

Actions::~Actions() {
    // The widget may outlive its screen part for a moment (base classes go
    // last); its buttons must not reach handlers that are gone. A widget that
    // GTK destroys first takes its groups along by itself.
    if (GtkWidget* widget = owner_.gobj(); widget != nullptr && GTK_IS_WIDGET(widget))
        gtk_widget_insert_action_group(widget, prefix_.c_str(), nullptr);
}

std::string Actions::add(Command command, std::function<void()> handler) {
    auto action = Gio::SimpleAction::create(command.name);
    action->signal_activate().connect(
        [handler = std::move(handler)](const Glib::VariantBase&) { handler(); });
    return addAction(action, std::move(command));
}

std::string Actions::addForItem(Command command,
                                std::function<void(const std::string& item)> handler) {
    command.accels.clear();
    auto action = Gio::SimpleAction::create(command.name, Glib::VARIANT_TYPE_STRING);
    action->signal_activate().connect(
        [handler = std::move(handler)](const Glib::VariantBase& item) {
            handler(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(item).get());
        });
    return addAction(action, std::move(command));
}

std::string Actions::addAction(const Glib::RefPtr<Gio::SimpleAction>& action, Command command) {
    group_->add_action(action);
    std::vector<Key> keys;
    for (const std::string& accel : command.accels) {
        Key key;
        gtk_accelerator_parse(accel.c_str(), &key.keyval, &key.mods);
        if (key.keyval != 0)
            keys.push_back(key);
    }
    const std::string name = fullName(command.name);
    keys_.push_back(std::move(keys));
    commands_.push_back(std::move(command));
    return name;
}

void Actions::setEnabled(const std::string& name, bool enabled) {
    if (auto action = Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(group_->lookup_action(name)))
        action->set_enabled(enabled);
}

bool Actions::enabled(const std::string& name) const {
    return group_->has_action(name) && group_->get_action_enabled(name);
}

bool Actions::has(const std::string& name) const {
    return group_->has_action(name);
}

bool Actions::activate(const std::string& name) {
    // An item's command waits for its button to name the item.
    if (!enabled(name) ||
        g_action_group_get_action_parameter_type(G_ACTION_GROUP(group_->gobj()), name.c_str()))
        return false;
    group_->activate_action(name);
    return true;
}

bool Actions::handleKey(const GdkEventKey& event) {
    guint keyval = 0;
    GdkModifierType mods = GdkModifierType(0);
    pressedKey(event, keyval, mods);
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        const bool matches = std::any_of(keys_[i].begin(), keys_[i].end(), [&](const Key& key) {
            return gdk_keyval_to_lower(key.keyval) == keyval && shortcutMods(key.mods) == mods;
        });
        // The handler may end this screen; nothing of it is touched afterwards.
        if (matches && activate(commands_[i].name))
            return true;
    }
    return false;
}

// --- KeyHook ---

KeyHook::KeyHook(Gtk::Widget& owner, Handler handler)
    : owner_(owner), handler_(std::move(handler)) {
    hierarchy_ = owner_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { attach(); });
    attach();
}

void KeyHook::attach() {
    keys_.disconnect();
    Gtk::Widget* top = owner_.get_toplevel();
    if (top == nullptr || !top->get_is_toplevel())
        return;
    // Before the window's own handling, which hands keys to the focused widget
    // first: a shortcut works wherever the focus is.
    keys_ = top->signal_key_press_event().connect(sigc::mem_fun(*this, &KeyHook::pressed), false);
}

bool KeyHook::pressed(GdkEventKey* event) {
    if (event == nullptr || !owner_.get_mapped())
        return false;
    if (auto* window = dynamic_cast<Gtk::Window*>(owner_.get_toplevel())) {
        Gtk::Widget* focus = window->get_focus();
        if (focus != nullptr && gtk_widget_get_ancestor(focus->gobj(), GTK_TYPE_POPOVER) != nullptr)
            return false;
    }
    return handler_(*event);
}

// --- shortcuts window ---

namespace {

// A key of the number pad. Such a shortcut repeats one on the main keys
// ("<Control>KP_Add" beside "<Control>plus"), and the shortcuts window draws
// both alike: it works, but is not listed.
bool onNumberPad(const std::string& accel) {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    gtk_accelerator_parse(accel.c_str(), &key, &mods);
    return (key >= GDK_KEY_KP_Space && key <= GDK_KEY_KP_9) || key == GDK_KEY_KP_Equal;
}

// Names every toggle button inside `widget`, GTK's own parts included.
void nameToggles(GtkWidget* widget, const std::string& name) {
    if (GTK_IS_TOGGLE_BUTTON(widget)) {
        atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
        gtk_widget_set_tooltip_text(widget, name.c_str());
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    struct Walk {
        const std::string* name;
    } walk{&name};
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            nameToggles(child, *static_cast<Walk*>(data)->name);
        },
        &walk);
    if (GTK_IS_WINDOW(widget)) {
        if (GtkWidget* titlebar = gtk_window_get_titlebar(GTK_WINDOW(widget)))
            nameToggles(titlebar, name);
    }
}

// A range of keys with the same modifiers written once: "<Control>1...6"
// shows Ctrl + 1 ⋯ 6, narrower than Ctrl + 1 ⋯ Ctrl + 6.
std::string shortRange(const std::string& accel) {
    const auto dots = accel.find("...");
    const auto modifiers = accel.rfind('>', dots);
    if (dots == std::string::npos || modifiers == std::string::npos)
        return accel;
    const std::string prefix = accel.substr(0, modifiers + 1);
    const std::string last = accel.substr(dots + 3);
    if (!last.starts_with(prefix))
        return accel;
    return accel.substr(0, dots + 3) + last.substr(prefix.size());
}

// Lets the titles of the shortcuts wrap and the search field shrink, as a
// phone's width needs.
void wrapTitles(GtkWidget* widget) {
    // GTK's search field asks for room for forty characters.
    if (GTK_IS_SEARCH_ENTRY(widget))
        gtk_entry_set_width_chars(GTK_ENTRY(widget), 12);
    if (GTK_IS_LABEL(widget) && gtk_widget_get_ancestor(widget, GTK_TYPE_SHORTCUTS_SHORTCUT)) {
        gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD);
        gtk_label_set_max_width_chars(GTK_LABEL(widget), 24);
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { wrapTitles(child); }, nullptr);
}

// GTK's shortcuts window does not take apart the box that holds its search
// bar and pages: the box outlived the window with a parent that was freed,
// and its accessible led a screen reader into it. When the window goes, the
// box is taken out of it (kept alive, so the window's own teardown still
// finds its pages) and destroyed once the window is freed.
void releasePages(GtkWidget* window, gpointer) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    if (box == nullptr)
        return;
    g_object_ref(box);
    gtk_container_remove(GTK_CONTAINER(window), box);
    // Data goes last, after every dispose and the window's own finalize.
    g_object_set_data_full(G_OBJECT(window), "tavlo-released-pages", box, [](gpointer held) {
        gtk_widget_destroy(GTK_WIDGET(held));
        g_object_unref(held);
    });
}
}  // namespace

ShortcutGroup shortcutGroup(const std::string& title, const std::vector<Command>& commands) {
    ShortcutGroup group{title, {}};
    for (const Command& command : commands) {
        if (command.titleKey.empty() || command.accels.empty())
            continue;
        std::string accels;
        for (const std::string& accel : command.accels) {
            if (onNumberPad(accel))
                continue;
            if (!accels.empty())
                accels += ' ';
            accels += accel;
        }
        if (accels.empty())
            continue;
        group.shortcuts.emplace_back(accels, core::t(command.titleKey));
    }
    return group;
}

std::unique_ptr<Gtk::Window> makeShortcutsWindow(const std::vector<ShortcutGroup>& groups) {
    auto window = std::make_unique<Gtk::ShortcutsWindow>();
    window->set_title(core::t("shortcuts.title"));
    auto* section = Gtk::manage(new Gtk::ShortcutsSection());
    section->property_section_name() = "main";
    // Few lines to a column: a phone's window shows a page of them at a
    // time, with buttons to the next, rather than a column taller than it.
    section->property_max_height() = 8;
    for (const ShortcutGroup& group : groups) {
        if (group.shortcuts.empty())
            continue;
        auto* box = Gtk::manage(new Gtk::ShortcutsGroup());
        box->property_title() = group.title;
        for (const auto& [accels, title] : group.shortcuts) {
            // One row per key: side by side, two keys need more width than
            // a phone has.
            std::istringstream keys(accels);
            for (std::string accel; keys >> accel;) {
                auto* row = Gtk::manage(new Gtk::ShortcutsShortcut());
                row->property_accelerator() = shortRange(accel);
                row->property_title() = title;
                box->add(*row);
            }
        }
        section->add(*box);
    }
    // A section must be visible when it is added, or the window opens on its
    // empty search page.
    section->show_all();
    window->add(*section);
    window->property_section_name() = "main";
    g_signal_connect(window->gobj(), "destroy", G_CALLBACK(releasePages), nullptr);
    // GTK's search button in the window's title bar has an icon and no name.
    nameToggles(GTK_WIDGET(window->gobj()), core::t("shortcuts.search"));
    wrapTitles(GTK_WIDGET(window->gobj()));
    return window;
}

}  // namespace tavlo::ui
