#include "ui/frame/shell.h"

#include <atkmm/object.h>
#include <gtkmm/image.h>

#include <algorithm>
#include <utility>

#include "core/i18n.h"
#include "logic/destinations.h"
#include "ui/search/search.h"
#include "ui/signin/settings.h"

namespace tavlo::ui {

namespace {

constexpr const char* k_settings_icon = "emblem-system-symbolic";
// Ctrl+1 … Ctrl+9: the digits a keyboard has for the destinations.
constexpr std::size_t k_digit_commands = 9;

std::optional<std::string> shownText(const Gtk::Label* label) {
    if (!label || !label->get_visible())
        return std::nullopt;
    return std::string(label->get_text());
}

}  // namespace

Shell::Shell(AppState& state)
    : Screen(state, *this, "frame"),
      state_(state),
      watch_(*this, [this](bool compact) { applyLayout(compact); }) {
    // Compact layout: the top bar names the selected page and holds the
    // settings button.
    topBar_.set_show_close_button(false);
    topSettings_ = makeSettingsButton();
    topBar_.pack_end(*topSettings_);
    frame_.pack_start(topBar_, false, false);

    // Wide layout: the rail with the product name, the destinations and the
    // settings button at its bottom edge.
    rail_.get_style_context()->add_class("nav-rail");
    rail_.set_spacing(4);
    // Keeps to its own width: the icons' horizontal expansion centres them
    // inside their indicator and must not widen the rail.
    rail_.set_hexpand(false);
    title_.set_text("Tavlo");  // the product name is never translated
    title_.get_style_context()->add_class("nav-title");
    title_.get_style_context()->add_class("title-large");
    title_.set_margin_start(8);
    title_.set_margin_end(8);
    rail_.pack_start(title_, false, false);
    railSettings_ = makeSettingsButton();
    railSettings_->set_halign(Gtk::ALIGN_CENTER);
    railSettings_->set_margin_bottom(4);
    rail_.pack_end(*railSettings_, false, false);
    body_.pack_start(rail_, false, false);
    body_.pack_start(divider_, false, false);

    pages_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    pages_.set_hexpand(true);
    pages_.set_vexpand(true);
    pages_.set_homogeneous(false);
    body_.pack_start(pages_, true, true);
    frame_.pack_start(body_, true, true);

    bottomBar_.get_style_context()->add_class("bottom-bar");
    bottomBar_.set_homogeneous(true);
    frame_.pack_end(bottomBar_, false, false);

    Gtk::RadioButton::Group railGroup;
    Gtk::RadioButton::Group bottomGroup;
    entries_.reserve(state.destinations.size());
    for (const Destination& row : state.destinations) {
        Entry& d = entries_.emplace_back(Entry{&row, nullptr, {}, {}});
        d.rail = makeNavItem(row, railGroup);
        // Room at the sides, so the longest label does not touch the divider.
        d.rail.button->set_margin_start(8);
        d.rail.button->set_margin_end(8);
        rail_.pack_start(*d.rail.button, false, false);
        d.bottom = makeNavItem(row, bottomGroup);
        // Six destinations share a phone's width: a long name takes two lines.
        wrapLabel(*d.bottom.label, 0.5F);
        d.bottom.label->set_line_wrap_mode(Pango::WRAP_WORD);
        bottomBar_.pack_start(*d.bottom.button, true, true);
    }
    navigator_.setRoot(
        frame_, [this]() -> Screen* { return dynamic_cast<Page*>(pages_.get_visible_child()); },
        this);
    add(navigator_);

    // The drop overlay: over everything, letting the pointer through.
    dropOverlay_.get_style_context()->add_class("drop-overlay");
    dropCard_.get_style_context()->add_class("card");
    dropCard_.set_halign(Gtk::ALIGN_CENTER);
    dropCard_.set_valign(Gtk::ALIGN_CENTER);
    dropText_.get_style_context()->add_class("title-large");
    dropCard_.pack_start(dropText_, false, false);
    dropOverlay_.pack_start(dropCard_, true, false);
    add_overlay(dropOverlay_);
    set_overlay_pass_through(dropOverlay_, true);

    show_all_children();
    // Which of these are shown is the frame's decision alone; a show_all() of
    // the window around it must not bring back the other layout's parts.
    for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&topBar_, &rail_, &divider_,
                                                                 &bottomBar_, &dropOverlay_})
        part->set_no_show_all(true);
    for (Entry& d : entries_) {
        d.rail.button->set_no_show_all(true);
        d.bottom.button->set_no_show_all(true);
    }
    dropOverlay_.hide();

    addCommands();
    follow([this] { update(); });
    translate(*this, [this] {
        for (Entry& d : entries_) {
            const std::string label = core::t(d.row->titleKey);
            for (NavItem* item : {&d.rail, &d.bottom}) {
                item->label->set_text(label);
                setAccessibleName(*item->button, label);
            }
        }
        if (!shown_.empty())
            topBar_.set_title(shownEntry(selectedIndex()).rail.label->get_text());
        dropText_.set_text(core::t("shell.drop"));
    });
    applyLayout(false);
}

Shell::~Shell() {
    // No drop may reach a frame that is going away.
    dropTarget_.reset();
}

void Shell::addCommands() {
    const std::size_t digits = std::min(entries_.size(), k_digit_commands);
    for (int i = 0; i < static_cast<int>(digits); ++i) {
        const std::string digit = std::to_string(i + 1);
        actions().add({"page-" + digit, "", {"<Control>" + digit}}, [this, i] {
            navigator_.clear();
            state_.goTo(i);
        });
    }
    actions().add({"settings", "shortcuts.settings", {"<Control>comma"}},
                  [this] { openSettings(); });
    // Ctrl+F finds, wherever the user is: the search page with its field.
    actions().add({"find", "shortcuts.find", {"<Control>f"}}, [this] {
        navigator_.clear();
        chosen(PageKind::Search);
        if (auto* search = dynamic_cast<SearchPage*>(page(PageKind::Search))) {
            search->query().grab_focus();
        }
    });
}

void Shell::openSettings() {
    auto dialog = std::make_unique<SettingsDialog>(state_);
    dialog->onShowShortcuts([this] { openShortcuts(); });
    dialog_.open(std::move(dialog), *this);
}

void Shell::openShortcuts() {
    // The window around the frame knows the commands of every screen; a
    // frame on its own shows its own.
    if (GActionGroup* app = gtk_widget_get_action_group(GTK_WIDGET(gobj()), "app");
        app != nullptr && g_action_group_has_action(app, "shortcuts")) {
        g_action_group_activate_action(app, "shortcuts", nullptr);
        return;
    }
    dialog_.open(makeShortcutsWindow(shortcuts()), *this);
}

std::vector<ShortcutGroup> Shell::shortcuts() const {
    std::vector<ShortcutGroup> groups = navigator_.shortcuts(core::t("shortcuts.general"));
    // Ctrl+1 … Ctrl+n as one row, for the destinations shown.
    const std::size_t count = std::min(shown_.size(), k_digit_commands);
    groups.front().shortcuts.insert(
        groups.front().shortcuts.begin(),
        {"<Control>1...<Control>" + std::to_string(count), core::t("shortcuts.destinations")});
    return groups;
}

Shell::NavItem Shell::makeNavItem(const Destination& row, Gtk::RadioButton::Group& group) {
    NavItem item;
    item.button = Gtk::manage(new Gtk::RadioButton(group));
    item.button->set_mode(false);  // a plain button look; :checked marks the selection
    item.button->get_style_context()->add_class("nav-item");
    item.button->set_focus_on_click(false);

    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto* iconArea = Gtk::manage(new Gtk::Overlay());
    auto* indicator = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    indicator->get_style_context()->add_class("nav-indicator");
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(row.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    image->set_hexpand(true);
    indicator->pack_start(*image, true, true);
    iconArea->add(*indicator);
    if (row.kind == PageKind::Review) {
        item.badge = Gtk::manage(new Gtk::Label());
        item.badge->get_style_context()->add_class("badge");
        item.badge->set_halign(Gtk::ALIGN_END);
        item.badge->set_valign(Gtk::ALIGN_START);
        item.badge->set_margin_end(8);
        item.badge->set_no_show_all(true);
        iconArea->add_overlay(*item.badge);
        iconArea->set_overlay_pass_through(*item.badge, true);
    }
    iconArea->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*iconArea, false, false);
    item.label = Gtk::manage(new Gtk::Label());
    item.label->get_style_context()->add_class("nav-label");
    column->pack_start(*item.label, false, false);
    item.button->add(*column);

    const PageKind kind = row.kind;
    item.button->signal_toggled().connect([this, button = item.button, kind] {
        if (!updating_ && button->get_active())
            chosen(kind);
    });
    return item;
}

Gtk::Button* Shell::makeSettingsButton() {
    Gtk::Button* button = makeIconButton(k_settings_icon, core::t("common.settings"));
    setCommand(*button, actions().fullName("settings"));
    bindTooltip(*button, "common.settings");
    return button;
}

Shell::Entry* Shell::entry(PageKind kind) {
    return const_cast<Entry*>(std::as_const(*this).entry(kind));
}

const Shell::Entry* Shell::entry(PageKind kind) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [kind](const Entry& e) { return e.row->kind == kind; });
    return it == entries_.end() ? nullptr : &*it;
}

Shell::Entry& Shell::shownEntry(int index) {
    return const_cast<Entry&>(std::as_const(*this).shownEntry(index));
}

const Shell::Entry& Shell::shownEntry(int index) const {
    return *entry(shown_.at(static_cast<std::size_t>(index)));
}

int Shell::selectedIndex() const {
    return logic::selectedIndex(state_.page, shown_.size());
}

Page* Shell::page(PageKind kind) {
    Entry* e = entry(kind);
    return e ? e->page : nullptr;
}

Gtk::RadioButton& Shell::railItem(int index) {
    return *shownEntry(index).rail.button;
}

Gtk::RadioButton& Shell::bottomItem(int index) {
    return *shownEntry(index).bottom.button;
}

std::optional<std::string> Shell::railBadge() const {
    const Entry* review = entry(PageKind::Review);
    return review ? shownText(review->rail.badge) : std::nullopt;
}

std::optional<std::string> Shell::bottomBadge() const {
    const Entry* review = entry(PageKind::Review);
    return review ? shownText(review->bottom.badge) : std::nullopt;
}

std::string Shell::railLabel(int index) const {
    return shownEntry(index).rail.label->get_text();
}

std::string Shell::topBarTitle() const {
    return topBar_.get_title();
}

Gtk::Button& Shell::settingsButton() {
    return compact_ ? *topSettings_ : *railSettings_;
}

void Shell::update() {
    updateDestinations();
    updateBadge();
    updateSelection();
}

void Shell::updateDestinations() {
    std::vector<PageKind> shown = state_.shownDestinations();
    if (shown == shown_)
        return;
    shown_ = std::move(shown);

    // The roles only change with the session, so pages come and go rarely;
    // the pages that stay are left untouched.
    updating_ = true;
    for (Entry& d : entries_) {
        const bool wanted = std::find(shown_.begin(), shown_.end(), d.row->kind) != shown_.end();
        if (wanted && !d.page) {
            d.page = d.row->makePage(state_);
            d.page->show();
            pages_.add(*d.page);
        } else if (!wanted && d.page) {
            pages_.remove(*d.page);  // the stack held the only reference
            d.page = nullptr;
        }
        d.rail.button->set_visible(wanted);
        d.bottom.button->set_visible(wanted);
    }
    for (std::size_t i = 0; i < std::min(entries_.size(), k_digit_commands); ++i)
        actions().setEnabled("page-" + std::to_string(i + 1), i < shown_.size());
    updating_ = false;
}

void Shell::updateSelection() {
    if (shown_.empty())
        return;  // a table without a row for this session: nothing to select
    const int selected = selectedIndex();
    // Another destination: screens pushed over the old one go, and the
    // focus goes into its page.
    const bool arriving = selected != shownPage_;
    if (arriving) {
        navigator_.clear();
        shownPage_ = selected;
    }
    Entry& d = shownEntry(selected);
    updating_ = true;
    d.rail.button->set_active(true);
    d.bottom.button->set_active(true);
    updating_ = false;
    pages_.set_visible_child(*d.page);
    topBar_.set_title(d.rail.label->get_text());
    if (arriving)
        d.page->arrive();
}

void Shell::updateBadge() {
    Entry* review = entry(PageKind::Review);
    if (review == nullptr)
        return;
    const std::optional<std::string> badge = logic::reviewBadge(state_.reviewCount);
    const std::string text = badge.value_or("0");
    for (NavItem* item : {&review->rail, &review->bottom}) {
        // Every switch of destination comes here; a label given its own text
        // again still asks the whole window for a new layout.
        if (item->badge->get_text() != text)
            item->badge->set_text(text);
        item->badge->set_visible(badge.has_value());
        // The count is read out after the label, which stays the name.
        if (auto accessible = item->button->get_accessible())
            accessible->set_description(badge.value_or(""));
    }
}

void Shell::applyLayout(bool compact) {
    compact_ = compact;
    rail_.set_visible(!compact);
    divider_.set_visible(!compact);
    topBar_.set_visible(compact);
    bottomBar_.set_visible(compact);
    if (compact) {
        // Narrow windows take no drops; a drag in progress is forgotten.
        dropTarget_.reset();
        setDragging(false);
    } else if (!dropTarget_) {
        attachDropTarget();
    }
}

void Shell::attachDropTarget() {
    core::DropHandlers handlers;
    handlers.enter = [this] { setDragging(true); };
    handlers.leave = [this] { setDragging(false); };
    handlers.drop = [this](std::vector<std::string> paths) {
        setDragging(false);
        std::erase_if(paths, [](const std::string& path) { return path.empty(); });
        if (!paths.empty()) {
            // The upload page takes the files: it must be what shows.
            navigator_.clear();
            state_.dropFiles(std::move(paths));
        }
    };
    dropTarget_ =
        core::dropTargets().attach(static_cast<core::NativeWidget>(gobj()), std::move(handlers));
}

void Shell::setDragging(bool dragging) {
    dragging_ = dragging;
    dropOverlay_.set_visible(dragging);
}

void Shell::chosen(PageKind kind) {
    const auto it = std::find(shown_.begin(), shown_.end(), kind);
    if (it != shown_.end())
        state_.goTo(static_cast<int>(it - shown_.begin()));
}

}  // namespace tavlo::ui
