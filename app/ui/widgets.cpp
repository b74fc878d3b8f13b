#include "ui/widgets.h"

#include <atkmm/object.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "core/api_exception.h"
#include "core/i18n.h"

namespace tavlo::ui {

namespace {

// The window whose width decides the layout; null while the widget is not in one.
const Gtk::Window* windowOf(const Gtk::Widget& widget) {
    const Gtk::Widget* top = widget.get_toplevel();
    if (!top || !top->get_is_toplevel())
        return nullptr;
    return dynamic_cast<const Gtk::Window*>(top);
}

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
    if (auto accessible = widget.get_accessible())
        accessible->set_name(name);
}

}  // namespace

bool isCompact(const Gtk::Widget& context) {
    const Gtk::Window* window = windowOf(context);
    if (!window)
        return false;
    // The window's own size without the shadow a client-side frame draws
    // around it; before the window is shown, the size it will open with.
    int width = 0;
    int height = 0;
    window->get_size(width, height);
    return width > 0 && width < kCompactWidth;
}

// --- CompactWatch ---

CompactWatch::CompactWatch(Gtk::Widget& widget, std::function<void(bool)> onChange)
    : widget_(widget), onChange_(std::move(onChange)) {
    hierarchy_ = widget_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { track(); });
    track();
}

CompactWatch::~CompactWatch() {
    hierarchy_.disconnect();
    allocation_.disconnect();
    pending_.disconnect();
}

void CompactWatch::track() {
    allocation_.disconnect();
    Gtk::Widget* top = widget_.get_toplevel();
    if (top && top->get_is_toplevel())
        allocation_ = top->signal_size_allocate().connect([this](Gtk::Allocation&) { check(); });
    check();
}

void CompactWatch::check() {
    // Layout changes wait for an idle moment: changing what is shown while the
    // window is being allocated would ask for a new allocation in the middle.
    if (pending_.connected())
        return;
    pending_ = Glib::signal_idle().connect(
        [this] {
            const bool now = isCompact(widget_);
            if (now != compact_) {
                compact_ = now;
                onChange_(now);
            }
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

// --- PageHeader ---

PageHeader::PageHeader(const std::string& title, std::vector<Gtk::Widget*> actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      actions_(Gtk::ORIENTATION_HORIZONTAL),
      hasActions_(!actions.empty()),
      compact_(*this, [this](bool compact) { applyLayout(compact); }) {
    get_style_context()->add_class("page-header");
    title_.get_style_context()->add_class("page-title");
    title_.get_style_context()->add_class("headline-small");
    title_.set_text(title);
    title_.set_xalign(0);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_hexpand(true);
    pack_start(title_, true, true);

    actions_.set_spacing(8);
    actions_.set_halign(Gtk::ALIGN_END);
    actions_.set_valign(Gtk::ALIGN_CENTER);
    for (Gtk::Widget* action : actions) {
        Gtk::manage(action);
        actions_.pack_start(*action, false, false);
    }
    pack_end(actions_, false, true);
    show_all_children();
    title_.set_no_show_all(true);
    actions_.set_no_show_all(true);
    applyLayout(false);
}

void PageHeader::setTitle(const std::string& title) {
    title_.set_text(title);
}

void PageHeader::applyLayout(bool compact) {
    auto style = get_style_context();
    if (compact) {
        style->add_class("compact");
        if (hasActions_)
            style->remove_class("empty");
        else
            style->add_class("empty");
    } else {
        style->remove_class("compact");
        style->remove_class("empty");
    }
    // Hidden rather than removed, so the title keeps its text for the way back.
    title_.set_visible(!compact);
    // Compact: the row of actions takes the free width and keeps to its right end.
    child_property_expand(actions_).set_value(compact);
    actions_.set_visible(hasActions_);
}

// --- icon buttons ---

Gtk::Button* makeIconButton(const std::string& iconName, const std::string& tooltip) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_image_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
    button->set_always_show_image(true);
    button->get_style_context()->add_class("flat");
    setIconButtonText(*button, tooltip);
    return button;
}

void setIconButtonText(Gtk::Button& button, const std::string& tooltip) {
    button.set_tooltip_text(tooltip);
    setAccessibleName(button, tooltip);
}

// --- Pill ---

Pill::Pill(const std::string& text) : Gtk::Label(text) {
    get_style_context()->add_class("pill");
    set_valign(Gtk::ALIGN_CENTER);
}

// --- Loading ---

Loading::Loading(std::exception_ptr error, std::function<void()> retry)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), error_(std::move(error)), retry_(std::move(retry)) {
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    set_hexpand(true);
    set_vexpand(true);
    if (!error_) {
        spinner_.set_size_request(32, 32);
        spinner_.start();
        pack_start(spinner_, false, false);
        show_all_children();
        return;
    }
    set_spacing(12);
    set_margin_top(24);
    set_margin_bottom(24);
    set_margin_start(24);
    set_margin_end(24);
    message_.set_text(core::errorText(error_));
    message_.set_justify(Gtk::JUSTIFY_CENTER);
    message_.set_line_wrap(true);
    message_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    message_.set_max_width_chars(60);
    message_.set_selectable(true);
    pack_start(message_, false, false);
    if (retry_) {
        retryButton_.get_style_context()->add_class("outlined");
        retryButton_.set_halign(Gtk::ALIGN_CENTER);
        retryButton_.signal_clicked().connect([this] {
            // Copied first: the retry usually replaces this view, which ends it.
            auto retry = retry_;
            retry();
        });
        pack_start(retryButton_, false, false);
    }
    retranslate();
    show_all_children();
}

void Loading::retranslate() {
    if (!retry_)
        return;
    const std::string text = core::t("common.retry");
    retryButton_.set_label(text);
    setAccessibleName(retryButton_, text);
}

Loading* loading(std::exception_ptr error, std::function<void()> retry) {
    return Gtk::manage(new Loading(std::move(error), std::move(retry)));
}

}  // namespace tavlo::ui
