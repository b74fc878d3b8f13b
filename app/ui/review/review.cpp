#include "ui/review/review.h"

#include <glibmm/main.h>
#include <gtkmm/bin.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "logic/review_list.h"
#include "ui/foundation/message_bar.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

// The columns of the wide layout: the list and the form take these widths
// while the window has room; the PDF takes the rest. Tighter, they give way
// down to their minimum, so the wide layout never holds the window wider
// than the width where the narrow one begins.
constexpr int k_list_width = 260;
constexpr int k_list_min_width = 180;
constexpr int k_form_width = 380;

}  // namespace

// A column that asks for a width of its own: at least `minimum` (or the
// child's minimum), ideally `natural`; -1 leaves either to the child.
class ColumnBin : public Gtk::Bin {
  public:
    ColumnBin() { set_has_window(false); }

    void setWidths(int minimum, int natural) {
        minimum_ = minimum;
        natural_ = natural;
        queue_resize();
    }

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
    }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = natural = 0;
        const Gtk::Widget* child = get_child();
        if (child == nullptr || !child->get_visible())
            return;
        child->get_preferred_width(minimum, natural);
        if (minimum_ >= 0)
            minimum = std::max(std::min(minimum, minimum_), 0);
        if (natural_ >= 0)
            natural = natural_;
        natural = std::max(natural, minimum);
    }
    void get_preferred_height_for_width_vfunc(int width, int& minimum,
                                              int& natural) const override {
        minimum = natural = 0;
        if (const Gtk::Widget* child = get_child(); child != nullptr && child->get_visible())
            child->get_preferred_height_for_width(width, minimum, natural);
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        int minWidth = 0;
        int natWidth = 0;
        get_preferred_width_vfunc(minWidth, natWidth);
        get_preferred_height_for_width_vfunc(natWidth, minimum, natural);
    }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_width_vfunc(minimum, natural);
    }
    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible())
            child->size_allocate(allocation);
    }

  private:
    int minimum_ = -1;
    int natural_ = -1;
};

// --- ReviewDetail ---

ReviewDetail::ReviewDetail(AppState& state, core::Json item, const Choices& choices)
    : DetailScreen(state),
      item_(std::make_unique<core::Json>(std::move(item))),
      waiting_(state),
      preview_(state, logic::itemId(*item_)) {
    translate(*this, [this] { setTitle(logic::reviewEntry(*item_).title); });
    bindText(reviewTab_, "review.tab_review");
    pdfTab_.set_text("PDF");
    formArea_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    formArea_.add(waiting_, "waiting");
    tabs_.append_page(formArea_, reviewTab_);
    tabs_.append_page(preview_, pdfTab_);
    tabs_.set_show_border(false);
    body().pack_start(tabs_, Gtk::PACK_EXPAND_WIDGET);
    tabs_.show_all();
    adopt([this] { return form_.get(); });
    adopt(preview_);
    choices(scope(), [this](core::Result<core::Json> result) {
        try {
            showForm(result.get());
        } catch (...) {
            waiting_.setError(std::current_exception());
        }
    });
}

ReviewDetail::~ReviewDetail() = default;

void ReviewDetail::showForm(const core::Json& choices) {
    form_ = std::make_unique<ReviewForm>(state(), *item_, choices,
                                         [this](const std::string& id, const std::string& path) {
                                             finish(ReviewFiled{id, path});
                                         });
    formArea_.add(*form_, "form");
    form_->show();
    formArea_.set_visible_child(*form_);
    if (tabs_.get_current_page() == 0)
        form_->focusFirstField();
}

// --- ReviewPage ---

ReviewPage::ReviewPage(AppState& state)
    : Page(state, PageKind::Review),
      // Fetched under the page's scope: a page that went hears nothing.
      choices_([this](const std::string& tenant, core::Callback<core::Json> done) {
          this->state().call(scope(), &core::TavloApi::choices, tenant, std::move(done));
      }),
      listColumn_(std::make_unique<ColumnBin>()),
      formColumn_(std::make_unique<ColumnBin>()),
      waiting_(state),
      view_(
          state, content_, [this](const Loader::Load& load) { fetch(load); },
          [this] { refresh(); }),
      watch_(*this, [this](bool compact) { applyLayout(compact); }) {
    addRefresh([this] { refresh(); });
    loadsWith(view_);
    actions().add({"next", "shortcuts.next_document", {"<Alt>Down"}}, [this] { step(1); });
    actions().add({"previous", "shortcuts.previous_document", {"<Alt>Up"}}, [this] { step(-1); });
    // The compact page shows neither form nor preview: it opens a document
    // as a screen of its own, which offers their commands then.
    adopt([this]() -> Screen* { return compact_ ? nullptr : form_.get(); });
    adopt([this]() -> Screen* { return compact_ ? nullptr : preview_.get(); });
    build();
    translate(view_, [this] { retranslateRows(); });
    bindText(empty_, "review.empty");
    view_.load();
}

ReviewPage::~ReviewPage() = default;

void ReviewPage::build() {
    centredNotice(empty_, {"title-medium"});

    list_.set_selection_mode(Gtk::SELECTION_SINGLE);
    list_.set_activate_on_single_click(true);
    list_.set_header_func([](Gtk::ListBoxRow* row, Gtk::ListBoxRow* before) {
        if (before == nullptr)
            row->unset_header();
        else if (row->get_header() == nullptr)
            row->set_header(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL)));
    });
    list_.signal_row_selected().connect([this](Gtk::ListBoxRow* row) {
        if (updating_ || row == nullptr || compact_)
            return;
        const auto index = static_cast<std::size_t>(row->get_index());
        if (index < items_.size())
            select(logic::itemId(items_[index]));
    });
    list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        const auto index = static_cast<std::size_t>(row->get_index());
        if (compact_ && index < items_.size())
            open(logic::itemId(items_[index]));
    });
    tabIntoListOnce(list_);
    listScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    listScroll_.set_can_focus(false);
    listScroll_.add(list_);
    listColumn_->add(listScroll_);

    previewArea_.set_hexpand(true);

    formArea_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    formArea_.add(waiting_, "waiting");
    formColumn_->add(formArea_);
    // The spinner and the error inside would widen it otherwise.
    formColumn_->set_hexpand(false);

    // Filling: the narrow layout gives the list the whole width.
    columns_.pack_start(*listColumn_, false, true);
    columns_.pack_start(listDivider_, Gtk::PACK_SHRINK);
    columns_.pack_start(previewArea_, Gtk::PACK_EXPAND_WIDGET);
    columns_.pack_start(formDivider_, Gtk::PACK_SHRINK);
    columns_.pack_start(*formColumn_, Gtk::PACK_SHRINK);
    // A user works through the list, then the form, and looks into the PDF last.
    columns_.setTabOrder({listColumn_.get(), formColumn_.get(), &previewArea_});

    content_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    content_.add(empty_, "empty");
    content_.add(columns_, "items");
    content_.show_all();
    // The frame shows these as the layout asks; a show_all() around the page
    // must not bring back the wide columns in a narrow window.
    for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&listDivider_, &previewArea_,
                                                                 &formDivider_, formColumn_.get()})
        part->set_no_show_all(true);
    pack_start(view_, Gtk::PACK_EXPAND_WIDGET);
    view_.show();
    applyLayout(false);
}

// --- the list ---

void ReviewPage::fetch(const Loader::Load& load) {
    state().call(load.scope(), &core::TavloApi::review,
                 [this, load](core::Result<std::vector<core::Json>> result) {
                     try {
                         items_ = std::move(result.get());
                     } catch (...) {
                         load.fail(std::current_exception());
                         return;
                     }
                     selected_ = logic::settledSelection(items_, selected_);
                     showList();
                     load.done();
                     // A form whose choices failed is built anew.
                     showSelected(!form_);
                 });
}

void ReviewPage::refresh() {
    choices_.clear();
    view_.load();
    refetchChoices();
    state().poll();
}

void ReviewPage::refetchChoices() {
    // The form shown keeps what the user typed across a refresh; its
    // selectors take the tenant's choices anew.
    const core::Json* item = shown_ ? itemWithId(*shown_) : nullptr;
    if (!form_ || item == nullptr)
        return;
    const std::string id = *shown_;
    choicesFor(logic::itemTenant(*item), formWait_, [this, id](core::Result<core::Json> result) {
        if (!form_ || shown_ != id || !result.ok())
            return;
        form_->setChoices(result.get());
    });
}

void ReviewPage::showList() {
    updating_ = true;
    for (ListRow* row : rows_)
        list_.remove(*row);
    rows_.clear();
    for (const core::Json& item : items_) {
        auto* row = Gtk::manage(new ListRow());
        const logic::ReviewEntry entry = logic::reviewEntry(item);
        row->setTitle(entry.title);
        row->setSubtitle(entry.subtitle);
        // The notes count comes last; in the narrow column it wraps rather
        // than being cut off.
        row->setSubtitleLines(2);
        if (compact_)
            row->setTrailing(new Gtk::Image("go-next-symbolic", Gtk::ICON_SIZE_BUTTON));
        list_.append(*row);
        row->show();
        rows_.push_back(row);
    }
    updating_ = false;
    content_.set_visible_child(items_.empty() ? static_cast<Gtk::Widget&>(empty_)
                                              : static_cast<Gtk::Widget&>(columns_));
    markSelected();
}

void ReviewPage::retranslateRows() {
    for (std::size_t i = 0; i < rows_.size() && i < items_.size(); ++i) {
        const logic::ReviewEntry entry = logic::reviewEntry(items_[i]);
        rows_[i]->setTitle(entry.title);
        rows_[i]->setSubtitle(entry.subtitle);
    }
}

void ReviewPage::markSelected() {
    // Stepping past either end of the list is no command.
    actions().setEnabled("next", logic::neighbour(items_, selected_, 1).has_value());
    actions().setEnabled("previous", logic::neighbour(items_, selected_, -1).has_value());
    updating_ = true;
    const auto index = logic::shownIndex(items_, selected_);
    if (index && !compact_ && *index < rows_.size())
        list_.select_row(*rows_[*index]);
    else
        list_.unselect_all();
    updating_ = false;
}

bool ReviewPage::showsEmpty() const {
    return loaded() && items_.empty();
}

ListRow* ReviewPage::row(std::size_t index) {
    return index < rows_.size() ? rows_[index] : nullptr;
}

const core::Json* ReviewPage::itemWithId(const std::string& id) const {
    for (const core::Json& item : items_) {
        if (logic::itemId(item) == id)
            return &item;
    }
    return nullptr;
}

void ReviewPage::select(const std::string& id) {
    if (itemWithId(id) == nullptr)
        return;
    selected_ = id;
    markSelected();
    showSelected();
}

void ReviewPage::step(int step) {
    const auto id = logic::neighbour(items_, selected_, step);
    if (!id)
        return;
    select(*id);
    const auto index = logic::shownIndex(items_, selected_);
    if (!index || *index >= rows_.size())
        return;
    // Narrow: the row takes the focus, so Enter opens it.
    if (compact_)
        rows_[*index]->grab_focus();
}

bool ReviewPage::focusFirst() {
    const auto index = logic::shownIndex(items_, selected_);
    ListRow* row = rows_.empty() ? nullptr : rows_[index && *index < rows_.size() ? *index : 0];
    if (row != nullptr && row->get_mapped()) {
        row->grab_focus();
        return true;
    }
    return Page::focusFirst();
}

// --- the form and the preview of the selected document ---

bool ReviewPage::focusIn(Gtk::Widget& widget) {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    Gtk::Widget* focus =
        window != nullptr && window->get_is_toplevel() ? window->get_focus() : nullptr;
    return focus != nullptr && (focus == &widget || focus->is_ancestor(widget));
}

void ReviewPage::showSelected(bool rebuild) {
    // A narrow window shows no form or preview; they are made when it widens.
    if (compact_)
        return;
    const auto index = logic::shownIndex(items_, selected_);
    if (!index) {
        shown_.reset();
        formWait_.cancel();
        if (form_)
            retire(std::move(form_));
        return;
    }
    const core::Json& item = items_[*index];
    const std::string id = logic::itemId(item);
    if (shown_ == id && !rebuild)
        return;
    // Whoever worked in the old form goes on in the new one.
    focusForm_ = focusForm_ || (form_ && focusIn(*form_));
    shown_ = id;
    formWait_.cancel();
    if (form_)
        retire(std::move(form_));

    if (!preview_) {
        preview_ = std::make_unique<PdfPreview>(state(), id);
        previewArea_.pack_start(*preview_, Gtk::PACK_EXPAND_WIDGET);
        preview_->show();
    } else {
        preview_->setDocument(id);
    }

    const std::string tenant = logic::itemTenant(item);
    if (const core::Json* kept = choices_.kept(tenant)) {
        makeForm(item, *kept);
        return;
    }
    waiting_.setPending();
    formArea_.set_visible_child(waiting_);
    choicesFor(tenant, formWait_, [this, id](core::Result<core::Json> result) {
        const core::Json* current = itemWithId(id);
        if (current == nullptr || shown_ != id)
            return;
        try {
            makeForm(*current, result.get());
        } catch (...) {
            waiting_.setError(std::current_exception());
        }
    });
}

void ReviewPage::makeForm(const core::Json& item, const core::Json& choices) {
    form_ = std::make_unique<ReviewForm>(
        state(), item, choices,
        [this](const std::string& id, const std::string& path) { filed(id, path); });
    formArea_.add(*form_, "form");
    form_->show();
    formArea_.set_visible_child(*form_);
    if (focusForm_ && get_mapped()) {
        focusForm_ = false;
        form_->focusFirstField();
    }
}

void ReviewPage::retire(std::unique_ptr<Gtk::Widget> widget) {
    // Its answers end now; the widget itself goes from the loop, never
    // inside the handler (its own button, its own answer) that ended it.
    if (auto* form = dynamic_cast<ReviewForm*>(widget.get()))
        form->close();
    if (Gtk::Container* parent = widget->get_parent())
        parent->remove(*widget);
    retired_.add(std::move(widget));
}

void ReviewPage::filed(const std::string& id, const std::string& path) {
    filedSignal_.emit(id);
    showInfo(*this, core::t("review.filed", {{"name", logic::filedName(path)}}));
    // Filed from the form, the work goes on in the next document's form.
    focusForm_ = focusForm_ || (form_ && (focusIn(*form_) || form_->submittedFromInside()));
    // Only the filed rows go; the others keep their widgets.
    updating_ = true;
    for (std::size_t i = std::min(rows_.size(), items_.size()); i-- > 0;) {
        if (logic::itemId(items_[i]) == id) {
            list_.remove(*rows_[i]);
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    updating_ = false;
    selected_ = logic::removeFiled(items_, id);
    if (items_.empty())
        content_.set_visible_child(empty_);
    markSelected();
    // Narrow: back from the detail screen, on the row that is next.
    if (const auto index = logic::shownIndex(items_, selected_);
        compact_ && index && *index < rows_.size() && get_mapped())
        rows_[*index]->grab_focus();
    showSelected();
    state().poll();
}

// --- narrow windows ---

void ReviewPage::open(const std::string& id) {
    const core::Json* item = itemWithId(id);
    Navigator* navigator = Navigator::of(*this);
    if (item == nullptr || navigator == nullptr)
        return;
    selected_ = id;
    const std::string tenant = logic::itemTenant(*item);
    navigator->push(std::make_unique<ReviewDetail>(
                        state(), *item,
                        [this, tenant](core::Scope& receiver, core::Callback<core::Json> done) {
                            choicesFor(tenant, receiver, std::move(done));
                        }),
                    scope(), [this](std::any result) {
                        if (const auto* done = std::any_cast<ReviewFiled>(&result))
                            filed(done->id, done->path);
                    });
}

ReviewDetail* ReviewPage::detail() {
    Navigator* navigator = Navigator::of(*this);
    return navigator != nullptr ? dynamic_cast<ReviewDetail*>(navigator->top()) : nullptr;
}

void ReviewPage::applyLayout(bool compact) {
    compact_ = compact;
    listDivider_.set_visible(!compact);
    previewArea_.set_visible(!compact);
    formDivider_.set_visible(!compact);
    formColumn_->set_visible(!compact);
    if (compact)
        listColumn_->setWidths(-1, -1);
    else
        listColumn_->setWidths(k_list_min_width, k_list_width);
    listColumn_->set_hexpand(compact);
    formColumn_->setWidths(-1, k_form_width);
    list_.set_selection_mode(compact ? Gtk::SELECTION_NONE : Gtk::SELECTION_SINGLE);
    for (ListRow* row : rows_)
        row->setTrailing(compact ? new Gtk::Image("go-next-symbolic", Gtk::ICON_SIZE_BUTTON)
                                 : nullptr);
    markSelected();
    showSelected();
}

// --- choices ---

void ReviewPage::choicesFor(const std::string& tenant, core::Scope& receiver,
                            core::Callback<core::Json> done) {
    choices_.get(tenant, receiver, std::move(done));
}

}  // namespace tavlo::ui
