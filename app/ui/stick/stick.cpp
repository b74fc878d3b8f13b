/*
 * Draws the page for backup sticks and USB devices from what StickController holds. When the
 * controller or the language changes, queueRebuild schedules a rebuild, which empties the column
 * and fills it anew with the block, tiles and USB section that fit the current status. The page's
 * buttons are bound to commands registered once in its constructor, with the drive's root as
 * argument where one drive is meant; marking goes through a dialog first. Because the widgets are
 * thrown away each time, the page carries the keyboard focus over by key.
 */
#include "ui/stick/stick.h"

#include <gtkmm/image.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "core/i18n.h"
#include "logic/stick_page.h"
#include "ui/state/app_state.h"
#include "ui/stick/stick_controller.h"

namespace tavlo::ui {

namespace {

// A stick for a backup stick; a plain drive, dimmed, for one that is not.
constexpr const char* k_marked_icon = "media-removable-symbolic";
constexpr const char* k_unmarked_icon = "drive-removable-media-symbolic";
constexpr const char* k_device_icon = "drive-harddisk-usb-symbolic";

// The page's commands; the tiles and the USB section bind their buttons to them.
constexpr const char* k_open_web = "open-web";
constexpr const char* k_setup = "setup";
constexpr const char* k_report = "usb-report";
constexpr const char* k_mark = "mark";    // for one drive
constexpr const char* k_sync = "sync";    // for one drive
constexpr const char* k_check = "check";  // for one drive

// Gtk::manage hands the label to the container it is packed into, so the caller must pack it. The
// reference holds until that container drops the label.
Gtk::Label& newLabel(const std::string& text, std::initializer_list<const char*> classes = {}) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    wrapLabel(*label);
    if (classes.size() > 0)
        addClass(*label, classes);
    return *label;
}

// Start and centre alignment keep the button at its natural size where the container offers more
// room.
Gtk::Button& newButton(const std::string& text, const char* style) {
    auto* button = Gtk::manage(new Gtk::Button());
    setButtonText(*button, text);
    addClass(*button, style);
    button->set_halign(Gtk::ALIGN_START);
    button->set_valign(Gtk::ALIGN_CENTER);
    return *button;
}

// Already turning when returned, as a GTK spinner stands still until it is started.
Gtk::Spinner& newSpinner() {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->start();
    return *spinner;
}

// A title with a hint below it and a switch at the end, the switch named by
// the title. on runs with the switch's new position after the user moved it.
Gtk::Box& switchRow(const std::string& title, const std::string& hint, Gtk::Switch& toggle,
                    bool active, std::function<void(bool)> on) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    row->set_spacing(16);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    texts->set_spacing(2);
    Gtk::Label& titleLabel = newLabel(title);
    // Ties the title to the switch, so that assistive technology and a mnemonic in the title lead
    // to it.
    titleLabel.set_mnemonic_widget(toggle);
    texts->pack_start(titleLabel, Gtk::PACK_SHRINK);
    texts->pack_start(newLabel(hint, {"body-small", "dim-label"}), Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    // Set before the handler is connected, so that the starting position is not taken for a move
    // by the user.
    toggle.set_active(active);
    toggle.set_valign(Gtk::ALIGN_CENTER);
    setAccessibleName(toggle, title);
    // The handler holds toggle by reference. It hangs on the toggle's own signal, so it does not
    // outlive it.
    toggle.property_active().signal_changed().connect([&toggle, active, on = std::move(on)] {
        if (toggle.get_active() != active)
            on(toggle.get_active());
    });
    row->pack_end(toggle, Gtk::PACK_SHRINK);
    return *row;
}

}  // namespace

// --- Notice ---

Notice::Notice(const std::string& icon, const std::string& title, const std::string& text,
               Gtk::Widget& action) {
    head_.set_spacing(12);
    icon_.set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon_.set_valign(Gtk::ALIGN_CENTER);
    head_.pack_start(icon_, Gtk::PACK_SHRINK);
    title_.set_text(title);
    wrapLabel(title_);
    addClass(title_, "title-medium");
    head_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(head_, Gtk::PACK_SHRINK);
    text_.set_text(text);
    wrapLabel(text_);
    pack_start(text_, Gtk::PACK_SHRINK);
    // The callers in this page pass a managed button, which belongs to this box once it is packed.
    action.set_halign(Gtk::ALIGN_START);
    pack_start(action, Gtk::PACK_SHRINK);
    setAccessibleName(*this, title);
}

// --- StickTile ---

StickTile::StickTile(StickController& controller, core::StickInfo info, const Actions& commands)
    : Card(0),
      info_(std::move(info)),
      compact_(*this, [this](bool compact) { placeButtons(compact); }) {
    // Looks this drive up in one of the controller's maps, which are keyed by root. A missing
    // entry becomes nullopt, so stickTile can tell that nothing is known from a known value.
    const auto folder = [&](const auto& map) {
        const auto it = map.find(info_.root);
        return it == map.end() ? std::nullopt : std::optional(it->second);
    };
    // The three parts of a check go on side by side: whether one is running, the stored result and
    // the stored error, either of which may be absent.
    const logic::TileCheck check{controller.checking.count(info_.root) != 0,
                                 folder(controller.checks), folder(controller.checkErrors)};
    // The choice of texts, lines and buttons is made in stickTile; the rest of the constructor
    // turns its answer into widgets.
    const logic::StickTileView view =
        logic::stickTile(info_, folder(controller.progress), folder(controller.reports),
                         folder(controller.errors), check);

    row_.set_spacing(16);
    icon_.set_from_icon_name(view.marked ? k_marked_icon : k_unmarked_icon,
                             Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon_.set_valign(Gtk::ALIGN_CENTER);
    if (!view.marked)
        addClass(icon_, "dim-label");
    row_.pack_start(icon_, Gtk::PACK_SHRINK);

    texts_.set_spacing(2);
    texts_.set_valign(Gtk::ALIGN_CENTER);
    title_.set_text(view.title);
    wrapLabel(title_);
    addClass(title_, "body-large");
    texts_.pack_start(title_, Gtk::PACK_SHRINK);
    // lines_ keeps bare pointers in display order for lines(); the labels themselves belong to
    // texts_.
    for (const auto& line : view.lines) {
        Gtk::Label& label = line.error ? newLabel(line.text, {"body-medium", "error-text"})
                                       : newLabel(line.text, {"body-medium", "dim-label"});
        lines_.push_back(&label);
        texts_.pack_start(label, Gtk::PACK_SHRINK);
    }
    row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);

    // At most one main control is made. Progress puts a spinner into the row and makes no button,
    // and None makes nothing, so for these two the placing of buttons below is skipped.
    switch (view.control) {
        case logic::TileControl::Progress:
            spinner_ = &newSpinner();
            spinner_->set_valign(Gtk::ALIGN_CENTER);
            row_.pack_end(*spinner_, Gtk::PACK_SHRINK);
            break;
        case logic::TileControl::Mark:
            button_ = &newButton(core::t("stick.mark"), "outlined");
            // The root travels with the command, so one command of the page serves the buttons of
            // all drives.
            setCommand(*button_, commands.fullName(k_mark), info_.root);
            break;
        case logic::TileControl::Sync:
            button_ = &newButton(core::t("stick.sync_now"), "filled");
            setCommand(*button_, commands.fullName(k_sync), info_.root);
            break;
        case logic::TileControl::None:
            break;
    }
    if (view.check) {
        checkButton_ = &newButton(core::t("stick.check"), "outlined");
        setCommand(*checkButton_, commands.fullName(k_check), info_.root);
    }
    pack_start(row_, Gtk::PACK_SHRINK);
    if (button_ != nullptr) {
        buttons_.set_spacing(8);
        // Replaces the start alignment from newButton, so that a short and a long text still give
        // equally wide buttons when they are stacked.
        button_->set_halign(Gtk::ALIGN_FILL);
        buttons_.pack_start(*button_, Gtk::PACK_SHRINK);
        if (checkButton_ != nullptr) {
            checkButton_->set_halign(Gtk::ALIGN_FILL);
            buttons_.pack_start(*checkButton_, Gtk::PACK_SHRINK);
        }
        // The first placement. Later ones come from the callback given to compact_ in the
        // initialiser list.
        placeButtons(compact_.compact());
    }
    setAccessibleName(*this, view.title);
}

// Moves the one box of buttons between two places: beside the texts in row_ when wide, below the
// row when compact. The box is a member and not managed, so taking it out of its parent leaves it
// and its buttons alive.
void StickTile::placeButtons(bool compact) {
    if (button_ == nullptr)
        return;
    // A window crossing the compact width keeps the focus on the button.
    Gtk::Widget* focused = button_->is_focus() ? button_ : nullptr;
    // The focus has to be looked up before the box leaves its parent, because GTK takes the focus
    // from a widget that is removed.
    if (checkButton_ != nullptr && checkButton_->is_focus())
        focused = checkButton_;
    // On the first call the box has no parent yet.
    if (Gtk::Container* parent = buttons_.get_parent())
        parent->remove(buttons_);
    if (compact) {
        // Side by side at the end of the line, 12 pixels below the row.
        buttons_.set_orientation(Gtk::ORIENTATION_HORIZONTAL);
        buttons_.set_halign(Gtk::ALIGN_END);
        buttons_.set_valign(Gtk::ALIGN_FILL);
        buttons_.set_margin_top(12);
        pack_start(buttons_, Gtk::PACK_SHRINK);
    } else {
        // Stacked and centred against the texts. Each branch sets every property the other one
        // changes, such as the margin, because the box keeps its settings when it moves.
        buttons_.set_orientation(Gtk::ORIENTATION_VERTICAL);
        buttons_.set_halign(Gtk::ALIGN_FILL);
        buttons_.set_valign(Gtk::ALIGN_CENTER);
        buttons_.set_margin_top(0);
        row_.pack_end(buttons_, Gtk::PACK_SHRINK);
    }
    buttons_.show();
    // Only now is the button inside a window again, where it can take the focus.
    if (focused != nullptr)
        focused->grab_focus();
}

// Gives the lines below the title from top to bottom, without the title, as read back from the
// labels.
std::vector<std::string> StickTile::lines() const {
    std::vector<std::string> texts;
    for (const Gtk::Label* label : lines_)
        texts.push_back(label->get_text());
    return texts;
}

// --- UsbSection ---

UsbSection::UsbSection(StickController& controller, Actions& commands)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set_spacing(12);
    // usbSection decides on the placeholder, the device rows, the result, the error and whether a
    // report may be started. Optional parts that are absent get no widget.
    const logic::UsbSectionView view = logic::usbSection(
        controller.usbDevices, controller.usbReport, controller.usbError, controller.usbBusy);

    head_.set_spacing(12);
    heading_.set_text(core::t("usb.title"));
    wrapLabel(heading_);
    addClass(heading_, "title-medium");
    head_.pack_start(heading_, Gtk::PACK_EXPAND_WIDGET);
    setButtonText(report_, core::t("usb.report_now"));
    addClass(report_, "outlined");
    report_.set_valign(Gtk::ALIGN_CENTER);
    // The command belongs to the page and outlives this section, so each new section sets it
    // again, to enabled as well as to disabled. The page must have registered it by then.
    commands.setEnabled(k_report, view.reportEnabled);
    setCommand(report_, commands.fullName(k_report));
    head_.pack_end(report_, Gtk::PACK_SHRINK);
    pack_start(head_, Gtk::PACK_SHRINK);

    // The callback captures the controller and not this section, which a rebuild may replace.
    pack_start(switchRow(core::t("usb.auto"), core::t("usb.auto_hint"), auto_,
                         controller.state.config.usb_auto,
                         [&controller](bool on) { controller.setUsbAuto(on); }),
               Gtk::PACK_SHRINK);

    devices_.set_spacing(8);
    if (view.placeholder) {
        Gtk::Label& label = newLabel(*view.placeholder, {"body-small", "dim-label"});
        // notes_ fills in screen order: placeholder, result, error, with absent ones left out.
        notes_.push_back(&label);
        devices_.pack_start(label, Gtk::PACK_SHRINK);
    }
    for (const auto& device : view.rows) {
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
        row->set_spacing(16);
        auto* icon = Gtk::manage(new Gtk::Image());
        icon->set_from_icon_name(k_device_icon, Gtk::ICON_SIZE_BUTTON);
        icon->set_valign(Gtk::ALIGN_CENTER);
        row->pack_start(*icon, Gtk::PACK_SHRINK);
        auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        Gtk::Label& title = newLabel(device.title);
        Gtk::Label& subtitle = newLabel(device.subtitle, {"body-small", "dim-label"});
        texts->pack_start(title, Gtk::PACK_SHRINK);
        texts->pack_start(subtitle, Gtk::PACK_SHRINK);
        // Keeps both labels as a pair for rows(); the texts box owns them.
        rows_.emplace_back(&title, &subtitle);
        row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
        setAccessibleName(*row, device.title);
        devices_.pack_start(*row, Gtk::PACK_SHRINK);
    }
    pack_start(devices_, Gtk::PACK_SHRINK);
    if (view.result) {
        Gtk::Label& label = newLabel(*view.result, {"body-small", "dim-label"});
        notes_.push_back(&label);
        pack_start(label, Gtk::PACK_SHRINK);
    }
    if (view.error) {
        Gtk::Label& label = newLabel(*view.error, {"error-text"});
        notes_.push_back(&label);
        pack_start(label, Gtk::PACK_SHRINK);
    }
}

// One pair of title and subtitle for each device, in the order shown. The placeholder is not among
// them; it counts as a note.
std::vector<std::pair<std::string, std::string>> UsbSection::rows() const {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [title, subtitle] : rows_)
        rows.emplace_back(title->get_text(), subtitle->get_text());
    return rows;
}

// Error text comes back in the same list as the placeholder and the result, with nothing to mark
// it as an error.
std::vector<std::string> UsbSection::notes() const {
    std::vector<std::string> texts;
    for (const Gtk::Label* label : notes_)
        texts.push_back(label->get_text());
    return texts;
}

// --- the marking dialog ---

StickMarkDialog::StickMarkDialog(AppState& state, core::StickInfo info)
    : ScreenDialog(state), info_(std::move(info)) {
    // The title is made from info_ and so needs a function, while text_ below gets by with a
    // catalogue key. The accessible name is set with it so that the two stay equal.
    translate(heading(), [this] {
        const std::string title = logic::markTitle(info_);
        heading().set_text(title);
        setAccessibleName(*this, title);
    });
    heading().show();
    wrapLabel(text_);
    bindText(text_, "stick.mark_text");
    body().pack_start(text_, Gtk::PACK_SHRINK);
    text_.show();
    addAction(cancel_, "common.cancel", "text");
    addAction(mark_, "stick.mark", "filled");
    cancel_.signal_clicked().connect([this] { hide(); });
    setCommand(mark_, actions().add({k_mark, "", {}}, [this] {
        // The dialog may be freed once hidden; the controller outlives it.
        StickController& controller = *this->state().stick;
        // Copied before hide, since info_ belongs to the dialog.
        const std::string root = info_.root;
        hide();
        controller.mark(root);
    }));
    // Escape and the window's close button answer "no".
    signal_response().connect([this](int) { hide(); });
    // Makes Enter confirm the marking. GTK accepts a widget as the default only if it may be one,
    // so the order of these two calls matters.
    mark_.set_can_default(true);
    mark_.grab_default();
}

// --- StickPage ---

StickPage::StickPage(AppState& state) : Page(state, PageKind::Stick) {
    // Owned by the state and not by the page, so handlers that need nothing else capture the
    // controller alone.
    StickController& controller = *state.stick;
    if (controller.tool) {
        // Any time, also during a sync: it looks for drives again.
        addRefresh([&controller] { controller.refresh(); }, "stick.rescan");
    }
    // The commands are registered once, ahead of the first rebuild, which binds buttons to them by
    // their full names.
    actions().add({k_open_web, "", {}}, [this] { this->state().openWeb("/konto"); });
    actions().add({k_setup, "", {}}, [&controller] { controller.setup(); });
    actions().add({k_report, "", {}}, [&controller] { controller.reportUsb(); });
    actions().addForItem({k_mark, "", {}}, [this, &controller](const std::string& root) {
        // The status may have been read again since the button was drawn. The drive is therefore
        // looked up by its root in the current list, and if it is gone, no dialog opens.
        if (!controller.status)
            return;
        for (const core::StickInfo& info : controller.status->sticks) {
            if (info.root == root)
                return mark(info);
        }
    });
    // Syncing and checking start without a question; only marking asks first.
    actions().addForItem({k_sync, "", {}},
                         [&controller](const std::string& root) { controller.sync(root); });
    actions().addForItem({k_check, "", {}},
                         [&controller](const std::string& root) { controller.check(root); });
    column_.set_spacing(16);
    column_.set_margin_top(8);
    column_.set_margin_bottom(24);
    column_.set_margin_start(24);
    column_.set_margin_end(24);
    clamp_.add(column_);
    // Without sideways scrolling the wrapped labels have to fit the page's width, and only the
    // height grows.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_can_focus(false);
    scroller_.add(clamp_);
    pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    // Changes of the controller and of the language share one queue, so if both come together the
    // page is rebuilt once.
    keep(controller.changed.connect([this] { queueRebuild(); }));
    keep(state.languageChanged.connect([this] { queueRebuild(); }));
    // A check reads the whole stick for the user who waits on this page;
    // leaving the page ends it. Leaving means the frame shows another page:
    // a minimised window unmaps its pages too, and a long check is just the
    // one the user leaves running meanwhile (it ends with a notification).
    keep(signal_parent_changed().connect([this, &controller](Gtk::Widget*) {
        // The page may get another parent, so the watch on the former stack goes first. Otherwise
        // a stack the page has left could still cancel checks.
        leaving_.disconnect();
        // Without a parent, or in one that is not a stack, the page watches nothing.
        auto* stack = dynamic_cast<Gtk::Stack*>(get_parent());
        if (stack == nullptr)
            return;
        leaving_ =
            stack->property_visible_child().signal_changed().connect([this, stack, &controller] {
                // The signal also fires when this page becomes the visible one, and that must
                // leave a running check alone.
                if (stack->get_visible_child() != this)
                    controller.cancelChecks();
            });
    }));
    // Run directly and not queued, so that the page has its content from the start. It relies on
    // the commands registered above.
    rebuild();
    scroller_.show_all();
}

StickPage::~StickPage() = default;

// Calls made before the queued task has run are folded into it: three changes in a row lead to one
// rebuild.
void StickPage::queueRebuild() {
    if (rebuildQueued_)
        return;
    rebuildQueued_ = true;
    // Never inside the handler of a control the rebuild replaces.
    core::runLater(scope(), [this] {
        // Cleared before the rebuild, so that a change raised during it queues another one and is
        // not lost.
        rebuildQueued_ = false;
        rebuild();
    });
}

// A key stays the same from one rebuild to the next while the widget does not, which lets rebuild
// find the successor of the focused control. The pointers hold until the next rebuild, which
// clears the map before it drops the widgets.
void StickPage::focusable(Gtk::Widget& widget, const std::string& key) {
    focusables_[key] = &widget;
}

// Tells rebuild which control should have the focus afterwards. That is the key of the focused
// control or, if the window has no focus at all, the key an earlier rebuild left in returning_. An
// empty key means that the focus is on something else or that there is no window, and rebuild then
// moves no focus.
std::string StickPage::focusedKey() const {
    // While the page is not inside a window, the topmost ancestor is some other widget and the
    // cast gives null.
    const auto* window = dynamic_cast<const Gtk::Window*>(column_.get_toplevel());
    if (window == nullptr)
        return {};
    const Gtk::Widget* focus = window->get_focus();
    if (focus == nullptr)
        return returning_;
    for (const auto& [key, widget] : focusables_) {
        if (widget == focus)
            return key;
    }
    return {};
}

void StickPage::rebuild() {
    ++builds_;
    // Has to be read first: the lookup needs the old map, and removing the old widgets takes their
    // focus away.
    const std::string focused = focusedKey();
    // The pointers reset from here on lead to widgets that are destroyed in the loop below, and a
    // block that is not built this time leaves its own at null.
    focusables_.clear();
    notice_ = nullptr;
    reading_ = false;
    setup_ = nullptr;
    openWeb_ = nullptr;
    auto_ = nullptr;
    configured_ = nullptr;
    noDrive_ = nullptr;
    error_ = nullptr;
    tiles_.clear();
    usb_ = nullptr;
    // get_children returns a list of its own, so removing children does not disturb the loop.
    for (Gtk::Widget* child : column_.get_children())
        column_.remove(*child);  // managed: the column held the only reference

    StickController& controller = *state().stick;
    column_.pack_start(newLabel(core::t("stick.intro")), Gtk::PACK_SHRINK);
    // Exactly one block is chosen, from whether there is a tool, a status and an error and whether
    // the controller is configured.
    switch (logic::stickBlock(controller.tool.has_value(), controller.status.has_value(),
                              controller.error.has_value(), controller.configured())) {
        case logic::StickBlock::ToolMissing:
            buildMissing();
            break;
        case logic::StickBlock::Reading: {
            reading_ = true;
            Gtk::Spinner& spinner = newSpinner();
            spinner.set_size_request(32, 32);
            spinner.set_halign(Gtk::ALIGN_CENTER);
            spinner.set_margin_top(24);
            column_.pack_start(spinner, Gtk::PACK_SHRINK);
            break;
        }
        case logic::StickBlock::NotSetUp:
            buildSetup(controller);
            break;
        case logic::StickBlock::Configured:
            buildConfigured(controller);
            break;
    }
    // The error goes below the chosen block and does not replace it, so a drive list that was read
    // earlier stays on the page.
    if (controller.error) {
        error_ = &newLabel(*controller.error, {"error-text"});
        column_.pack_start(*error_, Gtk::PACK_SHRINK);
    }
    // Comes before the focus is given, because a hidden widget cannot take it.
    column_.show_all();
    // Say the sync button of /media/A has the focus, with the key drive:/media/A. While its tile
    // shows a spinner that key is missing, so it is kept in returning_. A later rebuild finds the
    // window without focus, gets the key back from focusedKey and focuses the new button. If the
    // user has focused something else meanwhile, the old key is dropped here.
    returning_.clear();
    if (const auto it = focusables_.find(focused); it != focusables_.end())
        it->second->grab_focus();
    else
        returning_ = focused;
}

// Without the tool the only action offered is the server's web page, opened through openWeb.
void StickPage::buildMissing() {
    Gtk::Button& open = newButton(core::t("common.open_web"), "outlined");
    setCommand(open, actions().fullName(k_open_web));
    openWeb_ = &open;
    focusable(open, "open-web");
    notice_ = Gtk::manage(new Notice("application-x-addon-symbolic", core::t("stick.missing_title"),
                                     core::t("stick.missing_text"), open));
    column_.pack_start(*notice_, Gtk::PACK_SHRINK);
}

void StickPage::buildSetup(StickController& controller) {
    Gtk::Button& setup = newButton(core::t("stick.setup"), "filled");
    // GTK may hide the image of a button that has a text, depending on its settings; the spinner
    // and the link icon have to show regardless.
    setup.set_always_show_image(true);
    if (controller.settingUp) {
        setup.set_image(newSpinner());
    } else {
        auto* link = Gtk::manage(new Gtk::Image());
        link->set_from_icon_name("insert-link-symbolic", Gtk::ICON_SIZE_BUTTON);
        setup.set_image(*link);
    }
    // One set-up at a time: the spinner shows the one running.
    actions().setEnabled(k_setup, !controller.settingUp);
    setCommand(setup, actions().fullName(k_setup));
    setup_ = &setup;
    focusable(setup, "setup");
    // setupText gets the optional itself and not its value, as this method does not check that a
    // status has been read.
    notice_ = Gtk::manage(new Notice("dialog-password-symbolic", core::t("stick.setup_title"),
                                     logic::setupText(controller.status), setup));
    column_.pack_start(*notice_, Gtk::PACK_SHRINK);
}

// Needs a status, which is dereferenced here without a check; the Configured block may therefore
// be chosen only when there is one.
void StickPage::buildConfigured(StickController& controller) {
    configured_ = &newLabel(logic::configuredText(*controller.status), {"body-small", "dim-label"});
    column_.pack_start(*configured_, Gtk::PACK_SHRINK);

    // switchRow packs the switch into its row, which then owns it; auto_ is only a pointer to it
    // until the next rebuild.
    auto_ = Gtk::manage(new Gtk::Switch());
    focusable(*auto_, "auto");
    column_.pack_start(
        switchRow(core::t("stick.auto"), core::t("stick.auto_hint"), *auto_,
                  state().config.stick_auto, [&controller](bool on) { controller.setAuto(on); }),
        Gtk::PACK_SHRINK);

    Gtk::Label& drives = newLabel(core::t("stick.drives"), {"title-medium"});
    drives.set_margin_top(8);
    column_.pack_start(drives, Gtk::PACK_SHRINK);
    if (controller.status->sticks.empty()) {
        noDrive_ = &newLabel(core::t("stick.no_drive"), {"dim-label"});
        column_.pack_start(*noDrive_, Gtk::PACK_SHRINK);
    }
    for (const auto& info : controller.status->sticks) {
        auto* tile = Gtk::manage(new StickTile(controller, info, actions()));
        // The prefixes keep the two buttons of one drive apart: /media/A gives drive:/media/A and
        // check:/media/A. A tile without one of the buttons registers no key for it.
        if (Gtk::Button* button = tile->button())
            focusable(*button, "drive:" + info.root);
        if (Gtk::Button* button = tile->checkButton())
            focusable(*button, "check:" + info.root);
        tiles_.push_back(tile);
        column_.pack_start(*tile, Gtk::PACK_SHRINK);
    }

    // The USB section is part of this block only, so usb_ stays null while another block is shown.
    usb_ = Gtk::manage(new UsbSection(controller, actions()));
    usb_->set_margin_top(16);
    focusable(usb_->reportButton(), "usb-report");
    focusable(usb_->autoSwitch(), "usb-auto");
    column_.pack_start(*usb_, Gtk::PACK_SHRINK);
}

// The dialog takes a copy of info, so a status read while it is open does not change the drive it
// asks about.
void StickPage::mark(const core::StickInfo& info) {
    dialog_.open(std::make_unique<StickMarkDialog>(state(), info), *this);
}

// Null unless the dialog now held is a marking dialog.
StickMarkDialog* StickPage::markDialog() const {
    return dynamic_cast<StickMarkDialog*>(dialog_.get());
}

// Empty when the last rebuild showed no error. Errors inside a tile or the USB section are not
// included.
std::string StickPage::errorText() const {
    return error_ != nullptr ? std::string(error_->get_text()) : std::string();
}

}  // namespace tavlo::ui
