/*
 * Turns the session's pairs of tenant and role into sorted lines and shows each as a label.
 * roleLines() does the part without GTK; showTenants() runs through follow() and rebuilds the
 * labels only when the tenants differ from those in shown_. A language change needs no rebuilding,
 * as each label has its own binding. lines() reads the texts back from the labels.
 */
#include "example_page.h"

#include <algorithm>

#include "core/i18n.h"
#include "ui/state/app_state.h"

namespace tavlo::logic::example {

std::vector<RoleLine> roleLines(const std::vector<std::pair<std::string, std::string>>& tenants) {
    std::vector<RoleLine> lines;
    for (const auto& [tenant, role] : tenants) {
        // A role outside these three gets an empty key, so "boss" is shown as it was sent.
        const bool named = role == "reader" || role == "editor" || role == "owner";
        lines.push_back({tenant, named ? "role." + role : "", role});
    }
    std::sort(lines.begin(), lines.end(),
              [](const RoleLine& a, const RoleLine& b) { return a.tenant < b.tenant; });
    return lines;
}

}  // namespace tavlo::logic::example

namespace tavlo::ui::example {

RolesPage::RolesPage(AppState& state) : Page(state, k_roles_kind) {
    list_.set_spacing(8);
    list_.set_margin_start(24);
    list_.set_margin_end(24);
    pack_start(list_, false, false);
    list_.show();
    // The lines follow the session; their texts follow the language.
    follow([this] { showTenants(); });
}

void RolesPage::showTenants() {
    std::vector<std::pair<std::string, std::string>> tenants;
    if (state().session)
        tenants = state().session->tenants;
    // Keeps the labels when nothing changed. With no session the list of tenants is empty, and old
    // lines are removed below.
    if (tenants == shown_ && !list_.get_children().empty())
        return;
    shown_ = std::move(tenants);
    // get_children() returns a copy, so removing while looping is fine.
    for (Gtk::Widget* line : list_.get_children())
        list_.remove(*line);  // the box held the only reference
    for (const logic::example::RoleLine& line : logic::example::roleLines(shown_)) {
        auto* label = Gtk::manage(new Gtk::Label());
        label->set_xalign(0);
        // Bound to the language: a rebuilt line takes its binding along.
        translate(*label, [label, line] {
            const std::string role = line.roleKey.empty() ? line.role : core::t(line.roleKey);
            label->set_text(line.tenant + " – " + role);
        });
        list_.pack_start(*label, false, false);
        label->show();
    }
}

std::vector<std::string> RolesPage::lines() const {
    // The cast holds because showTenants() puts nothing but labels into list_.
    std::vector<std::string> texts;
    for (const Gtk::Widget* line : list_.get_children())
        texts.push_back(static_cast<const Gtk::Label*>(line)->get_text());
    return texts;
}

}  // namespace tavlo::ui::example
