#pragma once

// The review page: the documents of all tenants that wait for review, and
// the selected one's PDF beside its form. Filing a document takes it off the
// list at once and selects the next one, without fetching the list again,
// so a user works through the inbox in one go: Ctrl+Enter files, the focus
// lands in the next document's first field, Alt+Down and Alt+Up step
// through the list, F5 reloads it. Windows narrower than k_compact_width show
// the list alone; a document opens in a detail screen with the tabs
// "Review" and "PDF".
//
// Each tenant's choices (correspondents, types, areas) are fetched once and
// kept until the next refresh; a failed fetch keeps nothing (logic::ChoicesCache).

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/notebook.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/stack.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"
#include "logic/choices_cache.h"
#include "ui/foundation/connections.h"
#include "ui/foundation/free_later.h"
#include "ui/foundation/loader.h"
#include "ui/foundation/navigation.h"
#include "ui/foundation/widgets.h"
#include "ui/frame/pages.h"
#include "ui/preview/pdf_preview.h"
#include "ui/review/review_form.h"

namespace tavlo::ui {

class ColumnBin;

// What a detail screen hands back when its document was filed.
struct ReviewFiled {
    std::string id;
    std::string path;
};

// One document in a screen of its own: the form and the PDF in two tabs.
class ReviewDetail : public DetailScreen {
  public:
    // Asks for the tenant's choices under the caller's scope.
    using Choices = std::function<void(core::Scope& receiver, core::Callback<core::Json> done)>;

    // The detail finishes with a ReviewFiled once its document was filed.
    ReviewDetail(AppState& state, core::Json item, const Choices& choices);
    ~ReviewDetail() override;

    ReviewForm* form() { return form_.get(); }
    PdfPreview& preview() { return preview_; }
    Loading& choicesIndicator() { return waiting_; }
    Gtk::Notebook& tabs() { return tabs_; }

  private:
    void showForm(const core::Json& choices);

    std::unique_ptr<core::Json> item_;
    // The tabs' labels outlive the pages the notebook lets go of.
    Gtk::Label reviewTab_;
    Gtk::Label pdfTab_;
    Gtk::Notebook tabs_;
    Gtk::Stack formArea_;
    Loading waiting_;
    std::unique_ptr<ReviewForm> form_;
    PdfPreview preview_;
};

class ReviewPage : public Page {
  public:
    explicit ReviewPage(AppState& state);
    ~ReviewPage() override;

    // Empties the choices, reloads the list, fetches the shown form's
    // choices again and polls, so the badge follows.
    void refresh();
    // After a form filed a document: the confirmation, the list without it,
    // the next document, a poll.
    void filed(const std::string& id, const std::string& path);
    // Shows a listed document (in a narrow window: marks it).
    void select(const std::string& id);
    // The document `step` places down (negative: up) the list.
    void step(int step);

    // The tenant's choices: from the cache, or fetched (and then cached).
    // The answer comes later, from the main loop, while receiver lives.
    void choicesFor(const std::string& tenant, core::Scope& receiver,
                    core::Callback<core::Json> done);

    // What is shown, for tests.
    Loader& loadView() { return view_; }
    bool loaded() const { return view_.phase() == Loader::Phase::Loaded; }
    const std::vector<core::Json>& items() const { return items_; }
    std::optional<std::string> selectedId() const { return selected_; }
    bool compactLayout() const { return compact_; }
    bool showsEmpty() const;
    Gtk::Label& emptyLabel() { return empty_; }
    Gtk::ListBox& list() { return list_; }
    ListRow* row(std::size_t index);
    ReviewForm* form() { return form_.get(); }
    PdfPreview* preview() { return preview_.get(); }
    Loading& choicesIndicator() { return waiting_; }
    // The detail screen open on top, or null.
    ReviewDetail* detail();
    // When a filed document has been answered for, before it leaves the
    // list; with its id.
    sigc::signal<void(std::string)>& signalFiled() { return filedSignal_; }

  protected:
    // The selected document's row: Alt+Down and Alt+Up go on from there.
    bool focusFirst() override;

  private:
    void build();
    void fetch(const Loader::Load& load);
    void refetchChoices();
    void showList();
    void retranslateRows();
    void markSelected();
    void showSelected(bool rebuild = false);
    void makeForm(const core::Json& item, const core::Json& choices);
    void retire(std::unique_ptr<Gtk::Widget> widget);
    void applyLayout(bool compact);
    void open(const std::string& id);
    const core::Json* itemWithId(const std::string& id) const;
    bool focusIn(Gtk::Widget& widget);

    std::vector<core::Json> items_;
    std::optional<std::string> selected_;
    std::optional<std::string> shown_;  // the document the form and preview belong to
    bool compact_ = false;
    bool updating_ = false;
    bool focusForm_ = false;
    logic::ChoicesCache choices_;
    sigc::signal<void(std::string)> filedSignal_;

    Gtk::Stack content_;
    Gtk::Label empty_;
    TabOrderBox columns_{Gtk::ORIENTATION_HORIZONTAL};
    std::unique_ptr<ColumnBin> listColumn_;
    Gtk::ScrolledWindow listScroll_;
    Gtk::ListBox list_;
    std::vector<ListRow*> rows_;
    Gtk::Separator listDivider_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box previewArea_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Separator formDivider_{Gtk::ORIENTATION_VERTICAL};
    std::unique_ptr<ColumnBin> formColumn_;
    Gtk::Stack formArea_;
    Loading waiting_;
    std::unique_ptr<ReviewForm> form_;
    std::unique_ptr<PdfPreview> preview_;
    Loader view_;
    FreeLater<Gtk::Widget> retired_;
    core::Scope formWait_;  // the choices the shown form waits for
    // Its idle callback must never see a half-destroyed page.
    CompactWatch watch_;
};

}  // namespace tavlo::ui
