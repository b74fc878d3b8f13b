/*
 * Runs document searches and lists the hits, page by page, with a last row that loads more. A
 * search goes from search(), which asks list_ for the next request, through the loader to fetch(),
 * whose answer goes back into list_ and from there into rows. ids_ runs parallel to the hit rows
 * and tells which document a row opens, so rows and ids_ have to change together. After each step
 * updateState() derives the messages and buttons from list_.
 */
#include "ui/search/search.h"

#include <gtkmm/window.h>

#include "core/i18n.h"
#include "ui/state/app_state.h"
#include "ui/document/open_document.h"

namespace tavlo::ui {

SearchPage::SearchPage(AppState& state)
    : Page(state, PageKind::Search),
      searches_(state, results_, [this](const Loader::Load& load) { fetch(load); }),
      compact_(*this, [this](bool compact) { applyLayout(compact); }) {
    form_.set_spacing(8);
    query_.set_hexpand(true);
    query_.set_icon_from_icon_name("edit-find-symbolic", Gtk::ENTRY_ICON_PRIMARY);
    query_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
    // Enter starts a new search even while one runs: the button waits, the
    // field never does.
    keep(query_.signal_activate().connect([this] { search(false); }));
    translate(query_, [this] {
        const std::string hint = core::t("search.hint");
        query_.set_placeholder_text(hint);
        setAccessibleName(query_, hint);
    });
    addClass(submit_, "filled");
    submit_.set_valign(Gtk::ALIGN_CENTER);
    bindButton(submit_, "search.submit");
    setCommand(submit_, actions().add({"search", "", {}}, [this] { search(false); }));
    form_.pack_start(query_, true, true);
    form_.pack_start(submit_, false, false);
    pack_start(form_, false, false);

    // The error and total lines opt out of show_all_children() below; updateState() decides when
    // they show.
    error_.set_no_show_all(true);
    wrapLabel(error_);
    addClass(error_, "error-text");
    results_.pack_start(error_, false, false);
    total_.set_no_show_all(true);
    total_.set_xalign(0.0F);
    addClass(total_, {"body-small", "dim-label"});
    results_.pack_start(total_, false, false);

    hits_.set_selection_mode(Gtk::SELECTION_NONE);
    hits_.set_activate_on_single_click(true);
    keep(hits_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        const int index = row->get_index();
        // The row's position is the index into ids_. With three hits the valid positions are 0 to
        // 2, and the load-more row at 3 falls outside. A hit without a document id has an empty
        // entry and opens nothing.
        if (row != &moreRow_ && index >= 0 && static_cast<std::size_t>(index) < ids_.size() &&
            ids_[index])
            openDocument(*this, this->state(), *ids_[index]);
    }));
    addClass(more_, "outlined");
    more_.set_halign(Gtk::ALIGN_CENTER);
    more_.set_margin_top(8);
    more_.set_margin_bottom(8);
    bindButton(more_, "search.more");
    setCommand(more_, actions().add({"more", "", {}}, [this] { search(true); }));
    moreRow_.add(more_);
    // The row itself takes no activation, selection or focus, leaving these to the button inside
    // it.
    moreRow_.set_activatable(false);
    moreRow_.set_selectable(false);
    moreRow_.set_can_focus(false);
    // The order matters: show_all() would skip the row once no-show-all is set. This way the
    // button inside is already visible, and updateState() only has to switch the row.
    moreRow_.show_all();
    moreRow_.set_no_show_all(true);
    moreRow_.hide();
    hits_.add(moreRow_);
    tabIntoListOnce(hits_);
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_.set_can_focus(false);
    scroll_.add(hits_);
    results_.pack_start(scroll_, true, true);
    // No search runs until the user asks: the empty list shows meanwhile.
    searches_.idle();
    pack_start(searches_, true, true);
    show_all_children();

    // Row texts and the total are set as finished strings instead of bound ones, so they are made
    // again here from the hits list_ already holds, without a new request.
    translate(*this, [this] {
        rebuildRows();
        updateState();
    });
    keep(signal_map().connect([this] { focusQuery(); }));
    applyLayout(false);
    focusQuery();
}

SearchPage::~SearchPage() = default;

// With more set it continues the current list, otherwise it starts a new one. list_ may decline by
// returning no request, and then nothing on the page changes.
void SearchPage::search(bool more) {
    const std::optional<logic::SearchList::Request> request = list_.start(more);
    if (!request)
        return;
    // Stored before load(), because fetch() reads the offset from it.
    request_ = *request;
    if (!more)
        rebuildRows();
    updateState();
    searches_.load();
}

void SearchPage::fetch(const Loader::Load& load) {
    state().call(load.scope(), &core::TavloApi::search, query_.get_text(), request_.offset,
                 [this, load](core::Result<core::Json> result) {
                     // The number of hits before the answer marks where the new ones begin. If 20
                     // are held and 20 more arrive, rows are added for positions 20 to 39 and the
                     // earlier ones stay untouched.
                     const std::size_t before = list_.hits().size();
                     try {
                         list_.answered(result.get());
                         appendRows(before);
                     } catch (...) {
                         // errorText() takes no argument and describes the exception being
                         // handled, so it has to be called inside the catch block. Rows already
                         // listed stay.
                         list_.failed(core::errorText());
                     }
                     updateState();
                     // Reached after success and failure alike; load was copied into the callback
                     // so that it can still be finished here.
                     load.done();
                 });
}

// Collects the hit rows into a separate vector, so the caller can remove them from the list while
// looping.
std::vector<ListRow*> SearchPage::hitRows() {
    std::vector<ListRow*> rows;
    for (Gtk::Widget* child : hits_.get_children()) {
        if (auto* row = dynamic_cast<ListRow*>(child))
            rows.push_back(row);
    }
    return rows;
}

// Adds rows for the hits from the given position on. It relies on ids_ having one entry per hit
// row already listed: with two hits, the next row goes in at position 2 and pushes the load-more
// row to 3.
void SearchPage::appendRows(std::size_t from) {
    const std::vector<core::Json>& hits = list_.hits();
    for (std::size_t i = from; i < hits.size(); ++i) {
        const logic::SearchHitRow model = logic::searchHitRow(hits[i]);
        auto* row = Gtk::manage(new ListRow());
        row->setIcon("x-office-document-symbolic");
        row->setTitle(model.title);
        row->setSubtitle(model.subtitle);
        row->setSubtitleLines(2);
        row->set_activatable(model.documentId.has_value());
        // show_all_children() ran at construction, so a row added later has to be shown by itself.
        row->show();
        // Before the load-more entry, which stays last.
        hits_.insert(*row, static_cast<int>(ids_.size()));
        // Stored even when empty, or the positions of later rows would no longer match.
        ids_.push_back(model.documentId);
    }
}

void SearchPage::rebuildRows() {
    for (ListRow* row : hitRows())
        hits_.remove(*row);  // managed: the list held the only reference
    // Has to happen before appending, since the size of ids_ is the insert position.
    ids_.clear();
    appendRows(0);
}

void SearchPage::updateState() {
    error_.set_text(list_.error().value_or(""));
    error_.set_visible(list_.error().has_value());
    total_.set_text(core::t("search.total", {{"n", std::to_string(list_.total())}}));
    total_.set_visible(list_.searched());
    moreRow_.set_visible(list_.canLoadMore());
    // Both actions wait while a request runs. Enter in the query field calls search() directly and
    // is not held back by this.
    actions().setEnabled("search", !list_.busy());
    actions().setEnabled("more", !list_.busy());
}

void SearchPage::focusQuery() {
    // Outside a window get_toplevel() returns a widget that is no Gtk::Window, so the cast gives
    // null and the focus is left alone.
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (!window || !get_mapped())
        return;
    // The user's place inside the page stays where it is.
    if (Gtk::Widget* focus = window->get_focus(); focus && focus->is_ancestor(*this))
        return;
    // Leaves the text unselected, so the next key adds to the query instead of replacing it.
    query_.grab_focus_without_selecting();
}

// Unlike focusQuery(), this moves the focus even when it is already inside the page, and reports
// whether the field could take it.
bool SearchPage::focusFirst() {
    if (!query_.get_mapped())
        return false;
    query_.grab_focus_without_selecting();
    return true;
}

void SearchPage::applyLayout(bool compact) {
    for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&form_, &error_, &total_})
        setPageMargins(*part, compact);
    form_.set_margin_top(compact ? 4 : 0);
    form_.set_margin_bottom(8);
    error_.set_margin_bottom(4);
    total_.set_margin_bottom(4);
    hits_.set_margin_start(compact ? 0 : 12);
    hits_.set_margin_end(compact ? 0 : 12);
}

}  // namespace tavlo::ui
