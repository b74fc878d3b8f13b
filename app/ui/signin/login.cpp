#include "ui/signin/login.h"

#include <atkmm/object.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "core/i18n.h"
#include "ui/foundation/actions.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {
namespace {

// The card's width when the window has room for it.
constexpr int k_card_width = 420;
// Shown in the empty server input: what an address in the home network looks like.
constexpr const char* k_server_example = "http://192.168.1.10:8000";
// A server that asks for polls without pause would be hammered by them.
constexpr std::chrono::seconds k_min_poll_interval{1};
// The sign-in screen's commands.
constexpr const char* k_submit = "submit";
constexpr const char* k_browser = "browser";

}  // namespace

// --- BrowserSignInDialog ---

BrowserSignInDialog::BrowserSignInDialog(AppState& state, core::AppLoginStart start, Clock clock)
    : ScreenDialog(state, 440),
      start_(std::move(start)),
      clock_(clock ? std::move(clock) : Clock(&BrowserDeadline::Clock::now)),
      deadline_(start_.expires_in) {
    bindHeading("login.browser_title");
    body().set_spacing(16);
    bindText(text_, "login.browser_text");
    wrapLabel(text_);

    code_.set_text(start_.user_code);
    makeSelectable(code_);
    code_.set_halign(Gtk::ALIGN_CENTER);
    code_.set_margin_top(8);
    code_.set_margin_bottom(8);
    addClass(code_, "monospace-code");

    waiting_.set_spacing(12);
    waiting_.set_halign(Gtk::ALIGN_CENTER);
    spinner_.start();
    bindText(waitingText_, "login.browser_waiting");
    waitingText_.set_line_wrap(true);
    waitingText_.set_max_width_chars(40);
    addClass(waitingText_, "dim-label");
    waiting_.pack_start(spinner_, Gtk::PACK_SHRINK);
    waiting_.pack_start(waitingText_, Gtk::PACK_EXPAND_WIDGET);

    body().pack_start(text_, Gtk::PACK_SHRINK);
    body().pack_start(code_, Gtk::PACK_SHRINK);
    body().pack_start(waiting_, Gtk::PACK_SHRINK);

    addAction(again_, "login.browser_again", "text");
    addAction(cancel_, "common.cancel", "text");
    setCommand(again_, actions().add({"open-again", "", {}},
                                     [this] { this->state().openUrl(start_.verify_url); }));
    cancel_.signal_clicked().connect(sigc::mem_fun(*this, &BrowserSignInDialog::cancelled));
    body().show_all();
    // The dialog has nothing to type: it opens on Cancel, the one thing a
    // user does here besides waiting for the browser.
    cancel_.grab_focus();

    // The first poll comes one interval after opening, never at once.
    const auto interval = std::max(start_.interval, k_min_poll_interval);
    timer_ = Glib::signal_timeout().connect(
        [this] {
            poll();
            return true;
        },
        static_cast<unsigned>(std::chrono::milliseconds(interval).count()));
}

BrowserSignInDialog::~BrowserSignInDialog() = default;

void BrowserSignInDialog::poll() {
    // A slow server stretches the interval: ticks during a poll do nothing.
    if (polling_ || finished_)
        return;
    if (deadline_.expired(clock_())) {
        finish(core::t("login.browser_expired"));
        return;
    }
    polling_ = true;
    state().pollBrowserSignIn(scope(), start_.poll_token, [this](core::Result<bool> result) {
        polling_ = false;
        try {
            // Signed in: the root view replaces the sign-in screen; should it
            // not have done so yet, the dialog still has to go.
            if (result.get())
                finish(std::nullopt);
        } catch (...) {
            finish(core::errorText());
        }
    });
}

void BrowserSignInDialog::on_response(int response) {
    // Escape or the window's close button: the user gave up.
    if (response == Gtk::RESPONSE_DELETE_EVENT)
        cancelled();
}

void BrowserSignInDialog::cancelled() {
    if (finished_)
        return;
    scope().cancel();
    state().cancelBrowserSignIn();
    finish(std::nullopt);
}

void BrowserSignInDialog::finish(std::optional<std::string> result) {
    if (finished_)
        return;
    finished_ = true;
    timer_.disconnect();
    scope().cancel();
    polling_ = false;
    spinner_.stop();
    hide();
    if (auto done = std::move(done_))
        done(std::move(result));
}

// --- LoginScreen ---

LoginScreen::LoginScreen(AppState& state) : Screen(state, *this) {
    build();
    server_.entry().set_text(state.config.server);
    user_.entry().set_text(state.config.username);
    bindTexts();
    follow([this] { refresh(); });
}

LoginScreen::~LoginScreen() = default;

void LoginScreen::build() {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_can_focus(false);
    set_hexpand(true);
    set_vexpand(true);

    // The card's own padding and the body's margin make the Material 24 px.
    body_.set_spacing(16);
    body_.set_margin_top(12);
    body_.set_margin_bottom(12);
    body_.set_margin_start(12);
    body_.set_margin_end(12);
    card_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

    auto* heading = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    heading->set_spacing(4);
    product_.set_text("Tavlo");
    product_.set_xalign(0.0f);
    addClass(product_, "headline-medium");
    wrapLabel(title_);
    addClass(title_, "title-medium");
    heading->pack_start(product_, Gtk::PACK_SHRINK);
    heading->pack_start(title_, Gtk::PACK_SHRINK);
    body_.pack_start(*heading, Gtk::PACK_SHRINK);

    wrapLabel(reason_);
    addClass(reason_, "tertiary-text");
    reason_.set_no_show_all(true);
    body_.pack_start(reason_, Gtk::PACK_SHRINK);

    server_.entry().set_placeholder_text(k_server_example);
    server_.entry().set_input_purpose(Gtk::INPUT_PURPOSE_URL);
    const auto plain = Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI;
    server_.entry().set_input_hints(plain);
    user_.entry().set_input_hints(plain);
    password_.entry().set_visibility(false);
    password_.entry().set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    password_.entry().set_input_hints(plain);
    code_.entry().set_input_hints(plain);
    body_.pack_start(server_, Gtk::PACK_SHRINK);
    body_.pack_start(user_, Gtk::PACK_SHRINK);
    body_.pack_start(password_, Gtk::PACK_SHRINK);

    // The second-factor part; shown once the server asks for a code.
    codeBox_.set_spacing(8);
    codeBox_.set_no_show_all(true);
    toggle_.set_halign(Gtk::ALIGN_START);
    addClass(toggle_, "text");
    wrapLabel(passkeyHint_);
    addClass(passkeyHint_, "body-small");
    addClass(passkeyHint_, "dim-label");
    rememberTexts_.set_spacing(2);
    rememberTitle_.set_xalign(0.0f);
    wrapLabel(rememberHint_);
    addClass(rememberHint_, "body-small");
    addClass(rememberHint_, "dim-label");
    rememberTexts_.pack_start(rememberTitle_, Gtk::PACK_SHRINK);
    rememberTexts_.pack_start(rememberHint_, Gtk::PACK_SHRINK);
    remember_.add(rememberTexts_);
    remember_.set_margin_top(4);
    codeBox_.pack_start(code_, Gtk::PACK_SHRINK);
    codeBox_.pack_start(toggle_, Gtk::PACK_SHRINK);
    codeBox_.pack_start(passkeyHint_, Gtk::PACK_SHRINK);
    codeBox_.pack_start(remember_, Gtk::PACK_SHRINK);
    codeBox_.foreach ([](Gtk::Widget& child) { child.show_all(); });
    body_.pack_start(codeBox_, Gtk::PACK_SHRINK);

    wrapLabel(error_);
    addClass(error_, "error-text");
    error_.set_no_show_all(true);
    body_.pack_start(error_, Gtk::PACK_SHRINK);

    // Busy shows a spinner in place of the label; the stack keeps the
    // button's size so nothing around it moves.
    submitFace_.set_homogeneous(true);
    submitFace_.add(submitLabel_, "label");
    submitFace_.add(submitSpinner_, "busy");
    submitSpinner_.set_size_request(16, 16);
    submit_.add(submitFace_);
    addClass(submit_, "filled");
    addClass(browser_, "outlined");
    // Icon and label by hand, so the label can wrap in a narrow window.
    auto* browserFace = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    browserFace->set_spacing(8);
    browserFace->set_halign(Gtk::ALIGN_CENTER);
    auto* browserIcon = Gtk::manage(new Gtk::Image("web-browser-symbolic", Gtk::ICON_SIZE_BUTTON));
    browserLabel_.set_line_wrap(true);
    browserLabel_.set_justify(Gtk::JUSTIFY_CENTER);
    browserFace->pack_start(*browserIcon, Gtk::PACK_SHRINK);
    browserFace->pack_start(browserLabel_, Gtk::PACK_SHRINK);
    browser_.add(*browserFace);
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    buttons->set_spacing(8);
    buttons->pack_start(submit_, Gtk::PACK_SHRINK);
    buttons->pack_start(browser_, Gtk::PACK_SHRINK);
    wrapLabel(browserHint_);
    addClass(browserHint_, "body-small");
    addClass(browserHint_, "dim-label");
    buttons->pack_start(browserHint_, Gtk::PACK_SHRINK);
    body_.pack_start(*buttons, Gtk::PACK_SHRINK);

    auto* clamp = Gtk::manage(new WidthClamp(k_card_width));
    clamp->add(card_);
    clamp->set_valign(Gtk::ALIGN_CENTER);
    clamp->set_margin_top(24);
    clamp->set_margin_bottom(24);
    clamp->set_margin_start(16);
    clamp->set_margin_end(16);
    add(*clamp);
    show_all_children();

    server_.entry().signal_activate().connect([this] { user_.entry().grab_focus(); });
    user_.entry().signal_activate().connect([this] { password_.entry().grab_focus(); });
    // Enter in the last inputs signs in as the button does, and neither
    // starts a second sign-in while one runs.
    setCommand(submit_, actions().add({k_submit, "", {}}, [this] { submit(); }));
    setCommand(browser_, actions().add({k_browser, "", {}}, [this] { viaBrowser(); }));
    password_.entry().signal_activate().connect([this] { actions().activate(k_submit); });
    code_.entry().signal_activate().connect([this] { actions().activate(k_submit); });
    toggle_.signal_clicked().connect(sigc::mem_fun(*this, &LoginScreen::toggleRecovery));
    remember_.signal_toggled().connect([this] { form_.remember = remember_.get_active(); });
}

void LoginScreen::on_map() {
    Gtk::ScrolledWindow::on_map();
    if (placedFocus_)
        return;
    placedFocus_ = true;
    // Typing starts where input is missing, not in the remembered address.
    for (Gtk::Entry* entry : {&server_.entry(), &user_.entry()}) {
        if (entry->get_text().empty()) {
            entry->grab_focus();
            return;
        }
    }
    password_.entry().grab_focus();
}

void LoginScreen::bindTexts() {
    bindText(title_, "login.title");
    bindField(server_, "login.server");
    bindField(user_, "login.username");
    bindField(password_, "login.password");
    bindText(passkeyHint_, "login.passkey_hint");
    bindText(rememberTitle_, "login.remember");
    bindText(rememberHint_, "login.remember_hint");
    translate(remember_, [this] {
        setAccessibleName(remember_, core::t("login.remember"));
        if (auto accessible = remember_.get_accessible())
            accessible->set_description(core::t("login.remember_hint"));
    });
    // Buttons whose face is not a plain label: the text sits in a label of
    // their own, the accessible name on the button.
    bindText(submitLabel_, "login.submit");
    translate(submit_, [this] { setAccessibleName(submit_, core::t("login.submit")); });
    bindText(browserLabel_, "login.browser");
    translate(browser_, [this] { setAccessibleName(browser_, core::t("login.browser")); });
    bindText(browserHint_, "login.browser_hint");
}

void LoginScreen::refresh() {
    // The form decides which key the code input and its toggle show.
    code_.setLabel(core::t(form_.codeLabelKey()));
    setButtonText(toggle_, core::t(form_.toggleLabelKey()));
    // Authenticator codes are digits; recovery codes mix letters and digits.
    code_.entry().set_input_purpose(form_.useRecovery ? Gtk::INPUT_PURPOSE_FREE_FORM
                                                      : Gtk::INPUT_PURPOSE_DIGITS);
    codeBox_.set_visible(form_.needCode);

    reason_.set_text(state().reason.value_or(""));
    reason_.set_visible(state().reason.has_value());
    error_.set_text(form_.error.value_or(""));
    error_.set_visible(form_.error.has_value());

    actions().setEnabled(k_submit, !form_.busy);
    actions().setEnabled(k_browser, !form_.busy);
    submitFace_.set_visible_child(form_.busy ? "busy" : "label");
    if (form_.busy)
        submitSpinner_.start();
    else
        submitSpinner_.stop();
}

void LoginScreen::toggleRecovery() {
    form_.useRecovery = !form_.useRecovery;
    refresh();
}

void LoginScreen::submit() {
    if (!form_.begin())
        return;
    const logic::SignInRequest request =
        form_.request(server_.entry().get_text(), user_.entry().get_text(),
                      password_.entry().get_text(), code_.entry().get_text());
    refresh();
    state().signIn(scope(), request.server, request.username, request.password,
                   request.recoveryCode, request.remember, request.totp,
                   [this](core::Result<void> result) { signInDone(std::move(result)); });
}

void LoginScreen::signInDone(core::Result<void> result) {
    const bool codeShown = form_.needCode;
    form_.finishSignIn(result.error());
    refresh();
    if (!codeShown && form_.needCode)
        code_.entry().grab_focus();
}

void LoginScreen::viaBrowser() {
    if (!form_.begin())
        return;
    refresh();
    state().startBrowserSignIn(
        scope(), server_.entry().get_text(),
        [this](core::Result<core::AppLoginStart> result) { browserStarted(std::move(result)); });
}

void LoginScreen::browserStarted(core::Result<core::AppLoginStart> result) {
    form_.finishBrowser(result.error());
    refresh();
    if (!result.ok())
        return;
    core::AppLoginStart start = std::move(result.get());
    state().openUrl(start.verify_url);
    openDialog(std::move(start));
}

void LoginScreen::openDialog(core::AppLoginStart start) {
    auto dialog = std::make_unique<BrowserSignInDialog>(state(), std::move(start));
    dialog->onFinished(
        [this](std::optional<std::string> result) { dialogFinished(std::move(result)); });
    dialog_.open(std::move(dialog), *this);
}

void LoginScreen::dialogFinished(std::optional<std::string> result) {
    form_.browserResult(std::move(result));
    refresh();
}

}  // namespace tavlo::ui
