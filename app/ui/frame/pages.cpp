#include "ui/frame/pages.h"

#include <glib.h>
#include <gtkmm/window.h>

#include "core/i18n.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

const Destination& rowOf(const AppState& state, PageKind kind) {
    const Destination* row = findDestination(state.destinations, kind);
    // A page is only made for a row of the table; anything else is a bug.
    g_assert(row != nullptr);
    return *row;
}

}  // namespace

// --- Page ---

Page::Page(AppState& state, PageKind kind)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      Screen(state, *this),
      kind_(kind),
      titleKey_(rowOf(state, kind).titleKey),
      header_("") {
    pack_start(header_, false, false);
    translate(header_, [this] { header_.setTitle(core::t(titleKey_)); });
    header_.show();
}

Page::~Page() = default;

std::string Page::shortcutsTitle() const {
    return core::t(titleKey_);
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

void Page::loadsWith(Loader& loader) {
    load_ = &loader;
    keep(loader.signalSettled().connect([this] { placeFocus(); }));
    if (refresh_ != nullptr)
        refresh_->showLoads(loader);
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
    if (load_ != nullptr && load_->running()) {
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
    refresh_ = Gtk::manage(new RefreshButton());
    setCommand(*refresh_, actions().add({"refresh", "", {}}, std::move(run)));
    bindTooltip(*refresh_, std::move(tooltipKey));
    header_.addAction(*refresh_);
}

// --- the factory ---

Page* makePage(PageKind kind, AppState& state) {
    return rowOf(state, kind).makePage(state);
}

}  // namespace tavlo::ui
