/*
 * Builds a scrolling column of label-and-value rows with tag chips below them, out of one JSON
 * document. setDocument() keeps its own copy and rebuild() draws everything from that copy, so a
 * language change can redraw without the caller handing the document over again. rows() and tags()
 * read the widgets back instead of the JSON, which ties them to the exact nesting that rebuild()
 * creates.
 */
#include "ui/document/document_facts.h"

#include <gtkmm/flowboxchild.h>
#include <gtkmm/label.h>

#include "logic/document_details.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

DocumentFacts::DocumentFacts(AppState& state) : Screen(state, *this, "facts") {
    // With no horizontal scrolling the column has to fit the width it is given, so long values
    // wrap instead of running out sideways.
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    column_.set_spacing(16);
    column_.set_margin_top(16);
    column_.set_margin_bottom(16);
    column_.set_margin_start(16);
    column_.set_margin_end(16);
    rows_.set_spacing(12);
    column_.pack_start(rows_, Gtk::PACK_SHRINK);
    tags_.set_selection_mode(Gtk::SELECTION_NONE);
    tags_.set_column_spacing(6);
    tags_.set_row_spacing(6);
    tags_.set_max_children_per_line(30);
    // Keeps a show_all() from outside from revealing the tag box: rebuild() alone decides whether
    // it shows, and while hidden it adds no spacing to the column.
    tags_.set_no_show_all(true);
    column_.pack_start(tags_, Gtk::PACK_SHRINK);
    add(column_);
    show_all_children();
    // The details are text to read: the keys scroll them.
    scrollWithKeys(*this, core::t("document.tab_facts"));
    // Labels, dates and payment words are in the current language.
    translate(*this, [this] {
        setAccessibleName(*this, core::t("document.tab_facts"));
        rebuild();
    });
}

DocumentFacts::~DocumentFacts() = default;

void DocumentFacts::setDocument(const core::Json& document) {
    document_ = document;
    rebuild();
}

void DocumentFacts::rebuild() {
    // get_children() returns a separate vector, so removing rows while walking it does not upset
    // the loop.
    for (Gtk::Widget* row : rows_.get_children())
        rows_.remove(*row);  // managed: the box held the only reference
    for (Gtk::Widget* chip : tags_.get_children())
        tags_.remove(*chip);
    // A default-made document is JSON null, not an object. The old rows and chips are already gone
    // by this point, so such a document leaves the lists empty.
    if (!document_.is_object())
        return;
    for (const logic::FactRow& fact : logic::documentFacts(document_)) {
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        row->set_spacing(2);
        auto* label = Gtk::manage(new Gtk::Label(fact.label));
        label->set_xalign(0.0F);
        addClass(*label, {"body-small", "dim-label"});
        auto* value = Gtk::manage(new Gtk::Label(fact.value));
        wrapLabel(*value);
        makeSelectable(*value);
        // The row is read as "label: value".
        label->set_mnemonic_widget(*value);
        setAccessibleName(*value, fact.label + ": " + fact.value);
        row->pack_start(*label, Gtk::PACK_SHRINK);
        row->pack_start(*value, Gtk::PACK_SHRINK);
        rows_.pack_start(*row, Gtk::PACK_SHRINK);
    }
    const std::vector<std::string> chips = logic::tagChips(document_);
    for (const std::string& text : chips) {
        auto* child = Gtk::manage(new Gtk::FlowBoxChild());
        child->add(*Gtk::manage(new Pill(text)));
        // A flow box cell can take the keyboard focus by default, which would make each chip an
        // extra stop for Tab.
        child->set_can_focus(false);
        tags_.add(*child);
    }
    tags_.set_visible(!chips.empty());
    // Widgets made in GTK 3 start hidden, so the new rows and cells have to be shown after each
    // rebuild.
    rows_.show_all_children();
    tags_.show_all_children();
}

std::vector<std::pair<std::string, std::string>> DocumentFacts::rows() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Gtk::Widget* widget : rows_.get_children()) {
        const auto* row = dynamic_cast<const Gtk::Box*>(widget);
        const auto parts = row ? row->get_children() : std::vector<const Gtk::Widget*>();
        // rebuild() packs two labels per row, label first and value second, and the lines below
        // count on that order. A child that is not a box yields an empty list and is skipped here
        // too.
        if (parts.size() != 2)
            continue;
        out.emplace_back(dynamic_cast<const Gtk::Label*>(parts[0])->get_text(),
                         dynamic_cast<const Gtk::Label*>(parts[1])->get_text());
    }
    return out;
}

std::vector<std::string> DocumentFacts::tags() const {
    std::vector<std::string> out;
    for (const Gtk::Widget* child : tags_.get_children()) {
        const auto* cell = dynamic_cast<const Gtk::FlowBoxChild*>(child);
        if (const auto* pill = cell ? dynamic_cast<const Pill*>(cell->get_child()) : nullptr)
            out.push_back(pill->get_text());
    }
    return out;
}

}  // namespace tavlo::ui
