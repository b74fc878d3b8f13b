#include "ui/foundation/dialogs.h"

#include <glibmm/main.h>

#include <algorithm>

#include "ui/foundation/widgets.h"

namespace tavlo::ui {

namespace {

// The room a dialog leaves its window on either side, and the least width
// it ever takes.
constexpr int k_window_inset = 12;
constexpr int k_min_dialog_width = 280;

}  // namespace

// --- DialogSlot ---

DialogSlot::~DialogSlot() = default;

Gtk::Window& DialogSlot::open(std::unique_ptr<Gtk::Window> dialog, Gtk::Widget& context) {
    close();
    open_ = std::move(dialog);
    lastFit_ = {-1, -1};
    Gtk::Widget* top = context.get_toplevel();
    if (auto* parent = dynamic_cast<Gtk::Window*>(top);
        parent != nullptr && parent->get_is_toplevel() && parent != open_.get()) {
        open_->set_transient_for(*parent);
    }
    open_->set_modal(true);
    if (Gtk::Window* parent = open_->get_transient_for()) {
        int width = 0;
        int height = 0;
        parent->get_size(width, height);
        if (auto* screen = dynamic_cast<ScreenDialog*>(open_.get())) {
            screen->fitInto(width, height);
        } else {
            // Any other window (GTK's shortcuts window, which knows its size
            // only once shown) shrinks to the room the window it opens over
            // leaves, as far as its content lets it.
            const int roomWidth = width - 2 * k_window_inset;
            const int roomHeight = height - 2 * k_window_inset;
            fitted_ = open_->signal_size_allocate().connect(
                [this, roomWidth, roomHeight](Gtk::Allocation&) {
                    if (!fitting_.connected())
                        fitting_ = Glib::signal_idle().connect([this, roomWidth, roomHeight] {
                            fitSize(roomWidth, roomHeight);
                            return false;
                        });
                });
        }
    }
    hidden_ = open_->signal_hide().connect([this] { retire(); });
    open_->present();
    return *open_;
}

void DialogSlot::fitSize(int roomWidth, int roomHeight) {
    if (!open_)
        return;
    // The allocation counts the window's own title bar and shadow, the size
    // a window is given does not: the window shrinks by what it is too large.
    const int overWidth = open_->get_allocated_width() - roomWidth;
    const int overHeight = open_->get_allocated_height() - roomHeight;
    if (overWidth <= 0 && overHeight <= 0)
        return;
    int width = 0;
    int height = 0;
    open_->get_size(width, height);
    const int fitWidth = width - std::max(0, overWidth);
    const int fitHeight = height - std::max(0, overHeight);
    if (fitWidth == lastFit_.first && fitHeight == lastFit_.second)
        return;  // as small as its content lets it
    lastFit_ = {fitWidth, fitHeight};
    // A window that cannot be resized keeps its natural size.
    open_->set_resizable(true);
    open_->resize(std::max(1, fitWidth), std::max(1, fitHeight));
}

void DialogSlot::close() {
    if (open_)
        open_->hide();  // retires it
}

void DialogSlot::retire() {
    hidden_.disconnect();
    fitted_.disconnect();
    fitting_.disconnect();
    if (!open_)
        return;
    // Hidden from inside one of its own handlers, most likely: it is freed a
    // moment later, from the loop.
    closed_.add(std::move(open_));
}

// --- ScreenDialog ---

ScreenDialog::ScreenDialog(AppState& state, int width) : Screen(state, *this), width_(width) {
    set_modal(true);
    set_resizable(false);
    set_default_size(width, -1);
    set_skip_taskbar_hint(true);

    content_.set_spacing(16);
    content_.set_margin_top(24);
    content_.set_margin_bottom(16);
    content_.set_margin_start(24);
    content_.set_margin_end(24);
    wrapLabel(heading_);
    addClass(heading_, "headline-small");
    heading_.set_no_show_all(true);
    body_.set_spacing(12);
    actions_.set_spacing(8);
    actions_.set_halign(Gtk::ALIGN_END);
    actions_.set_margin_top(8);
    content_.pack_start(heading_, Gtk::PACK_SHRINK);
    content_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
    content_.pack_start(actions_, Gtk::PACK_SHRINK);
    // The actions sit at the end of the content, as in a Material dialog;
    // GTK's own action area would spread them over the whole width.
    get_content_area()->pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
    content_.show_all();
}

ScreenDialog::~ScreenDialog() = default;

void ScreenDialog::fitInto(int windowWidth, int windowHeight) {
    const int width =
        std::max(k_min_dialog_width, std::min(width_, windowWidth - 2 * k_window_inset));
    set_default_size(width, -1);
    fitted(width, std::max(0, windowHeight - 2 * k_window_inset));
    actionsWidth_ = width - content_.get_margin_start() - content_.get_margin_end();
    // After the buttons' own texts, which change with the language too.
    if (!arranging_) {
        arranging_ = true;
        translate(actions_, [this] { arrangeActions(); });
    } else {
        arrangeActions();
    }
}

void ScreenDialog::arrangeActions() {
    // Buttons that do not fit side by side stand one above the other, each
    // at the right edge, as Material's stacked actions do.
    actions_.set_orientation(Gtk::ORIENTATION_HORIZONTAL);
    int minimum = 0;
    int natural = 0;
    actions_.get_preferred_width(minimum, natural);
    if (natural > actionsWidth_)
        actions_.set_orientation(Gtk::ORIENTATION_VERTICAL);
}

void ScreenDialog::fitted(int, int) {}

Gtk::Button& ScreenDialog::addAction(Gtk::Button& button, std::string key, const char* style) {
    addClass(button, style);
    bindButton(button, std::move(key));
    actions_.pack_start(button, Gtk::PACK_SHRINK);
    button.show();
    return button;
}

void ScreenDialog::bindHeading(std::string key) {
    translate(heading_, [this, key = std::move(key)] {
        const std::string text = core::t(key);
        heading_.set_text(text);
        // The title sits in the content, as in a message dialog; the window
        // manager's title stays empty so it is not shown twice.
        setAccessibleName(*this, text);
    });
    heading_.show();
}

}  // namespace tavlo::ui
