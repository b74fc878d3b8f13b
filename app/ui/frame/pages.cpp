#include "ui/frame/pages.h"

#include <glib.h>
#include <gtkmm/window.h>

#include "core/i18n.h"
#include "ui/overview/overview.h"
#include "ui/review/review.h"
#include "ui/search/search.h"
#include "ui/server/server.h"
#include "ui/state/app_state.h"
#include "ui/stick/stick.h"
#include "ui/upload/upload.h"

namespace tavlo::ui {

// --- Page ---

Page::Page(AppState& state, PageKind kind)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), Screen(state, *this), kind_(kind), header_("") {
    pack_start(header_, false, false);
    translate(header_, [this] { header_.setTitle(core::t(pageTitleKey(kind_))); });
    header_.show();
}

Page::~Page() = default;

std::string Page::shortcutsTitle() const {
    return core::t(pageTitleKey(kind_));
}

void Page::arrive() {
    pendingFocus_ = true;
    focusMoved_.disconnect();
    placeFocus();
}

bool Page::focusFirst() {
    for (Gtk::Widget* part : get_children()) {
        if (part != &header_ && part->get_visible() && focusFirstControl(*part))
            return true;
    }
    return false;
}

void Page::focusAfterLoad(LoadView& view) {
    load_ = &view;
    keep(view.signalSettled().connect([this] { placeFocus(); }));
}

void Page::placeFocus() {
    if (!pendingFocus_)
        return;
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (!get_mapped() || window == nullptr || !window->get_is_toplevel()) {
        // Not on screen yet (the frame that is being built): once it is.
        if (!mapped_.connected())
            mapped_ = signal_map().connect([this] {
                mapped_.disconnect();
                placeFocus();
            });
        return;
    }
    focusMoved_.disconnect();
    if (focusFirst()) {
        focusPlaced();
        return;
    }
    if (load_ != nullptr && load_->phase() == LoadView::Phase::Loading) {
        // Until the content is there; a user who moves the focus meanwhile
        // keeps it where they put it.
        focusMoved_ = window->signal_set_focus().connect([this](Gtk::Widget*) { focusPlaced(); });
        return;
    }
    focusFirstControl(header_);
    focusPlaced();
}

void Page::focusPlaced() {
    pendingFocus_ = false;
    focusMoved_.disconnect();
    mapped_.disconnect();
}

void Page::addRefresh(std::function<void()> run, std::string tooltipKey) {
    refresh_ = makeIconButton("view-refresh-symbolic", core::t(tooltipKey));
    setCommand(*refresh_, actions().add({"refresh", "", {}}, std::move(run)));
    bindTooltip(*refresh_, std::move(tooltipKey));
    header_.addAction(*refresh_);
}

// --- the pages ---

Page* makePage(PageKind kind, AppState& state) {
    switch (kind) {
        case PageKind::Overview:
            return Gtk::manage(new OverviewPage(state));
        case PageKind::Review:
            return Gtk::manage(new ReviewPage(state));
        case PageKind::Search:
            return Gtk::manage(new SearchPage(state));
        case PageKind::Upload:
            return Gtk::manage(new UploadPage(state));
        case PageKind::Stick:
            return Gtk::manage(new StickPage(state));
        case PageKind::Server:
            return Gtk::manage(new ServerPage(state));
    }
    // Every kind has its page above; a value outside the enumeration is a bug.
    g_assert_not_reached();
    return nullptr;
}

}  // namespace tavlo::ui
