#include "ui/foundation/dialogs.h"

#include <glibmm/main.h>

#include "ui/foundation/widgets.h"

namespace tavlo::ui {

// --- DialogSlot ---

DialogSlot::~DialogSlot() {
    hidden_.disconnect();
    sweep_.disconnect();
}

Gtk::Window& DialogSlot::open(std::unique_ptr<Gtk::Window> dialog, Gtk::Widget& context) {
    close();
    open_ = std::move(dialog);
    Gtk::Widget* top = context.get_toplevel();
    if (auto* parent = dynamic_cast<Gtk::Window*>(top);
        parent != nullptr && parent->get_is_toplevel() && parent != open_.get()) {
        open_->set_transient_for(*parent);
    }
    open_->set_modal(true);
    hidden_ = open_->signal_hide().connect([this] { retire(); });
    open_->present();
    return *open_;
}

void DialogSlot::close() {
    if (open_)
        open_->hide();  // retires it
}

void DialogSlot::retire() {
    hidden_.disconnect();
    if (!open_)
        return;
    // Hidden from inside one of its own handlers, most likely: it is freed a
    // moment later, from the loop.
    closed_.push_back(std::move(open_));
    if (!sweep_.connected()) {
        sweep_ = Glib::signal_idle().connect([this] {
            closed_.clear();
            return false;
        });
    }
}

// --- ScreenDialog ---

ScreenDialog::ScreenDialog(AppState& state, int width) : Screen(state, *this) {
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
