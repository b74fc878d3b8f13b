/*
 * Gives views their shared behaviour: commands, adopted child screens and texts that follow the
 * language. Keys and the shortcuts list both go through this screen's own commands first and then
 * through parts_ in the order of adoption. The bind functions all rest on translate, which applies
 * a text at once and again on each languageChanged.
 */
#include "ui/foundation/screen.h"

#include <sigc++/adaptors/track_obj.h>

#include "ui/foundation/widgets.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

Screen::Screen(AppState& state, Gtk::Widget& self, const char* prefix)
    : state_(state), self_(self), actions_(self, prefix) {}

Screen::~Screen() = default;

bool Screen::handleKey(const GdkEventKey& event) {
    if (actions_.handleKey(event))
        return true;
    for (const auto& part : parts_) {
        // A part may be null for now; the next one is then asked.
        if (Screen* screen = part(); screen != nullptr && screen->handleKey(event))
            return true;
    }
    return false;
}

std::vector<ShortcutGroup> Screen::shortcuts() const {
    std::vector<Command> commands;
    collectCommands(commands);
    return {shortcutGroup(shortcutsTitle(), commands)};
}

void Screen::collectCommands(std::vector<Command>& into) const {
    const std::vector<Command>& own = actions_.commands();
    into.insert(into.end(), own.begin(), own.end());
    for (const auto& part : parts_) {
        // Recurses, so the parts of parts are listed too.
        if (const Screen* screen = part())
            screen->collectCommands(into);
    }
}

void Screen::adopt(std::function<Screen*()> part) {
    parts_.push_back(std::move(part));
}

void Screen::adopt(Screen& part) {
    // Holds only a reference: part must live as long as this screen can be asked for keys or
    // shortcuts.
    adopt([&part] { return &part; });
}

void Screen::keep(sigc::connection connection) {
    connections_.add(connection);
}

void Screen::follow(std::function<void()> fn) {
    // Called before the connect below moves it away.
    fn();
    keep(state_.changed.connect(std::move(fn)));
}

void Screen::translate(Gtk::Widget& owner, std::function<void()> apply) {
    apply();
    // track_obj drops the slot when owner is destroyed, so the references to widgets that the
    // bindings capture are not used after that.
    keep(state_.languageChanged.connect(sigc::track_obj(std::move(apply), owner)));
}

void Screen::bindText(Gtk::Label& label, std::string key, core::TextArgs args) {
    translate(label, [&label, key = std::move(key), args = std::move(args)] {
        label.set_text(core::t(key, args));
    });
}

void Screen::bindButton(Gtk::Button& button, std::string key) {
    translate(button, [&button, key = std::move(key)] { setButtonText(button, core::t(key)); });
}

void Screen::bindTooltip(Gtk::Widget& widget, std::string key) {
    translate(widget, [&widget, key = std::move(key)] {
        const std::string text = core::t(key);
        widget.set_tooltip_text(text);
        setAccessibleName(widget, text);
    });
}

void Screen::bindField(LabelledField& field, std::string key) {
    translate(field, [&field, key = std::move(key)] { field.setLabel(core::t(key)); });
}

void Screen::bindTitle(Gtk::Window& window, std::string key) {
    translate(window, [&window, key = std::move(key)] {
        const std::string text = core::t(key);
        window.set_title(text);
        setAccessibleName(window, text);
    });
}

}  // namespace tavlo::ui
