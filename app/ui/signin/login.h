#pragma once

// The sign-in screen, the whole window while nobody is signed in, and the
// dialog that waits for a browser sign-in to be approved. All protocol work
// is AppState's; these views collect input, show progress and errors and
// react to the server's second-factor codes.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api.h"
#include "logic/login_form.h"
#include "ui/foundation/connections.h"
#include "ui/foundation/dialogs.h"
#include "ui/foundation/screen.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

class AppState;
using logic::BrowserDeadline;
using logic::LoginForm;

// Waits for the approval of a browser sign-in: shows the code the user
// compares in the browser and polls the server at the interval it gave. Ends
// with a result: absent when signed in or cancelled, otherwise the text to
// show on the sign-in screen (the code expired, the server refused a poll).
class BrowserSignInDialog : public ScreenDialog {
  public:
    using Clock = std::function<BrowserDeadline::Clock::time_point()>;
    using Done = std::function<void(std::optional<std::string> result)>;

    // The clock decides when the code has expired; tests hand in their own.
    BrowserSignInDialog(AppState& state, core::AppLoginStart start, Clock clock = {});
    ~BrowserSignInDialog() override;

    // Called once, when the dialog closes, with its result. The dialog is
    // hidden by then; its owner may destroy it from the next loop iteration.
    void onFinished(Done done) { done_ = std::move(done); }

    // One tick of the poll timer.
    void poll();
    bool polling() const { return polling_; }
    bool finished() const { return finished_; }

    const core::AppLoginStart& start() const { return start_; }
    // For tests and the screen: the parts the user acts on.
    Gtk::Label& codeLabel() { return code_; }
    Gtk::Button& againButton() { return again_; }
    Gtk::Button& cancelButton() { return cancel_; }

  protected:
    void on_response(int response) override;

  private:
    void finish(std::optional<std::string> result);
    void cancelled();

    core::AppLoginStart start_;
    Clock clock_;
    BrowserDeadline deadline_;
    bool polling_ = false;
    bool finished_ = false;
    Done done_;
    ScopedConnection timer_;

    Gtk::Label text_;
    Gtk::Label code_;
    Gtk::Box waiting_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Spinner spinner_;
    Gtk::Label waitingText_;
    Gtk::Button again_;
    Gtk::Button cancel_;
};

class LoginScreen : public Gtk::ScrolledWindow, public Screen {
  public:
    explicit LoginScreen(AppState& state);
    ~LoginScreen() override;

    // Password sign-in with what is typed; does nothing while busy.
    void submit();
    // Browser sign-in: starts it, opens the browser and the waiting dialog.
    void viaBrowser();

    const LoginForm& form() const { return form_; }
    // The parts a user acts on, for tests.
    Gtk::Entry& serverEntry() { return server_.entry(); }
    Gtk::Entry& userEntry() { return user_.entry(); }
    Gtk::Entry& passwordEntry() { return password_.entry(); }
    Gtk::Entry& codeEntry() { return code_.entry(); }
    Gtk::Label& codeLabel() { return code_.label(); }
    Gtk::Button& toggleButton() { return toggle_; }
    Gtk::CheckButton& rememberCheck() { return remember_; }
    Gtk::Button& submitButton() { return submit_; }
    Gtk::Button& browserButton() { return browser_; }
    Gtk::Label& errorLabel() { return error_; }
    Gtk::Label& reasonLabel() { return reason_; }
    Gtk::Box& codeSection() { return codeBox_; }
    Gtk::Widget& card() { return card_; }
    // The open browser sign-in dialog, or null.
    BrowserSignInDialog* browserDialog() {
        return dynamic_cast<BrowserSignInDialog*>(dialog_.get());
    }

  protected:
    void on_map() override;

  private:
    void build();
    void bindTexts();
    // Shows the form's state: code section, error, busy buttons, reason.
    void refresh();
    void toggleRecovery();
    void signInDone(core::Result<void> result);
    void browserStarted(core::Result<core::AppLoginStart> result);
    void openDialog(core::AppLoginStart start);
    void dialogFinished(std::optional<std::string> result);

    LoginForm form_;
    bool placedFocus_ = false;

    Card card_{0};
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label product_;
    Gtk::Label title_;
    Gtk::Label reason_;
    LabelledField server_;
    LabelledField user_;
    LabelledField password_;
    Gtk::Box codeBox_{Gtk::ORIENTATION_VERTICAL};
    LabelledField code_;
    Gtk::Button toggle_;
    Gtk::Label passkeyHint_;
    Gtk::CheckButton remember_;
    Gtk::Box rememberTexts_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label rememberTitle_;
    Gtk::Label rememberHint_;
    Gtk::Label error_;
    Gtk::Button submit_;
    Gtk::Stack submitFace_;
    Gtk::Label submitLabel_;
    Gtk::Spinner submitSpinner_;
    Gtk::Button browser_;
    Gtk::Label browserLabel_;
    Gtk::Label browserHint_;

    DialogSlot dialog_;
};

}  // namespace tavlo::ui
