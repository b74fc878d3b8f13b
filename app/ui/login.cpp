/*
 * Shows the sign-in form and, for signing in through the browser, a modal dialog that polls for
 * the outcome. Both ways start with form_.begin(), send their request with scope_ and hand the
 * result back to form_; refresh() then brings the widgets in line with form_, so a change to it
 * that should be seen needs that call. A browser sign-in goes on from browserStarted() to the
 * dialog, whose timer polls until finish() reports once to dialogFinished(). Texts come from
 * retranslate(), which runs again at each change of the state and leaves the contents of the
 * entries alone.
 */
#include "ui/login.h"

#include <atkmm/object.h>
#include <glibmm/main.h>
#include <gtkmm/bin.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "core/i18n.h"
#include "ui/app_state.h"

namespace tavlo::ui {
namespace {

// The card's width when the window has room for it.
constexpr int k_card_width = 420;
// Shown in the empty server input: what an address in the home network looks like.
constexpr const char* k_server_example = "http://192.168.1.10:8000";
// A server that asks for polls without pause would be hammered by them.
constexpr std::chrono::seconds k_min_poll_interval{1};

// Gives its child the window's width up to a maximum, centred; below that
// the child shrinks with the window instead of forcing it wider.
class WidthClamp : public Gtk::Bin {
  public:
    // Without a window of its own GTK's default realize is enough, and positions in
    // on_size_allocate() count from the parent's window.
    explicit WidthClamp(int maxWidth) : maxWidth_(maxWidth) { set_has_window(false); }

  protected:
    // Wrapped labels get higher as they get narrower, so the height has to be asked for a given
    // width.
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
    }
    // The minimum is the child's own, so the window can still shrink; the child's natural width is
    // replaced by the maximum. A child asking for 200 to 230 with a maximum of 420 gives 200 and
    // 420. Without a visible child both are 0.
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = natural = 0;
        if (const Gtk::Widget* child = visibleChild()) {
            child->get_preferred_width(minimum, natural);
            natural = std::max(minimum, maxWidth_);
        }
    }
    // Measures at the width on_size_allocate() will hand out, not at the full one: at 800 the
    // child is asked for its height at 420. Measured at 800, wrapped text would get too few lines
    // and be cut off.
    void get_preferred_height_for_width_vfunc(int width, int& minimum,
                                              int& natural) const override {
        minimum = natural = 0;
        if (const Gtk::Widget* child = visibleChild())
            child->get_preferred_height_for_width(childWidth(width), minimum, natural);
    }
    // Asked without a width, the height is the one that fits the natural width.
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        int minWidth = 0;
        int natWidth = 0;
        get_preferred_width_vfunc(minWidth, natWidth);
        get_preferred_height_for_width_vfunc(natWidth, minimum, natural);
    }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_width_vfunc(minimum, natural);
    }
    // Centres the child: with 800 to give at x = 0 and a child width of 420, the child starts at
    // (800 - 420) / 2 = 190. Height and y stay those of the allocation.
    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        Gtk::Widget* child = get_child();
        if (!child || !child->get_visible())
            return;
        Gtk::Allocation inner = allocation;
        inner.set_width(childWidth(allocation.get_width()));
        inner.set_x(allocation.get_x() + (allocation.get_width() - inner.get_width()) / 2);
        child->size_allocate(inner);
    }

  private:
    const Gtk::Widget* visibleChild() const {
        const Gtk::Widget* child = get_child();
        return child && child->get_visible() ? child : nullptr;
    }
    // With a maximum of 420 and a child minimum of 200, 800 gives 420, 300 gives 300 and 150 gives
    // 200. The minimum wins over both limits, since a GTK widget must not be laid out below it.
    int childWidth(int available) const {
        int minimum = 0;
        int natural = 0;
        if (const Gtk::Widget* child = visibleChild())
            child->get_preferred_width(minimum, natural);
        return std::max(minimum, std::min(available, maxWidth_));
    }

    int maxWidth_;
};

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
    if (auto accessible = widget.get_accessible())
        accessible->set_name(name);
}

// A button's visible text; the accessible name follows it.
void setButtonText(Gtk::Button& button, const std::string& text) {
    button.set_label(text);
    setAccessibleName(button, text);
}

// WRAP_WORD_CHAR also breaks inside a word when the word alone is too long for the line, so no
// single long word can force the card wider.
void wrapLabel(Gtk::Label& label, float xalign = 0.0f) {
    label.set_line_wrap(true);
    label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label.set_xalign(xalign);
    // Wrapped labels ask for the width of their whole text; the card decides.
    label.set_max_width_chars(1);
}

void addClass(Gtk::Widget& widget, const char* name) {
    widget.get_style_context()->add_class(name);
}

}  // namespace

// --- BrowserSignInDialog ---

BrowserSignInDialog::BrowserSignInDialog(AppState& state, core::AppLoginStart start, Clock clock)
    : state_(state),
      start_(std::move(start)),
      clock_(clock ? std::move(clock) : Clock(&BrowserDeadline::Clock::now)),
      deadline_(start_.expires_in) {
    // deadline_ is made from start_ because start has been moved from by then. Members are
    // initialised in the order of their declaration, so start_ has to be declared ahead of
    // deadline_.
    set_modal(true);
    set_resizable(false);
    set_default_size(440, -1);
    set_skip_taskbar_hint(true);
    // The title sits in the content, as in a message dialog; the window
    // manager's title stays empty so it is not shown twice.
    setAccessibleName(*this, core::t("login.browser_title"));

    content_.set_spacing(16);
    content_.set_margin_top(24);
    content_.set_margin_bottom(16);
    content_.set_margin_start(24);
    content_.set_margin_end(24);

    title_.set_text(core::t("login.browser_title"));
    wrapLabel(title_);
    addClass(title_, "headline-small");
    text_.set_text(core::t("login.browser_text"));
    wrapLabel(text_);

    code_.set_text(start_.user_code);
    // Selectable, so that the code can be copied instead of typed.
    code_.set_selectable(true);
    code_.set_halign(Gtk::ALIGN_CENTER);
    code_.set_margin_top(8);
    code_.set_margin_bottom(8);
    addClass(code_, "monospace-code");

    waiting_.set_spacing(12);
    waiting_.set_halign(Gtk::ALIGN_CENTER);
    spinner_.start();
    waitingText_.set_text(core::t("login.browser_waiting"));
    waitingText_.set_line_wrap(true);
    waitingText_.set_max_width_chars(40);
    addClass(waitingText_, "dim-label");
    waiting_.pack_start(spinner_, Gtk::PACK_SHRINK);
    waiting_.pack_start(waitingText_, Gtk::PACK_EXPAND_WIDGET);

    content_.pack_start(title_, Gtk::PACK_SHRINK);
    content_.pack_start(text_, Gtk::PACK_SHRINK);
    content_.pack_start(code_, Gtk::PACK_SHRINK);
    content_.pack_start(waiting_, Gtk::PACK_SHRINK);
    get_content_area()->pack_start(content_, Gtk::PACK_EXPAND_WIDGET);

    setButtonText(again_, core::t("login.browser_again"));
    setButtonText(cancel_, core::t("common.cancel"));
    addClass(again_, "text");
    addClass(cancel_, "text");
    // Opens the same address again; the code, the deadline and the running timer stay as they are.
    again_.signal_clicked().connect([this] { state_.openUrl(start_.verify_url); });
    cancel_.signal_clicked().connect(sigc::mem_fun(*this, &BrowserSignInDialog::cancelled));
    // The actions sit at the end of the content, as in a Material dialog;
    // GTK's own action area spreads them over the whole width.
    actions_.set_spacing(8);
    actions_.set_halign(Gtk::ALIGN_END);
    actions_.set_margin_top(8);
    actions_.pack_start(again_, Gtk::PACK_SHRINK);
    actions_.pack_start(cancel_, Gtk::PACK_SHRINK);
    content_.pack_start(actions_, Gtk::PACK_SHRINK);
    show_all_children();
    // Otherwise the selectable code would take the focus and open with its
    // text selected.
    cancel_.grab_focus();

    // The first poll comes one interval after opening, never at once.
    const auto interval = std::max(start_.interval, k_min_poll_interval);
    // An interval of 0 s is raised to 1 s and gives 1000 ms, one of 5 s gives 5000 ms. Returning
    // true keeps the timer going; it ends when finish() or the destructor disconnects it.
    timer_ = Glib::signal_timeout().connect(
        [this] {
            poll();
            return true;
        },
        static_cast<unsigned>(std::chrono::milliseconds(interval).count()));
}

// The timer's callback holds a bare this, so it must not outlive the dialog, even when the dialog
// goes without finish().
BrowserSignInDialog::~BrowserSignInDialog() {
    timer_.disconnect();
}

// One tick of the timer. A result of true ends the dialog without a text, false leaves it waiting
// for the next tick, and a failure ends it with the error's text.
void BrowserSignInDialog::poll() {
    // A slow server stretches the interval: ticks during a poll do nothing.
    if (polling_ || finished_)
        return;
    // The deadline is looked at on ticks only, so the dialog can stay a little longer: with an
    // interval of 5 s, a deadline 62 s after opening is noticed by the tick at 65 s. No request is
    // sent then.
    if (deadline_.expired(clock_())) {
        finish(core::t("login.browser_expired"));
        return;
    }
    // Set before the call: were the callback to run within it, setting the flag afterwards would
    // leave it on and block the later ticks.
    polling_ = true;
    state_.pollBrowserSignIn(scope_, start_.poll_token, [this](core::Result<bool> result) {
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

// The dialog's two buttons are plain buttons in the content and send no response, so they do not
// pass through here; other responses are ignored.
void BrowserSignInDialog::on_response(int response) {
    // Escape or the window's close button: the user gave up.
    if (response == Gtk::RESPONSE_DELETE_EVENT)
        cancelled();
}

// The scope is cancelled first, so a poll still under way no longer reports back. This is the one
// way out that also tells the state to give up the sign-in. It passes on the same empty result as
// a success; only expiry and a failed poll carry a text.
void BrowserSignInDialog::cancelled() {
    if (finished_)
        return;
    scope_.cancel();
    state_.cancelBrowserSignIn();
    finish(std::nullopt);
}

// The single exit for success, expiry, failure and cancelling. finished_ is set before anything
// else, so a second call, for instance from a signal that hiding sets off, does nothing. done_ is
// moved into a local and called last: the callback is not run twice, and no member is touched
// after it.
void BrowserSignInDialog::finish(std::optional<std::string> result) {
    if (finished_)
        return;
    finished_ = true;
    timer_.disconnect();
    scope_.cancel();
    polling_ = false;
    spinner_.stop();
    hide();
    if (auto done = std::move(done_))
        done(std::move(result));
}

// --- LoginField ---

LoginField::LoginField() {
    box.set_spacing(4);
    label.set_xalign(0.0f);
    // Ties the label to its input, so that a mnemonic in the label would focus the entry.
    label.set_mnemonic_widget(entry);
    entry.set_hexpand(true);
    // Enter is handled by the activate handlers set in LoginScreen::build(), not by a default
    // button of the window.
    entry.set_activates_default(false);
    box.pack_start(label, Gtk::PACK_SHRINK);
    box.pack_start(entry, Gtk::PACK_SHRINK);
}

void LoginField::setLabel(const std::string& text) {
    label.set_text(text);
    setAccessibleName(entry, text);
}

// --- LoginScreen ---

LoginScreen::LoginScreen(AppState& state) : state_(state) {
    // The entries are filled from the configuration here and nowhere else, so later changes of the
    // state never overwrite what the user has typed. retranslate() needs the widgets from build()
    // and ends in refresh(), which sets the first visibility of the optional parts.
    build();
    server_.entry.set_text(state_.config.server);
    user_.entry.set_text(state_.config.username);
    retranslate();
    changed_ = state_.changed.connect(sigc::mem_fun(*this, &LoginScreen::stateChanged));
}

// The state is not owned by the screen and its signal may outlive it; the handler must not be
// called on a destroyed screen.
LoginScreen::~LoginScreen() {
    changed_.disconnect();
}

void LoginScreen::build() {
    // Without sideways scrolling the content's minimum width is passed on to the window. That is
    // why the long texts wrap and WidthClamp lets the card shrink.
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_hexpand(true);
    set_vexpand(true);

    // The card's own padding and the body's margin make the Material 24 px.
    addClass(card_, "card");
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
    // Keeps show_all_children() below from showing the empty label; refresh() alone decides.
    // error_ is treated the same way.
    reason_.set_no_show_all(true);
    body_.pack_start(reason_, Gtk::PACK_SHRINK);

    server_.entry.set_placeholder_text(k_server_example);
    server_.entry.set_input_purpose(Gtk::INPUT_PURPOSE_URL);
    server_.entry.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    user_.entry.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    password_.entry.set_visibility(false);
    password_.entry.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    password_.entry.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    code_.entry.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    body_.pack_start(server_.box, Gtk::PACK_SHRINK);
    body_.pack_start(user_.box, Gtk::PACK_SHRINK);
    body_.pack_start(password_.box, Gtk::PACK_SHRINK);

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
    // The texts are the toggle's own child, so a click on the title or the hint switches it too.
    remember_.add(rememberTexts_);
    remember_.set_margin_top(4);
    codeBox_.pack_start(code_.box, Gtk::PACK_SHRINK);
    codeBox_.pack_start(toggle_, Gtk::PACK_SHRINK);
    codeBox_.pack_start(passkeyHint_, Gtk::PACK_SHRINK);
    codeBox_.pack_start(remember_, Gtk::PACK_SHRINK);
    // show_all_children() does not go into a widget marked no-show-all, so the parts are shown
    // here one by one. The box itself stays hidden until refresh() finds needCode set; without
    // this line it would then appear empty.
    codeBox_.foreach ([](Gtk::Widget& child) { child.show_all(); });
    body_.pack_start(codeBox_, Gtk::PACK_SHRINK);

    wrapLabel(error_);
    addClass(error_, "error-text");
    error_.set_no_show_all(true);
    body_.pack_start(error_, Gtk::PACK_SHRINK);

    // Busy shows a spinner in place of the label; the stack keeps the
    // button's size so nothing around it moves.
    submitFace_.set_homogeneous(true);
    // refresh() picks the face by these names, "label" and "busy".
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
    // With height to spare the card sits in the middle; when the window is too low, the scrolled
    // window takes over.
    clamp->set_valign(Gtk::ALIGN_CENTER);
    clamp->set_margin_top(24);
    clamp->set_margin_bottom(24);
    clamp->set_margin_start(16);
    clamp->set_margin_end(16);
    add(*clamp);
    show_all_children();

    // Enter walks down the form: from server to user name, from there to the password, and from
    // the password or the code it submits.
    server_.entry.signal_activate().connect([this] { user_.entry.grab_focus(); });
    user_.entry.signal_activate().connect([this] { password_.entry.grab_focus(); });
    password_.entry.signal_activate().connect(sigc::mem_fun(*this, &LoginScreen::submit));
    code_.entry.signal_activate().connect(sigc::mem_fun(*this, &LoginScreen::submit));
    toggle_.signal_clicked().connect(sigc::mem_fun(*this, &LoginScreen::toggleRecovery));
    // No refresh() needed: the toggle already shows its new value.
    remember_.signal_toggled().connect([this] { form_.remember = remember_.get_active(); });
    submit_.signal_clicked().connect(sigc::mem_fun(*this, &LoginScreen::submit));
    browser_.signal_clicked().connect(sigc::mem_fun(*this, &LoginScreen::viaBrowser));
}

// Places the focus the first time the screen appears. The constructor is too early, as the screen
// is not in a window yet, and a later mapping must not pull the focus away from where the user
// left it.
void LoginScreen::on_map() {
    Gtk::ScrolledWindow::on_map();
    if (placedFocus_)
        return;
    placedFocus_ = true;
    // Typing starts where input is missing, not in the remembered address.
    for (Gtk::Entry* entry : {&server_.entry, &user_.entry}) {
        if (entry->get_text().empty()) {
            entry->grab_focus();
            return;
        }
    }
    password_.entry.grab_focus();
}

// Sets the texts that depend on the language alone, then calls refresh() for those that also
// depend on the form, such as the code's label.
void LoginScreen::retranslate() {
    title_.set_text(core::t("login.title"));
    server_.setLabel(core::t("login.server"));
    user_.setLabel(core::t("login.username"));
    password_.setLabel(core::t("login.password"));
    passkeyHint_.set_text(core::t("login.passkey_hint"));
    rememberTitle_.set_text(core::t("login.remember"));
    rememberHint_.set_text(core::t("login.remember_hint"));
    setAccessibleName(remember_, core::t("login.remember"));
    if (auto accessible = remember_.get_accessible())
        accessible->set_description(core::t("login.remember_hint"));
    submitLabel_.set_text(core::t("login.submit"));
    // The button's child is a stack, not a label, so the name is set by hand; it also stays the
    // same while the spinner is shown.
    setAccessibleName(submit_, core::t("login.submit"));
    browserLabel_.set_text(core::t("login.browser"));
    setAccessibleName(browser_, core::t("login.browser"));
    browserHint_.set_text(core::t("login.browser_hint"));
    refresh();
}

// Derives the changing parts of the screen from form_ and state_.reason without altering either,
// so it can be called at any time and as often as needed.
void LoginScreen::refresh() {
    code_.setLabel(core::t(form_.codeLabelKey()));
    setButtonText(toggle_, core::t(form_.toggleLabelKey()));
    // Authenticator codes are digits; recovery codes mix letters and digits.
    code_.entry.set_input_purpose(form_.useRecovery ? Gtk::INPUT_PURPOSE_FREE_FORM
                                                    : Gtk::INPUT_PURPOSE_DIGITS);
    codeBox_.set_visible(form_.needCode);

    reason_.set_text(state_.reason.value_or(""));
    reason_.set_visible(state_.reason.has_value());
    error_.set_text(form_.error.value_or(""));
    error_.set_visible(form_.error.has_value());

    // This stops clicks only. Enter in the password or code entry still reaches submit(), where
    // form_.begin() has to decide.
    submit_.set_sensitive(!form_.busy);
    browser_.set_sensitive(!form_.busy);
    submitFace_.set_visible_child(form_.busy ? "busy" : "label");
    if (form_.busy)
        submitSpinner_.start();
    else
        submitSpinner_.stop();
}

// The signal does not say what has changed, so the texts and the reason are set anew each time.
void LoginScreen::stateChanged() {
    retranslate();
}

// Only the label, the toggle's text and the keyboard hint change; what was typed into the code
// entry stays.
void LoginScreen::toggleRecovery() {
    form_.useRecovery = !form_.useRecovery;
    refresh();
}

void LoginScreen::submit() {
    if (!form_.begin())
        return;
    const SignInRequest request = form_.request(server_.entry.get_text(), user_.entry.get_text(),
                                                password_.entry.get_text(), code_.entry.get_text());
    // Shows the form's new state before the request goes out. In the call below recoveryCode comes
    // ahead of remember and totp; mind that order when changing it.
    refresh();
    state_.signIn(scope_, request.server, request.username, request.password, request.recoveryCode,
                  request.remember, request.totp,
                  [this](core::Result<void> result) { signInDone(std::move(result)); });
}

void LoginScreen::signInDone(core::Result<void> result) {
    // Read before finishSignIn(), which may change it. The focus moves to the code entry only when
    // the code part has just appeared, and after refresh(), so that the entry is visible by then.
    // A further failed attempt leaves the focus alone.
    const bool codeShown = form_.needCode;
    form_.finishSignIn(result.error());
    refresh();
    if (!codeShown && form_.needCode)
        code_.entry.grab_focus();
}

// Needs the server's address only; user name, password and code are not read.
void LoginScreen::viaBrowser() {
    if (!form_.begin())
        return;
    refresh();
    state_.startBrowserSignIn(
        scope_, server_.entry.get_text(),
        [this](core::Result<core::AppLoginStart> result) { browserStarted(std::move(result)); });
}

void LoginScreen::browserStarted(core::Result<core::AppLoginStart> result) {
    // Comes before the check for success, so that a failure too reaches the form and is shown by
    // refresh().
    form_.finishBrowser(result.error());
    refresh();
    if (!result.ok())
        return;
    core::AppLoginStart start = std::move(result.get());
    // Has to come before the next line, which moves start into the dialog.
    state_.openUrl(start.verify_url);
    openDialog(std::move(start));
}

void LoginScreen::openDialog(core::AppLoginStart start) {
    // Replaces, and so destroys, a dialog that is still held. The callback is set before the
    // dialog is presented, so its end cannot be missed.
    dialog_ = std::make_unique<BrowserSignInDialog>(state_, std::move(start));
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
        window && window != dialog_.get())
        dialog_->set_transient_for(*window);
    dialog_->onFinished(
        [this](std::optional<std::string> result) { dialogFinished(std::move(result)); });
    dialog_->present();
}

void LoginScreen::dialogFinished(std::optional<std::string> result) {
    form_.browserResult(std::move(result));
    refresh();
    // The dialog is still on the stack of its own signal; it goes a moment later.
    core::runLater(scope_, [this] {
        // By now dialog_ may already hold a newer dialog that is still waiting; only a finished
        // one may be destroyed.
        if (dialog_ && dialog_->finished())
            dialog_.reset();
    });
}

}  // namespace tavlo::ui
