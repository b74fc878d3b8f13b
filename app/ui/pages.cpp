#include "ui/pages.h"

#include "core/i18n.h"

namespace tavlo::ui {

const char* pageTitleKey(PageKind kind) {
    switch (kind) {
        case PageKind::Overview:
            return "nav.overview";
        case PageKind::Review:
            return "nav.review";
        case PageKind::Search:
            return "nav.search";
        case PageKind::Upload:
            return "nav.upload";
        case PageKind::Stick:
            return "nav.stick";
        case PageKind::Server:
            return "nav.server";
    }
    return "nav.overview";
}

Gtk::Widget* makePage(PageKind kind, AppState& state) {
    return Gtk::manage(new HeaderOnlyPage(kind, state));
}

HeaderOnlyPage::HeaderOnlyPage(PageKind kind, AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), kind_(kind) {
    // The overview, the review list and the server page reload through a
    // refresh icon in their header; the other pages' header actions depend on
    // content these pages do not have yet (finished uploads, a found sync tool).
    std::vector<Gtk::Widget*> actions;
    if (kind == PageKind::Overview || kind == PageKind::Review || kind == PageKind::Server) {
        refresh_ = makeIconButton("view-refresh-symbolic", core::t("common.refresh"));
        actions.push_back(refresh_);
    }
    // A refresh of the overview or the review list also polls, so the review
    // badge follows the server at once.
    if (kind == PageKind::Overview || kind == PageKind::Review)
        refresh_->signal_clicked().connect([&state] { state.poll(); });
    header_ = Gtk::manage(new PageHeader(core::t(pageTitleKey(kind)), std::move(actions)));
    pack_start(*header_, false, false);
    changed_ = state.changed.connect([this] { retranslate(); });
    show_all_children();
}

HeaderOnlyPage::~HeaderOnlyPage() {
    changed_.disconnect();
}

void HeaderOnlyPage::retranslate() {
    header_->setTitle(core::t(pageTitleKey(kind_)));
    if (refresh_)
        setIconButtonText(*refresh_, core::t("common.refresh"));
}

}  // namespace tavlo::ui
