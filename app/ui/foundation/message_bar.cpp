#include "ui/foundation/message_bar.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "core/api_exception.h"
#include "core/i18n.h"
#include "ui/foundation/timings.h"

namespace tavlo::ui {

namespace {

MessageBar* findBar(Gtk::Widget& widget) {
    if (auto* bar = dynamic_cast<MessageBar*>(&widget))
        return bar;
    auto* container = dynamic_cast<Gtk::Container*>(&widget);
    if (container == nullptr)
        return nullptr;
    MessageBar* found = nullptr;
    // forall also reaches the internal children of composite widgets.
    container->forall([&found](Gtk::Widget& child) {
        if (found == nullptr)
            found = findBar(child);
    });
    return found;
}

}  // namespace

MessageBar::MessageBar() {
    set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
    set_transition_duration(150);
    set_halign(Gtk::ALIGN_FILL);
    set_valign(Gtk::ALIGN_END);
    label_.set_line_wrap(true);
    label_.set_xalign(0.0F);
    label_.set_halign(Gtk::ALIGN_FILL);
    label_.set_hexpand(true);
    label_.get_style_context()->add_class("message-bar");
    // The label is read out when it appears, as a notice would be.
    label_.get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
    add(label_);
    set_reveal_child(false);
    show_all();
}

void MessageBar::show(const std::string& message, bool error) {
    label_.set_text(message);
    auto style = label_.get_style_context();
    if (error)
        style->add_class("error");
    else
        style->remove_class("error");
    set_reveal_child(true);
    // A new message starts its own display time.
    timeout_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &MessageBar::hide),
                                              timings().messageBar.count());
}

bool MessageBar::hide() {
    set_reveal_child(false);
    label_.set_text("");
    timeout_.disconnect();
    return false;
}

std::string MessageBar::text() const {
    return get_reveal_child() ? std::string(label_.get_text()) : std::string();
}

bool MessageBar::showsError() const {
    return get_reveal_child() && label_.get_style_context()->has_class("error");
}

MessageBar* MessageBar::of(Gtk::Widget& widget) {
    Gtk::Widget* top = widget.get_toplevel();
    auto* window = dynamic_cast<Gtk::Window*>(top);
    // A widget outside any window (removed, or never placed) is not shown.
    if (top == nullptr || !top->get_is_toplevel() || window == nullptr)
        return nullptr;
    if (MessageBar* bar = findBar(*window))
        return bar;
    // A dialog shows its messages in the bar of the window it belongs to.
    if (Gtk::Window* parent = window->get_transient_for())
        return findBar(*parent);
    return nullptr;
}

void showInfo(Gtk::Widget& context, const std::string& message) {
    if (MessageBar* bar = MessageBar::of(context))
        bar->show(message, false);
}

void showError(Gtk::Widget& context, const std::string& message) {
    if (MessageBar* bar = MessageBar::of(context))
        bar->show(message, true);
}

void showError(Gtk::Widget& context, std::exception_ptr error) {
    if (!error)
        return;
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception&) {
        text = core::errorText(error);
    } catch (...) {
        // Nothing readable to show; never a type name.
        text = core::t("common.error");
    }
    showError(context, text);
}

}  // namespace tavlo::ui
