#include "ui/foundation/screen.h"

#include <sigc++/adaptors/track_obj.h>

#include "ui/state/app_state.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

Screen::Screen(AppState& state, Gtk::Widget& self, const char* prefix)
    : state_(state), self_(self), actions_(self, prefix) {}

Screen::~Screen() = default;

bool Screen::handleKey(const GdkEventKey& event) {
    return actions_.handleKey(event);
}

std::vector<ShortcutGroup> Screen::shortcuts() const {
    return {shortcutGroup(shortcutsTitle(), actions_.commands())};
}

void Screen::keep(sigc::connection connection) {
    connections_.add(connection);
}

void Screen::follow(std::function<void()> fn) {
    fn();
    keep(state_.changed.connect(std::move(fn)));
}

void Screen::translate(Gtk::Widget& owner, std::function<void()> apply) {
    apply();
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
