/*
 * Switches a screen between its content and a view with a spinner or an error, as its loads start
 * and end. Loader::load() cancels the requests before it, sets phase and page, announces the start
 * and hands the fetch code a Load. That code reports through done() or fail(), and both lead to
 * finish(), which switches the page and sends the signals. The header widgets follow the loader
 * through its running signal.
 */
#include "ui/foundation/loader.h"

#include <atkmm/object.h>

#include <initializer_list>

#include "core/api_exception.h"
#include "core/i18n.h"
#include "ui/foundation/widgets.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

// A spinner says what it stands for to a screen reader, in the language shown.
void nameSpinner(Gtk::Spinner& spinner) {
    setAccessibleName(spinner, core::t("common.loading"));
}

}  // namespace

// --- Loading ---

Loading::Loading(AppState& state, std::exception_ptr error, std::function<void()> retry)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), retry_(std::move(retry)) {
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    set_hexpand(true);
    set_vexpand(true);
    set_spacing(12);
    spinner_.set_size_request(32, 32);
    pack_start(spinner_, false, false);
    message_.set_justify(Gtk::JUSTIFY_CENTER);
    message_.set_line_wrap(true);
    message_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    message_.set_max_width_chars(60);
    makeSelectable(message_);
    pack_start(message_, false, false);
    if (retry_) {
        addClass(retryButton_, "outlined");
        retryButton_.set_halign(Gtk::ALIGN_CENTER);
        setCommand(retryButton_,
                   actions_.add({"retry", "", {}}, [this] { core::runLater(scope_, retry_); }));
        pack_start(retryButton_, false, false);
    }
    // Without this, a show_all() on the surrounding page would bring up parts that setPending() or
    // setError() keep hidden.
    for (Gtk::Widget* part :
         std::initializer_list<Gtk::Widget*>{&spinner_, &message_, &retryButton_})
        part->set_no_show_all(true);
    translate();
    language_ = state.languageChanged.connect([this] { translate(); });
    if (error)
        setError(std::move(error));
    else
        setPending();
}

void Loading::setPending() {
    error_ = nullptr;
    set_margin_top(0);
    set_margin_bottom(0);
    set_margin_start(0);
    set_margin_end(0);
    message_.hide();
    retryButton_.hide();
    spinner_.show();
    spinner_.start();
}

void Loading::setError(std::exception_ptr error) {
    error_ = std::move(error);
    spinner_.stop();
    spinner_.hide();
    set_margin_top(24);
    set_margin_bottom(24);
    set_margin_start(24);
    set_margin_end(24);
    message_.set_text(core::errorText(error_));
    message_.show();
    retryButton_.set_visible(static_cast<bool>(retry_));
}

void Loading::translate() {
    nameSpinner(spinner_);
    if (retry_)
        setButtonText(retryButton_, core::t("common.retry"));
}

Loading* loading(AppState& state, std::exception_ptr error, std::function<void()> retry) {
    return Gtk::manage(new Loading(state, std::move(error), std::move(retry)));
}

// --- Loader ---

core::Scope& Loader::Load::scope() const {
    return loader_->loads_;
}

// Neither done() nor fail() checks which load is calling; only the cancelled scope keeps a
// replaced load silent. Call them from the fetch code itself or from answers to requests made
// under scope().
void Loader::Load::done() const {
    loader_->finish(Phase::Loaded, nullptr);
}

void Loader::Load::fail(std::exception_ptr error) const {
    loader_->finish(Phase::Failed, std::move(error));
}

Loader::Loader(AppState& state, Gtk::Widget& content, Fetch fetch, std::function<void()> retry)
    : content_(content),
      fetch_(std::move(fetch)),
      indicator_(state, nullptr,
                 retry ? std::move(retry) : std::function<void()>([this] { load(); })) {
    set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    set_hexpand(true);
    set_vexpand(true);
    add(indicator_, "indicator");
    add(content_, "content");
    // A GtkStack accepts only a visible widget as its visible child, so both pages are shown
    // before the first switch.
    indicator_.show();
    content_.show();
    // phase_ starts as Loading to go with this page, so running() is true even before the first
    // load(), until idle() says otherwise.
    set_visible_child(indicator_);
}

Loader::~Loader() = default;

void Loader::load() {
    // The load still running is given up: none of its answers arrives, so
    // the newest load is the only one that can change the screen.
    loads_.cancel();
    phase_ = Phase::Loading;
    // A reload keeps what was shown; only a first load (or one after a
    // failure) shows the spinner.
    if (!showsContent()) {
        indicator_.setPending();
        set_visible_child(indicator_);
    }
    // Sent after the page is set, so listeners can tell a first load from a reload by
    // showsContent(), and before the fetch, so an answer given at once still arrives as true, then
    // false. A load that replaces a running one sends true twice in a row.
    running_.emit(true);
    fetch_(Load(*this));
}

void Loader::idle() {
    phase_ = Phase::Idle;
    set_visible_child(content_);
}

void Loader::finish(Phase phase, std::exception_ptr error) {
    phase_ = phase;
    if (phase == Phase::Failed) {
        indicator_.setError(std::move(error));
        set_visible_child(indicator_);
    } else {
        indicator_.setPending();
        set_visible_child(content_);
    }
    // Phase and page are final by now, so handlers that ask for them get the settled state.
    running_.emit(false);
    settled_.emit();
}

// --- RefreshButton ---

RefreshButton::RefreshButton() {
    // Icon and spinner share one homogeneous stack, so the button keeps its
    // size while it spins and the spinner is drawn like any child.
    icon_.set_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
    face_.set_homogeneous(true);
    face_.add(icon_, "icon");
    face_.add(spinner_, "busy");
    face_.show_all();
    face_.set_visible_child(icon_);
    add(face_);
    addClass(*this, {"flat", "image-button"});
}

void RefreshButton::showLoads(Loader& loader) {
    // The signal reports only what happens from now on, so the present state is read first.
    setSpinning(loader.running());
    running_ = loader.signalRunning().connect([this](bool running) { setSpinning(running); });
}

void RefreshButton::setSpinning(bool spinning) {
    // The parameter hides the method of the same name, hence this->. A repeated true, from one
    // load replacing another, ends here and leaves the spinner turning.
    if (spinning == this->spinning())
        return;
    if (spinning) {
        spinner_.start();
        face_.set_visible_child(spinner_);
    } else {
        face_.set_visible_child(icon_);
        spinner_.stop();
    }
}

// --- LoadSpinner ---

LoadSpinner::LoadSpinner(AppState& state, Loader& loader) {
    set_valign(Gtk::ALIGN_CENTER);
    spinner_.set_no_show_all(true);
    spinner_.set_margin_start(8);
    spinner_.set_margin_end(8);
    pack_start(spinner_, false, false);
    nameSpinner(spinner_);
    language_ = state.languageChanged.connect([this] { nameSpinner(spinner_); });
    running_ = loader.signalRunning().connect([this, &loader](bool running) {
        // On a first load the loader already shows its own spinner, so showsContent() is false and
        // this one stays hidden. When a load ends, running is false and it hides whatever the
        // page.
        const bool reloading = running && loader.showsContent();
        spinner_.set_visible(reloading);
        if (reloading)
            spinner_.start();
        else
            spinner_.stop();
    });
}

}  // namespace tavlo::ui
