#pragma once

// The server page, for owners and administrators: the server's health (its
// workers, queue, storage, system backup, services), each owned tenant's
// backups and restore tests with buttons to ask for them, and a pointer to
// what only the web interface offers.

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "logic/server_status.h"
#include "ui/foundation/loader.h"
#include "ui/foundation/page_column.h"
#include "ui/foundation/widgets.h"
#include "ui/frame/pages.h"

namespace tavlo::ui {

class ServerPage : public Page {
  public:
    explicit ServerPage(AppState& state);
    ~ServerPage() override;

    // Asks for the status anew; one still pending is dropped.
    void refresh();
    void requestBackup(const std::string& tenant, bool archive);
    void requestRestoreTest(const std::string& tenant);

    bool loaded() const { return view_.phase() == Loader::Phase::Loaded; }
    const Loader& view() const { return view_; }
    const Gtk::Label& asOfLine() const { return asOf_; }
    // The cards shown: the server's (when there is one), one per tenant,
    // and the web-interface card last.
    std::vector<Card*> cards();
    Gtk::Button& openWebButton() { return openWeb_; }

  private:
    void fetch(const Loader::Load& load);
    void show();
    Card* serverCard(const std::vector<logic::StatusLine>& lines);
    Card* tenantCard(const logic::ServerTenantCard& tenant);
    void addLine(Gtk::Box& card, const logic::StatusLine& line);
    // Sends a request; on success confirms it with the message and shows the
    // new status, on failure shows the failure.
    void action(const std::function<void(core::Callback<void>)>& request,
                const std::string& messageKey, const std::string& tenant);

    std::optional<core::Json> status_;

    PageColumn body_;
    Gtk::Label asOf_;
    Gtk::Box cards_{Gtk::ORIENTATION_VERTICAL};
    Card webCard_;
    Gtk::Box webRow_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Image shield_;
    Gtk::Box webTexts_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label webTitle_;
    Gtk::Label webHint_;
    Gtk::Button openWeb_;
    Loader view_;
};

}  // namespace tavlo::ui
