/*
 * Fills the overview page with a card of counts per tenant, the open invoices and the deadlines.
 * Each load sends three requests whose answers gather in one shared Load; finishLoad() waits for
 * the last, moves them into data_ and has show() rebuild the widgets. A change of language runs
 * show() again on the same data_ without asking the server. A click on a row finds its document by
 * the row's index in a list of ids that showRows() keeps in step with the rows.
 */
#include "ui/overview/overview.h"

#include <gtkmm/button.h>
#include <gtkmm/image.h>

#include "core/i18n.h"
#include "ui/document/open_document.h"
#include "ui/foundation/actions.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

constexpr int k_card_width = 260;
// The command's name: the constructor registers it and countLine() looks it up, so both have to
// use this constant.
constexpr const char* k_to_review = "to-review";

// There is no default case, so a compiler can warn when a new icon is not handled here. Receipt
// takes the general icon at the end.
const char* iconName(logic::OverviewRow::Icon icon) {
    switch (icon) {
        case logic::OverviewRow::Icon::Overdue:
            return "dialog-warning-symbolic";
        case logic::OverviewRow::Icon::Deadline:
            return "x-office-calendar-symbolic";
        case logic::OverviewRow::Icon::Receipt:
            break;
    }
    return "text-x-generic-symbolic";
}

void heading(Gtk::Label& label) {
    label.set_xalign(0.0F);
    addClass(label, "title-medium");
    label.set_margin_top(8);
}

void emptyText(Gtk::Label& label) {
    wrapLabel(label);
    addClass(label, "dim-label");
}

void list(Gtk::ListBox& box) {
    tabIntoListOnce(box);
    // Rows are there to be opened, not selected; one click is enough.
    box.set_selection_mode(Gtk::SELECTION_NONE);
    box.set_activate_on_single_click(true);
    addClass(box, "boxed-list");
}

}  // namespace

// The three answers of one load as they arrive.
struct OverviewPage::Load {
    explicit Load(const Loader::Load& load) : loading(load) {}

    Loader::Load loading;
    // Optional, because an empty list is an answer too: a missing value means that the answer has
    // not arrived yet.
    std::optional<core::Json> overview;
    std::optional<std::vector<core::Json>> invoices;
    std::optional<std::vector<core::Json>> deadlines;
    bool failed = false;
};

OverviewPage::OverviewPage(AppState& state)
    : Page(state, PageKind::Overview),
      view_(
          state, body_, [this](const Loader::Load& loading) { fetch(loading); },
          [this] { refresh(); }) {
    addRefresh([this] { refresh(); });
    loadsWith(view_);
    // Every count of documents waiting leads to the review page.
    actions().add({k_to_review, "", {}}, [this] { this->state().goTo(PageKind::Review); });

    Gtk::Box& column = body_.column();
    column.pack_start(tenants_, false, false);

    heading(invoicesHeading_);
    emptyText(noInvoices_);
    list(invoices_);
    heading(deadlinesHeading_);
    emptyText(noDeadlines_);
    list(deadlines_);
    for (Gtk::Widget* part :
         std::initializer_list<Gtk::Widget*>{&invoicesHeading_, &noInvoices_, &invoices_,
                                             &deadlinesHeading_, &noDeadlines_, &deadlines_})
        column.pack_start(*part, false, false);
    bindText(invoicesHeading_, "overview.open_invoices");
    bindText(noInvoices_, "overview.no_invoices");
    bindText(deadlinesHeading_, "overview.deadlines");
    bindText(noDeadlines_, "overview.no_deadlines");

    // The handler keeps a reference to the member vector, not a copy, so it sees the ids of the
    // latest showRows(). With the ids {"a", none}, row 0 opens "a" and row 1 does nothing; an
    // index outside the list is ignored as well.
    auto opener = [this](const std::vector<std::optional<std::string>>& ids) {
        return [this, &ids](Gtk::ListBoxRow* row) {
            const int index = row->get_index();
            if (index >= 0 && static_cast<std::size_t>(index) < ids.size() && ids[index])
                openDocument(*this, this->state(), *ids[index]);
        };
    };
    keep(invoices_.signal_row_activated().connect(opener(invoiceIds_)));
    keep(deadlines_.signal_row_activated().connect(opener(deadlineIds_)));

    column.show_all();
    // Comes after show_all(), which would otherwise skip these four. From here on showRows()
    // decides which of them are visible, and a later show_all() cannot bring back a hidden one.
    for (Gtk::Widget* part :
         std::initializer_list<Gtk::Widget*>{&noInvoices_, &invoices_, &noDeadlines_, &deadlines_})
        part->set_no_show_all(true);
    pack_start(view_, true, true);
    view_.show();

    // data_ is unset until the first load has succeeded, and show() reads it unchecked, hence the
    // test.
    translate(*this, [this] {
        // Counts, dates and amounts are texts of the language: made anew.
        if (data_)
            show();
    });
    // Last, once the widgets and handlers that an answer needs are in place.
    view_.load();
}

OverviewPage::~OverviewPage() = default;

// The load covers just this page's three answers; the state is polled along with it.
void OverviewPage::refresh() {
    view_.load();
    state().poll();
}

// The requests run side by side and may answer in any order. Each callback holds the shared Load,
// which therefore lives until the last of them is gone. Only the first failure is reported;
// answers after it are stored but finishLoad() no longer uses them.
void OverviewPage::fetch(const Loader::Load& loading) {
    auto load = std::make_shared<Load>(loading);
    auto failed = [load](std::exception_ptr error) {
        if (load->failed)
            return;
        // No partial data: one failure fails the whole load.
        load->failed = true;
        load->loading.fail(std::move(error));
    };
    core::Scope& scope = loading.scope();
    state().call(scope, &core::TavloApi::overview,
                 [this, load, failed](core::Result<core::Json> r) {
                     if (!r.ok())
                         return failed(r.error());
                     load->overview = std::move(r.get());
                     finishLoad(load);
                 });
    state().call(scope, &core::TavloApi::openInvoices,
                 [this, load, failed](core::Result<std::vector<core::Json>> r) {
                     if (!r.ok())
                         return failed(r.error());
                     load->invoices = std::move(r.get());
                     finishLoad(load);
                 });
    state().call(scope, &core::TavloApi::deadlines,
                 [this, load, failed](core::Result<std::vector<core::Json>> r) {
                     if (!r.ok())
                         return failed(r.error());
                     load->deadlines = std::move(r.get());
                     finishLoad(load);
                 });
}

// Called after each successful answer; with invoices and deadlines in but the overview missing it
// just returns. Since data_ is replaced only when all three are there, a failed load leaves the
// earlier data untouched.
void OverviewPage::finishLoad(const std::shared_ptr<Load>& load) {
    if (load->failed || !load->overview || !load->invoices || !load->deadlines)
        return;
    data_ = logic::OverviewData{logic::tenantSummaries(*load->overview), std::move(*load->invoices),
                                std::move(*load->deadlines)};
    show();
    // After show(), so the new content is in place when the load is reported as done.
    load->loading.done();
}

// Needs data_ to be set; both callers make sure of it.
void OverviewPage::show() {
    showTenants();
    showRows(invoices_, noInvoices_, invoiceIds_, data_->invoices, &logic::invoiceRow);
    showRows(deadlines_, noDeadlines_, deadlineIds_, data_->deadlines, &logic::deadlineRow);
}

void OverviewPage::showTenants() {
    tenants_.clear();
    for (const core::Json& summary : data_->tenants) {
        const logic::TenantCard model = logic::tenantCard(summary);
        auto* card = Gtk::manage(new Card(4));
        card->set_size_request(k_card_width, -1);
        card->set_hexpand(false);
        card->set_halign(Gtk::ALIGN_START);
        auto* code = Gtk::manage(new Gtk::Label(model.code));
        code->set_xalign(0.0F);
        code->set_ellipsize(Pango::ELLIPSIZE_END);
        // Together with the ellipsis this keeps a long code from asking for its full width and
        // stretching the card beyond k_card_width.
        code->set_max_width_chars(1);
        addClass(*code, "title-large");
        code->set_margin_bottom(4);
        card->pack_start(*code, false, false);
        for (const logic::CountLine& line : model.counts)
            card->pack_start(*countLine(line), false, false);
        card->show_all();
        tenants_.append(*card);
    }
    tenants_.set_visible(!data_->tenants.empty());
}

// Builds a label with its count at the right edge. A line without a tap target is returned as the
// bare row, the others inside a flat button that runs the review command.
Gtk::Widget* OverviewPage::countLine(const logic::CountLine& line) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    row->set_spacing(12);
    auto* label = Gtk::manage(new Gtk::Label(core::t(line.labelKey)));
    label->set_xalign(0.0F);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    auto* count = Gtk::manage(new Gtk::Label(std::to_string(line.count)));
    addClass(*count, "count");
    if (line.coloured())
        addClass(*count, "error-text");
    row->pack_start(*label, true, true);
    row->pack_end(*count, false, false);
    if (line.tap == logic::CountLine::Tap::None) {
        // In line with the texts of a tappable line, inside its border and padding.
        row->set_margin_start(9);
        row->set_margin_end(9);
        row->set_margin_top(3);
        row->set_margin_bottom(3);
        return row;
    }
    auto* button = Gtk::manage(new Gtk::Button());
    addClass(*button, {"flat", "count-line"});
    button->add(*row);
    // The button holds a box, not a label, so its name is put together by hand: "Receipts" with a
    // count of 3 is read as "Receipts 3".
    setAccessibleName(*button, label->get_text() + " " + count->get_text());
    setCommand(*button, actions().fullName(k_to_review));
    return button;
}

// Serves both lists; rowOf turns an item into what its row shows. Rows and ids are emptied and
// filled together, one id per row, because the click handler relies on equal positions.
void OverviewPage::showRows(Gtk::ListBox& list, Gtk::Label& empty,
                            std::vector<std::optional<std::string>>& ids,
                            const std::vector<core::Json>& items,
                            logic::OverviewRow (*rowOf)(const core::Json&)) {
    for (Gtk::Widget* child : list.get_children())
        list.remove(*child);
    ids.clear();
    for (const core::Json& item : items) {
        const logic::OverviewRow model = rowOf(item);
        auto* row = Gtk::manage(new ListRow());
        row->setIcon(iconName(model.icon));
        if (model.icon == logic::OverviewRow::Icon::Overdue)
            addClass(row->icon(), "error-text");
        row->setTitle(model.title);
        row->setSubtitle(model.subtitle);
        auto* trailing = new Gtk::Label(model.trailing);
        addClass(*trailing, "title-medium");
        row->setTrailing(trailing);
        // A row without a document cannot be activated, yet its empty id is still stored below so
        // that the following rows keep their index.
        row->set_activatable(model.documentId.has_value());
        // The list is left out of show_all(), so each row is shown by hand.
        row->show();
        list.add(*row);
        ids.push_back(model.documentId);
    }
    // Exactly one of the two is visible: the rows, or the text saying there are none.
    list.set_visible(!items.empty());
    empty.set_visible(items.empty());
}

}  // namespace tavlo::ui
