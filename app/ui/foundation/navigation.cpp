/*
 * Keeps a stack of detail screens over one root widget and sends keys to whichever of them is in
 * view. A push records the focused widget, then adds and shows the new screen. A pop and a finish
 * both take the entry off stack_ first and leave the rest to removeTop, which brings back what lay
 * underneath and its focus. A result travels separately, posted to the main loop together with the
 * ticket of the receiver. DetailScreen supplies the app bar and reaches its navigator by walking
 * up the widget tree, so its finish and close do nothing outside one.
 */
#include "ui/foundation/navigation.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "core/i18n.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

namespace {

constexpr const char* k_back = "back";
constexpr const char* k_refresh = "refresh";

// The widget that has the keyboard focus in widget's window, or null.
Gtk::Widget* focusOf(Gtk::Widget& widget) {
    // get_toplevel returns the topmost ancestor even when that is no window, hence the cast and
    // the second check.
    auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
    return window != nullptr && window->get_is_toplevel() ? window->get_focus() : nullptr;
}

}  // namespace

// --- Navigator ---

Navigator::Navigator()
    : actions_(*this, "navigator"),
      keys_(*this, [this](const GdkEventKey& event) { return handleKey(event); }) {
    set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    set_hexpand(true);
    set_vexpand(true);
    // The stack then asks for the size of its visible child, not of the largest one.
    set_homogeneous(false);
    actions_.add({k_back, "shortcuts.back", {"Escape", "<Alt>Left"}}, [this] { pop(); });
    actions_.add({k_refresh, "shortcuts.refresh", {"F5"}}, [this] { refreshShown(); });
    updateCommands();
}

Navigator::~Navigator() = default;

void Navigator::setRoot(Gtk::Widget& root, std::function<Screen*()> shown, Screen* frame) {
    root_ = &root;
    shownRoot_ = std::move(shown);
    frame_ = frame;
    add(root, "root");
    root.show();
    // With screens already pushed, the root stays covered until removeTop uncovers it.
    if (stack_.empty())
        set_visible_child(root);
}

void Navigator::push(std::unique_ptr<DetailScreen> screen) {
    Entry entry;
    entry.screen = std::move(screen);
    // Read before the new screen is added, because the grab_focus below moves the focus away.
    if (Gtk::Widget* focus = focusOf(*this))
        entry.focus.reset(GTK_WIDGET(g_object_ref(focus->gobj())));
    // Refers to the screen on the heap, so it stays valid when the entry moves into the vector.
    DetailScreen& shown = *entry.screen;
    stack_.push_back(std::move(entry));
    add(shown);
    // Gtk::Stack switches only to a child that is itself visible, so show comes before
    // set_visible_child.
    shown.show();
    set_visible_child(shown);
    updateCommands();
    // Keyboard users land in the new screen, on its first control, not on a
    // widget it covers. (A screen that shows a form moves on to its first
    // field once the form is there.)
    shown.backButton().grab_focus();
}

void Navigator::push(std::unique_ptr<DetailScreen> screen, core::Scope& receiver, Result onResult) {
    push(std::move(screen));
    // The plain push has just appended this entry. Entries without a receiver keep an empty
    // onResult, and finish drops their result.
    stack_.back().receiver = receiver.enter();
    stack_.back().onResult = std::move(onResult);
}

bool Navigator::pop() {
    if (stack_.empty())
        return false;
    // Moved out so that the screen outlives its place in the vector. A plain pop lets onResult go
    // uncalled.
    Entry entry = std::move(stack_.back());
    stack_.pop_back();
    removeTop(entry);
    return true;
}

void Navigator::clear() {
    while (pop()) {
    }
}

void Navigator::finish(DetailScreen& screen, std::any result) {
    if (stack_.empty() || stack_.back().screen.get() != &screen)
        return;  // not on top (anymore): a late finish changes nothing
    Entry entry = std::move(stack_.back());
    stack_.pop_back();
    removeTop(entry);
    // removeTop took only the screen, so the callback and the ticket are still in the entry.
    if (entry.onResult && entry.receiver.live()) {
        core::post(std::move(entry.receiver), [onResult = std::move(entry.onResult),
                                               result = std::move(result)] { onResult(result); });
    }
}

// Expects entry to be off stack_ already: back() is then the screen underneath. The view switches
// before the removal, so the stack is not left without a visible child.
void Navigator::removeTop(Entry& entry) {
    if (!stack_.empty())
        set_visible_child(*stack_.back().screen);
    else if (root_ != nullptr)
        set_visible_child(*root_);
    remove(*entry.screen);
    // Popped from its own back button or from one of its answers, most
    // likely: the screen goes a moment later, from the loop.
    retired_.add(std::move(entry.screen));
    updateCommands();
    // The reference keeps the widget's memory, but it may have been destroyed or hidden meanwhile;
    // then it is not mapped and the focus is left alone. Covered widgets are unmapped too, so this
    // must follow the switch above.
    if (entry.focus && gtk_widget_get_mapped(entry.focus.get()))
        gtk_widget_grab_focus(entry.focus.get());
}

DetailScreen* Navigator::top() const {
    return stack_.empty() ? nullptr : stack_.back().screen.get();
}

Screen* Navigator::shown() const {
    if (!stack_.empty())
        return stack_.back().screen.get();
    return shownRoot_ ? shownRoot_() : nullptr;
}

void Navigator::updateCommands() {
    actions_.setEnabled(k_back, !stack_.empty());
}

void Navigator::refreshShown() {
    if (Screen* screen = shown())
        screen->actions().activate(k_refresh);
}

bool Navigator::handleKey(const GdkEventKey& event) {
    if (Screen* screen = shown(); screen != nullptr && screen->handleKey(event))
        return true;
    // Skipped when the frame is itself the shown screen, which was asked just before. Only the
    // frame's own commands are tried, not the parts it adopted.
    if (frame_ != nullptr && frame_ != shown() && frame_->actions().handleKey(event))
        return true;
    return actions_.handleKey(event);
}

std::vector<ShortcutGroup> Navigator::shortcuts(const std::string& generalTitle) const {
    std::vector<Command> general;
    if (frame_ != nullptr)
        general = frame_->actions().commands();
    general.insert(general.end(), actions_.commands().begin(), actions_.commands().end());
    std::vector<ShortcutGroup> groups = {shortcutGroup(generalTitle, general)};
    if (Screen* screen = shown()) {
        for (ShortcutGroup& group : screen->shortcuts())
            groups.push_back(std::move(group));
    }
    return groups;
}

Navigator* Navigator::of(Gtk::Widget& widget) {
    // Starts at the widget itself, so the innermost of nested navigators wins.
    for (Gtk::Widget* at = &widget; at != nullptr; at = at->get_parent()) {
        if (auto* navigator = dynamic_cast<Navigator*>(at))
            return navigator;
    }
    return nullptr;
}

// --- DetailScreen ---

DetailScreen::DetailScreen(AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      Screen(state, *this),
      compact_(*this, [this](bool compact) {
          if (compact)
              bar_.get_style_context()->add_class("compact");
          else
              bar_.get_style_context()->remove_class("compact");
      }) {
    addClass(bar_, "app-bar");
    bar_.set_spacing(4);
    back_.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
    // Otherwise the desktop's setting for images in buttons could hide the icon.
    back_.set_always_show_image(true);
    addClass(back_, "flat");
    back_.set_valign(Gtk::ALIGN_CENTER);
    // The navigator's command: the button, Escape and Alt+Left are one.
    setCommand(back_, "navigator.back");
    bindTooltip(back_, "common.back");
    title_.set_xalign(0.0F);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_hexpand(true);
    addClass(title_, "title-large");
    barActions_.set_spacing(4);
    barActions_.set_valign(Gtk::ALIGN_CENTER);
    bar_.pack_start(back_, Gtk::PACK_SHRINK);
    bar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
    bar_.pack_end(barActions_, Gtk::PACK_SHRINK);
    body_.set_hexpand(true);
    body_.set_vexpand(true);
    pack_start(bar_, Gtk::PACK_SHRINK);
    pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
    // Shows the children but not the screen itself, which Navigator::push does. Bar actions added
    // later are shown by addBarAction.
    show_all_children();
}

DetailScreen::~DetailScreen() = default;

void DetailScreen::setTitle(const std::string& title) {
    title_.set_text(title);
}

void DetailScreen::addBarAction(Gtk::Widget& action) {
    barActions_.pack_start(action, Gtk::PACK_SHRINK);
    action.show();
}

void DetailScreen::finish(std::any result) {
    if (Navigator* at = navigator())
        at->finish(*this, std::move(result));
}

void DetailScreen::close() {
    // The check for the top keeps a covered screen from popping the one above it.
    if (Navigator* at = navigator(); at != nullptr && at->top() == this)
        at->pop();
}

}  // namespace tavlo::ui
