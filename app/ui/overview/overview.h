#pragma once

// The first page of the frame: for every tenant how much waits for review and
// how many invoices are open or overdue, the open invoices, and the deadlines
// of the next 60 days. The three answers are asked for at once and shown only
// together; invoices and deadlines lead to their documents, a tenant's review
// count to the review page.

#include <gtkmm/label.h>
#include <gtkmm/listbox.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logic/overview.h"
#include "ui/foundation/loader.h"
#include "ui/foundation/page_column.h"
#include "ui/foundation/widgets.h"
#include "ui/foundation/wrap_box.h"
#include "ui/frame/pages.h"

namespace tavlo::ui {

class OverviewPage : public Page {
  public:
    explicit OverviewPage(AppState& state);
    ~OverviewPage() override;

    // A new load, and a poll so that the review badge follows.
    void refresh();

    // For tests and the views' own checks.
    const Loader& view() const { return view_; }
    bool loaded() const { return view_.phase() == Loader::Phase::Loaded; }
    WrapBox& tenantCards() { return tenants_; }
    Gtk::ListBox& invoiceList() { return invoices_; }
    Gtk::ListBox& deadlineList() { return deadlines_; }
    const Gtk::Label& noInvoices() const { return noInvoices_; }
    const Gtk::Label& noDeadlines() const { return noDeadlines_; }

  private:
    struct Load;

    void fetch(const Loader::Load& loading);
    void finishLoad(const std::shared_ptr<Load>& load);
    void show();
    void showTenants();
    void showRows(Gtk::ListBox& list, Gtk::Label& empty,
                  std::vector<std::optional<std::string>>& ids,
                  const std::vector<core::Json>& items,
                  logic::OverviewRow (*row)(const core::Json&));
    Gtk::Widget* countLine(const logic::CountLine& line);

    std::optional<logic::OverviewData> data_;

    PageColumn body_;
    WrapBox tenants_;
    Gtk::Label invoicesHeading_;
    Gtk::Label noInvoices_;
    Gtk::ListBox invoices_;
    Gtk::Label deadlinesHeading_;
    Gtk::Label noDeadlines_;
    Gtk::ListBox deadlines_;
    // The document id of each row, by the row's position.
    std::vector<std::optional<std::string>> invoiceIds_;
    std::vector<std::optional<std::string>> deadlineIds_;
    Loader view_;
};

}  // namespace tavlo::ui
