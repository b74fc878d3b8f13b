#pragma once

// Loading a screen's data, one way for every screen. A screen gives its
// Loader the widget that shows the data and the code that fetches it; the
// loader does the rest:
//
//     loader_(state, body_, [this](const Loader::Load& load) {
//         state().call(load.scope(), &core::TavloApi::serverStatus,
//                      [this, load](core::Result<core::Json> status) {
//                          if (!status.ok())
//                              return load.fail(status.error());
//                          show(status.get());
//                          load.done();
//                      });
//     })
//     ...
//     loader_.load();  // in the constructor, on refresh, on retry
//
// - It owns the scope of the load's requests. A new load cancels the one
//   still running, so only the newest load's answers ever arrive; a screen
//   never counts its requests.
// - The first load shows a spinner; a reload keeps the content shown before
//   until its answer is there. A failed load shows the error with the retry
//   button "common.retry" in place of the content.
// - Its texts follow the language by themselves.
// - It tells whether a load runs (signalRunning), so the screen's header can
//   show it: a RefreshButton's icon turns into a spinner, and LoadSpinner is
//   a spinner of its own for a header without one; a user who presses F5
//   against a slow server sees at once that something happens.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <exception>
#include <functional>
#include <string>

#include "core/async.h"
#include "ui/foundation/actions.h"
#include "ui/foundation/connections.h"

namespace tavlo::ui {

class AppState;

// The view of a load that has not delivered data: a spinner while it runs;
// once it failed, the error's text form (an ApiException's message) centred,
// and below it the outlined button "common.retry" when a retry is given. The
// retry runs from the main loop after the click, never inside it, so a retry
// that replaces this view does not destroy the button under its own handler.
// Its texts follow the state's language.
class Loading : public Gtk::Box {
  public:
    // error: null while the load runs. retry may be empty.
    explicit Loading(AppState& state, std::exception_ptr error = nullptr,
                     std::function<void()> retry = {});

    // Switches in place between the spinner and the error.
    void setPending();
    void setError(std::exception_ptr error);

    bool failed() const { return static_cast<bool>(error_); }
    std::string errorText() const { return message_.get_text(); }
    // Null when there is no retry button.
    Gtk::Button* retryButton() { return retry_ ? &retryButton_ : nullptr; }
    Gtk::Spinner& spinner() { return spinner_; }

  private:
    void translate();

    std::exception_ptr error_;
    std::function<void()> retry_;
    Gtk::Spinner spinner_;
    Gtk::Label message_;
    Gtk::Button retryButton_;
    ScopedConnection language_;
    Actions actions_{*this, "loading"};
    core::Scope scope_;  // last: a retry still queued goes with the view
};

// A managed Loading, for packing into a page.
Loading* loading(AppState& state, std::exception_ptr error = nullptr,
                 std::function<void()> retry = {});

class Loader : public Gtk::Stack {
  public:
    // Idle: nothing asked for yet, the content shows as it is (see idle()).
    enum class Phase { Idle, Loading, Failed, Loaded };

    // The load under way, handed to the code that fetches: its requests go
    // under scope(), and it ends with done() once the content shows the
    // answer, or with fail(). A load that a newer one replaced never hears
    // back: its scope was cancelled.
    class Load {
      public:
        core::Scope& scope() const;
        void done() const;
        void fail(std::exception_ptr error) const;

      private:
        friend class Loader;
        explicit Load(Loader& loader) : loader_(&loader) {}
        Loader* loader_;
    };
    using Fetch = std::function<void(const Load& load)>;

    // content: the caller's widget, never destroyed by the loader. retry:
    // what the retry button runs; empty: load().
    Loader(AppState& state, Gtk::Widget& content, Fetch fetch, std::function<void()> retry = {});
    ~Loader() override;

    // Starts a load; one still running is cancelled.
    void load();
    // Before the first load: shows the content as it is, for a screen that
    // loads only when asked (the search before its first query). Until then
    // a loader shows its spinner, as the first load of a screen that loads
    // when it is made.
    void idle();

    Phase phase() const { return phase_; }
    bool running() const { return phase_ == Phase::Loading; }
    bool showsContent() const { return get_visible_child() == &content_; }
    Loading& indicator() { return indicator_; }

    // When a load starts (true) and when it ends (false).
    sigc::signal<void(bool running)>& signalRunning() { return running_; }
    // After a load ended, loaded or failed.
    sigc::signal<void()>& signalSettled() { return settled_; }

  private:
    void finish(Phase phase, std::exception_ptr error);

    Gtk::Widget& content_;
    Fetch fetch_;
    Loading indicator_;
    Phase phase_ = Phase::Loading;
    sigc::signal<void(bool)> running_;
    sigc::signal<void()> settled_;
    core::Scope loads_;  // last: a load's answers never meet a half-gone loader
};

// A page header's refresh button (an icon button, flat) that shows when
// its loader loads: while a load runs its icon gives way to a spinner. The
// button stays in its place and keeps working: the keyboard focus stays on
// it, and a click starts the load anew.
class RefreshButton : public Gtk::Button {
  public:
    RefreshButton();
    void showLoads(Loader& loader);
    bool spinning() const { return face_.get_visible_child() == &spinner_; }

  private:
    void setSpinning(bool spinning);

    Gtk::Stack face_;
    Gtk::Image icon_;
    Gtk::Spinner spinner_;
    ScopedConnection running_;
};

// A spinner for a header without a refresh button (F5 reloads): it spins
// while the loader reloads content already on screen, and takes no room
// otherwise (the first load shows the loader's own spinner in the middle).
// Shown like any widget; it hides its spinner by itself.
class LoadSpinner : public Gtk::Box {
  public:
    LoadSpinner(AppState& state, Loader& loader);
    bool spinning() const { return spinner_.get_visible(); }

  private:
    Gtk::Spinner spinner_;
    ScopedConnection running_;
    ScopedConnection language_;
};

}  // namespace tavlo::ui
