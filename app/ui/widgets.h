#pragma once

// Building blocks every page uses: the page's title row, a small tinted
// label, the view of a load that has not delivered yet, and the test for the
// narrow layout together with a watch that reports when a window crosses it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tavlo::ui {

// Windows narrower than this (logical pixels) use the compact layout.
constexpr int kCompactWidth = 700;

// True when the window holding context is narrower than kCompactWidth. A
// widget that is not in a window yet counts as wide.
bool isCompact(const Gtk::Widget& context);

// Calls onChange(compact) on the main loop whenever the window holding the
// widget crosses kCompactWidth, and once when the widget first lands in a
// window whose width says compact. The call comes after the window's size
// allocation has finished, so the callback may change the layout freely.
// Destroying the watch stops the calls.
class CompactWatch {
  public:
    CompactWatch(Gtk::Widget& widget, std::function<void(bool compact)> onChange);
    ~CompactWatch();
    CompactWatch(const CompactWatch&) = delete;
    CompactWatch& operator=(const CompactWatch&) = delete;

    // The layout last reported (false before the first report).
    bool compact() const { return compact_; }

  private:
    void track();
    void check();

    Gtk::Widget& widget_;
    std::function<void(bool)> onChange_;
    bool compact_ = false;
    sigc::connection hierarchy_;
    sigc::connection allocation_;
    sigc::connection pending_;
};

// A page's title row. Wide: the title in the small headline style taking the
// free width, then the actions. Compact: no title (the frame's top bar shows
// the page's name), only the actions at the right edge, or a thin empty strip
// when there are none. Follows the window's width live.
class PageHeader : public Gtk::Box {
  public:
    // actions: buttons for the row, in order; the header takes ownership.
    explicit PageHeader(const std::string& title, std::vector<Gtk::Widget*> actions = {});

    void setTitle(const std::string& title);
    std::string title() const { return title_.get_text(); }
    bool compactLayout() const { return compact_.compact(); }

  private:
    void applyLayout(bool compact);

    Gtk::Label title_;
    Gtk::Box actions_;
    bool hasActions_ = false;
    CompactWatch compact_;
};

// An icon button whose tooltip is its only visible text; that text is also
// its accessible name. setIconButtonText() changes both.
Gtk::Button* makeIconButton(const std::string& iconName, const std::string& tooltip);
void setIconButtonText(Gtk::Button& button, const std::string& tooltip);

// A small label on a background tinted with the secondary colour.
class Pill : public Gtk::Label {
  public:
    explicit Pill(const std::string& text);
};

// The view of a load that has not delivered data: a spinner while it runs;
// once it failed, the error's text form (an ApiException's message) centred,
// and below it the outlined button "common.retry" when a retry is given.
class Loading : public Gtk::Box {
  public:
    // error: null while the load runs. retry may be empty.
    explicit Loading(std::exception_ptr error = nullptr, std::function<void()> retry = {});

    // Re-reads the retry button's text after a language change.
    void retranslate();

    bool failed() const { return static_cast<bool>(error_); }
    std::string errorText() const { return message_.get_text(); }
    // Null when there is no retry button.
    Gtk::Button* retryButton() { return retry_ ? &retryButton_ : nullptr; }

  private:
    std::exception_ptr error_;
    std::function<void()> retry_;
    Gtk::Spinner spinner_;
    Gtk::Label message_;
    Gtk::Button retryButton_;
};

// A managed Loading, for packing into a page.
Loading* loading(std::exception_ptr error = nullptr, std::function<void()> retry = {});

}  // namespace tavlo::ui
