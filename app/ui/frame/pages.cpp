#include "ui/frame/pages.h"

#include <glib.h>

#include "core/i18n.h"
#include "ui/state/app_state.h"
#include "ui/overview/overview.h"
#include "ui/review/review.h"
#include "ui/search/search.h"
#include "ui/server/server.h"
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
    }
    // Every kind has its page above; a value outside the enumeration is a bug.
    g_assert_not_reached();
    return nullptr;
}

}  // namespace tavlo::ui
