#include "ui/pages.h"

#include "core/i18n.h"
#include "ui/app_state.h"
#include "ui/overview.h"
#include "ui/review.h"
#include "ui/search.h"
#include "ui/server.h"
#include "ui/stick.h"
#include "ui/upload.h"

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

void Page::addRefresh(std::function<void()> run) {
    refresh_ = makeIconButton("view-refresh-symbolic", core::t("common.refresh"));
    setCommand(*refresh_, actions().add({"refresh", "", {}}, std::move(run)));
    bindTooltip(*refresh_, "common.refresh");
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
        default:
            return Gtk::manage(new HeaderOnlyPage(kind, state));
    }
}

HeaderOnlyPage::HeaderOnlyPage(PageKind kind, AppState& state) : Page(state, kind) {
    // The overview, the review list and the server page reload through a
    // refresh icon in their header; the other pages' header actions depend on
    // content these pages do not have yet (finished uploads, a found sync tool).
    // A refresh of the overview or the review list also polls, so the review
    // badge follows the server at once.
    if (kind == PageKind::Overview || kind == PageKind::Review)
        addRefresh([this] { this->state().poll(); });
    else if (kind == PageKind::Server)
        addRefresh([] {});
}

}  // namespace tavlo::ui
