/*
 * Shows the server's status as cards and sends backup and restore-test requests. refresh() makes
 * the loader run fetch(), whose answer is stored in status_ and drawn by show(); a language change
 * draws the stored status again without a new call. The buttons on the tenant cards go through
 * action(), which reports the outcome and on success refreshes, so a request changes the cards
 * only by way of a new status. show() discards the old status cards each time, while the
 * web-interface card is built once and stays.
 */
#include "ui/server/server.h"

#include <gtkmm/image.h>
#include <gtkmm/progressbar.h>

#include "core/i18n.h"
#include "ui/foundation/actions.h"
#include "ui/foundation/message_bar.h"
#include "ui/foundation/wrap_box.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

// Smallest widths in pixels of the first two columns of a status line. With no spacing between
// them the text starts 20 + 170 = 190 pixels in, unless a caption needs more.
constexpr int k_mark_width = 20;
constexpr int k_caption_width = 170;

}  // namespace

// view_ is handed body_, so body_ must be declared before it in the class: it then exists when
// view_ is built and is destroyed after it.
ServerPage::ServerPage(AppState& state)
    : Page(state, PageKind::Server),
      view_(state, body_, [this](const Loader::Load& load) { fetch(load); }) {
    addRefresh([this] { refresh(); });
    loadsWith(view_);

    Gtk::Box& column = body_.column();
    asOf_.set_xalign(0.0F);
    makeSelectable(asOf_);
    addClass(asOf_, {"body-small", "dim-label"});
    column.pack_start(asOf_, false, false);
    cards_.set_spacing(12);
    column.pack_start(cards_, false, false);

    // What the app leaves to the web interface on purpose.
    webRow_.set_spacing(16);
    shield_.set_from_icon_name("security-high-symbolic", Gtk::ICON_SIZE_DND);
    shield_.set_valign(Gtk::ALIGN_START);
    addClass(shield_, "primary-text");
    webTexts_.set_spacing(2);
    wrapLabel(webTitle_);
    addClass(webTitle_, "title-medium");
    wrapLabel(webHint_);
    addClass(webHint_, "dim-label");
    bindText(webTitle_, "server.web_only");
    bindText(webHint_, "server.web_only_hint");
    webTexts_.pack_start(webTitle_, false, false);
    webTexts_.pack_start(webHint_, false, false);
    addClass(openWeb_, "outlined");
    openWeb_.set_halign(Gtk::ALIGN_START);
    openWeb_.set_margin_top(8);
    bindButton(openWeb_, "common.open_web");
    setCommand(openWeb_, actions().add({"open-web", "", {}}, [this] {
        // The constructor's parameter hides the state() method here, hence the explicit this.
        this->state().openWeb("/einstellungen/mandanten");
    }));
    webTexts_.pack_start(openWeb_, false, false);
    webRow_.pack_start(shield_, false, false);
    webRow_.pack_start(webTexts_, true, true);
    webCard_.pack_start(webRow_, false, false);
    column.pack_start(webCard_, false, false);

    // Runs before any status card exists; cards added later are shown by show() itself.
    column.show_all();
    pack_start(view_, true, true);
    view_.show();

    translate(*this, [this] {
        if (status_)
            show();
    });
    // Comes last, so the page is fully built before the first request goes out.
    refresh();
}

ServerPage::~ServerPage() = default;

void ServerPage::refresh() {
    view_.load();
}

// A failed answer leaves status_ as it was, because the error path returns before the assignment.
// On success the cards are drawn first and the load is reported done after that. The callback
// holds its own copy of load, since the reference need not outlive this call.
void ServerPage::fetch(const Loader::Load& load) {
    state().call(load.scope(), &core::TavloApi::serverStatus,
                 [this, load](core::Result<core::Json> status) {
                     if (!status.ok())
                         return load.fail(status.error());
                     status_ = std::move(status.get());
                     show();
                     load.done();
                 });
}

// Both backup buttons of a tenant card end here, with archive false for the plain backup and true
// for the archive one. The call runs in the page's scope, not in that of a load.
void ServerPage::requestBackup(const std::string& tenant, bool archive) {
    action(
        [this, tenant, archive](core::Callback<void> done) {
            state().call(scope(), &core::TavloApi::requestBackup, tenant, archive, std::move(done));
        },
        "server.backup_requested", tenant);
}

void ServerPage::requestRestoreTest(const std::string& tenant) {
    action(
        [this, tenant](core::Callback<void> done) {
            state().call(scope(), &core::TavloApi::requestRestoreTest, tenant, std::move(done));
        },
        "server.restore_requested", tenant);
}

// request is called at once and gets the completion callback to pass on. The callback copies
// messageKey and tenant, as both are references that may be gone when the answer arrives. After a
// failure the cards stay as they are and nothing is reloaded.
void ServerPage::action(const std::function<void(core::Callback<void>)>& request,
                        const std::string& messageKey, const std::string& tenant) {
    request([this, messageKey, tenant](core::Result<void> result) {
        if (!result.ok()) {
            showError(*this, result.error());
            return;
        }
        showInfo(*this, core::t(messageKey, {{"tenant", tenant}}));
        // The card shows the request as pending once the server reports it.
        refresh();
    });
}

std::vector<Card*> ServerPage::cards() {
    std::vector<Card*> out;
    for (Gtk::Widget* child : cards_.get_children()) {
        if (auto* card = dynamic_cast<Card*>(child))
            out.push_back(card);
    }
    // Added by hand because it is a member packed beside cards_, not inside it, which is also why
    // show() never removes it.
    out.push_back(&webCard_);
    return out;
}

// Needs status_ to be set: fetch() assigns it just before, and the translation callback checks it.
void ServerPage::show() {
    const logic::ServerStatusView view = logic::serverStatusView(*status_);
    asOf_.set_text(view.asOf);
    // get_children() returns a list of its own, so removing children does not disturb the loop.
    for (Gtk::Widget* child : cards_.get_children())
        cards_.remove(*child);  // managed: the box held the only reference
    if (view.server)
        cards_.pack_start(*serverCard(*view.server), false, false);
    for (const logic::ServerTenantCard& tenant : view.tenants)
        cards_.pack_start(*tenantCard(tenant), false, false);
    // New GTK 3 widgets start hidden, so the rebuilt cards need this each time.
    cards_.show_all();
}

Card* ServerPage::serverCard(const std::vector<logic::StatusLine>& lines) {
    auto* card = Gtk::manage(new Card(6));
    auto* title = Gtk::manage(new Gtk::Label(core::t("nav.server")));
    title->set_xalign(0.0F);
    addClass(*title, "title-large");
    title->set_margin_bottom(4);
    card->pack_start(*title, false, false);
    for (const logic::StatusLine& line : lines)
        addLine(*card, line);
    return card;
}

// Both backup buttons depend on canBackUp alone. For the restore test, restoreShown decides
// whether the button exists and canRestoreTest whether it can be pressed.
Card* ServerPage::tenantCard(const logic::ServerTenantCard& tenant) {
    auto* card = Gtk::manage(new Card(6));
    auto* title = Gtk::manage(new Gtk::Label(tenant.title));
    wrapLabel(*title);
    addClass(*title, "title-medium");
    title->set_margin_bottom(4);
    card->pack_start(*title, false, false);
    for (const logic::StatusLine& line : tenant.lines)
        addLine(*card, line);

    // Buttons wrap onto a new line when the window is narrow.
    auto* buttons = Gtk::manage(new WrapBox(8, 8));
    buttons->set_margin_top(8);
    auto button = [&](const char* key, const char* style, bool enabled, std::function<void()> run) {
        auto* b = Gtk::manage(new Gtk::Button());
        setButtonText(*b, core::t(key));
        addClass(*b, style);
        b->set_sensitive(enabled);
        b->signal_clicked().connect(std::move(run));
        buttons->append(*b);
    };
    // The click handlers outlive tenant, which belongs to the local view in show(), so they
    // capture a copy of the code.
    const std::string code = tenant.code;
    button("server.backup_now", "tonal", tenant.canBackUp,
           [this, code] { requestBackup(code, false); });
    button("server.backup_archive", "outlined", tenant.canBackUp,
           [this, code] { requestBackup(code, true); });
    if (tenant.restoreShown) {
        button("server.restore_now", "outlined", tenant.canRestoreTest,
               [this, code] { requestRestoreTest(code); });
    }
    card->pack_start(*buttons, false, false);
    return card;
}

// The mark column is kept even when a line has neither an Ok nor a Bad mark, so captions stay
// aligned down the card.
void ServerPage::addLine(Gtk::Box& card, const logic::StatusLine& line) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    row->set_spacing(0);
    auto* mark = Gtk::manage(new Gtk::Image());
    mark->set_size_request(k_mark_width, -1);
    mark->set_valign(Gtk::ALIGN_START);
    mark->set_halign(Gtk::ALIGN_START);
    if (line.mark == logic::StatusLine::Mark::Ok) {
        mark->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_MENU);
        addClass(*mark, "primary-text");
    } else if (line.mark == logic::StatusLine::Mark::Bad) {
        mark->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_MENU);
        addClass(*mark, "error-text");
    }
    auto* caption = Gtk::manage(new Gtk::Label(line.caption));
    caption->set_size_request(k_caption_width, -1);
    caption->set_xalign(0.0F);
    caption->set_yalign(0.0F);
    caption->set_valign(Gtk::ALIGN_START);
    wrapLabel(*caption);
    addClass(*caption, "dim-label");
    auto* text = Gtk::manage(new Gtk::Label(line.text));
    wrapLabel(*text);
    makeSelectable(*text);
    // Selectable text would otherwise be a Tab stop on every line, between the user and the
    // buttons.
    text->set_can_focus(false);
    row->pack_start(*mark, false, false);
    row->pack_start(*caption, false, false);
    row->pack_start(*text, true, true);
    card.pack_start(*row, false, false);
    // Tests whether there is a bar, not its value, so a fraction of 0 still draws an empty one.
    // Its left margin is the mark's width, which lines it up with the captions.
    if (line.bar) {
        auto* bar = Gtk::manage(new Gtk::ProgressBar());
        bar->set_fraction(*line.bar);
        addClass(*bar, "storage-bar");
        bar->set_margin_start(k_mark_width);
        bar->set_margin_bottom(2);
        card.pack_start(*bar, false, false);
    }
}

}  // namespace tavlo::ui
