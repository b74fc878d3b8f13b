/*
 * Reads widget trees for the page tests. A recursive walk visits each widget before its children,
 * so labelTexts and findButton see the widget they are given first and then its contents in
 * container order. The row lookup stays on the list's direct children, and the text search works
 * on strings already collected.
 */
#include "page_helpers.h"

#include <gtkmm/container.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <functional>

namespace tavlo::ui::testing {

namespace {

void walk(Gtk::Widget& widget, const std::function<void(Gtk::Widget&)>& visit) {
    visit(widget);
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
        for (Gtk::Widget* child : container->get_children())
            walk(*child, visit);
    }
}

}  // namespace

std::vector<std::string> labelTexts(Gtk::Widget& widget) {
    std::vector<std::string> texts;
    walk(widget, [&](Gtk::Widget& w) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&w))
            texts.push_back(label->get_text());
    });
    return texts;
}

bool anyHolds(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
        return text.find(part) != std::string::npos;
    });
}

Gtk::Button* findButton(Gtk::Widget& widget, const std::string& label) {
    Gtk::Button* found = nullptr;
    // The walk cannot be stopped early, so later matches are still visited; !found keeps the first
    // one.
    walk(widget, [&](Gtk::Widget& w) {
        if (auto* button = dynamic_cast<Gtk::Button*>(&w);
            button && !found && button->get_label() == label)
            found = button;
    });
    return found;
}

std::vector<ListRow*> listRows(Gtk::ListBox& list) {
    std::vector<ListRow*> rows;
    for (Gtk::Widget* child : list.get_children()) {
        if (auto* row = dynamic_cast<ListRow*>(child))
            rows.push_back(row);
    }
    return rows;
}

}  // namespace tavlo::ui::testing
