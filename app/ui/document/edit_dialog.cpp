#include "ui/document/edit_dialog.h"

#include <gtkmm/flowboxchild.h>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "ui/foundation/actions.h"
#include "ui/foundation/filter_select.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

namespace {

// The height, in logical pixels, a dialog holding a selector keeps for its
// inputs, so that the selector's menu shows a few entries.
constexpr int k_selector_room = 300;
// The dialog's margins left and right of its content.
constexpr int k_content_margin = 24;
// Saving is the dialog's command, off while a save runs.
constexpr const char* k_save = "save";
// What a dialog shows besides its inputs: margins, heading and buttons.
constexpr int k_frame_height = 176;

}  // namespace

FittedScroll::FittedScroll(Gtk::Widget& content) : content_(content) {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_can_focus(false);
    add(content_);
}

void FittedScroll::setMaxHeight(int height) {
    maxHeight_ = height;
    queue_resize();
}

Gtk::SizeRequestMode FittedScroll::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void FittedScroll::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                        int& natural) const {
    int contentMinimum = 0;
    int contentNatural = 0;
    content_.get_preferred_height_for_width(width, contentMinimum, contentNatural);
    natural = std::min(contentNatural, maxHeight_);
    minimum = natural;
}

EditDialog::EditDialog(AppState& state, std::string documentId, std::string titleKey,
                       std::string actionKey, int width)
    : ScreenDialog(state, width + 2 * k_content_margin), documentId_(std::move(documentId)) {
    bindHeading(std::move(titleKey));

    fields_.set_spacing(12);
    column_.set_spacing(12);
    fitted(width + 2 * k_content_margin, 600 + 2 * k_content_margin);
    column_.pack_start(fields_, Gtk::PACK_SHRINK);
    wrapLabel(error_);
    addClass(error_, "error-text");
    error_.set_no_show_all(true);
    // Read out when it appears.
    error_.get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
    column_.pack_start(error_, Gtk::PACK_SHRINK);
    body().pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
    body().show_all();

    addAction(cancel_, "common.cancel", "text");
    addAction(save_, std::move(actionKey), "filled");
    cancel_.signal_clicked().connect([this] { hide(); });
    setCommand(save_, actions().add({k_save, "", {}}, [this] { submit(); }));
    // Escape and the window's close button cancel, but never in the middle of
    // a save: the buttons are off then, and so is this way out.
    signal_delete_event().connect([this](GdkEventAny*) { return busy_; }, false);
    signal_response().connect([this](int) {
        if (!busy_)
            hide();
    });
    save_.set_can_default(true);
    save_.grab_default();
}

EditDialog::~EditDialog() = default;

void EditDialog::submit() {
    if (busy_)
        return;
    setBusy(true);
    error_.hide();
    try {
        save([this](core::Result<std::string> confirmation) { finished(std::move(confirmation)); });
    } catch (...) {
        finished(std::current_exception());
    }
}

void EditDialog::finished(core::Result<std::string> confirmation) {
    setBusy(false);
    if (!confirmation.ok()) {
        error_.set_text(core::errorText(confirmation.error()));
        error_.show();
        return;
    }
    // Hidden, the dialog is freed by its slot from the loop; the opener's
    // handler may replace it meanwhile.
    Confirmed confirmed = confirmed_;
    hide();
    if (confirmed)
        confirmed(confirmation.get());
}

void EditDialog::setBusy(bool busy) {
    busy_ = busy;
    actions().setEnabled(k_save, !busy);
    cancel_.set_sensitive(!busy);
}

void EditDialog::fitted(int width, int height) {
    // The column's width is fixed: a window asks wrapping labels for their
    // height at its narrowest width otherwise, and grows too tall.
    const int column = width - 2 * k_content_margin;
    content().set_size_request(column, -1);
    column_.set_size_request(column, -1);
    // Taller content scrolls inside the dialog instead of growing past the
    // window it belongs to; the heading and the buttons stay in view.
    scroll_.setMaxHeight(std::max(160, height - k_frame_height));
}

std::function<void(core::Result<core::Json>)> EditDialog::answer(
    Saved saved, std::function<std::string(const core::Json&)> confirm) {
    return
        [saved = std::move(saved), confirm = std::move(confirm)](core::Result<core::Json> result) {
            try {
                saved(confirm(result.get()));
            } catch (...) {
                saved(std::current_exception());
            }
        };
}

LabelledField& EditDialog::addField(LabelledField& field, std::string labelKey,
                                    const std::string& placeholder) {
    if (!labelKey.empty())
        bindField(field, std::move(labelKey));
    field.entry().set_placeholder_text(placeholder);
    // Enter in any input saves, as the filled button would.
    field.entry().set_activates_default(true);
    fields_.pack_start(field, Gtk::PACK_SHRINK);
    field.show_all();
    return field;
}

Gtk::Label& EditDialog::addHint(Gtk::Label& hint) {
    wrapLabel(hint);
    addClass(hint, {"body-small", "dim-label"});
    fields_.pack_start(hint, Gtk::PACK_SHRINK);
    hint.show();
    return hint;
}

FilterSelect& EditDialog::addSelector(FilterSelect& select, std::string labelKey) {
    // A menu is drawn inside its window: a dialog with a selector keeps room
    // for several of its entries below the inputs.
    scroll_.set_size_request(-1, k_selector_room);
    fields_.pack_start(select, Gtk::PACK_SHRINK);
    select.show_all();
    translate(select, [&select, key = std::move(labelKey)] { select.setLabel(core::t(key)); });
    return select;
}

void EditDialog::setUpChips(Gtk::FlowBox& row) {
    row.set_selection_mode(Gtk::SELECTION_NONE);
    row.set_column_spacing(8);
    row.set_row_spacing(8);
    row.set_homogeneous(false);
    row.set_max_children_per_line(30);
    row.set_valign(Gtk::ALIGN_START);
}

namespace {

Gtk::Button* chipOf(const Gtk::Widget* child) {
    const auto* cell = dynamic_cast<const Gtk::FlowBoxChild*>(child);
    return cell ? dynamic_cast<Gtk::Button*>(const_cast<Gtk::Widget*>(cell->get_child())) : nullptr;
}

}  // namespace

std::vector<std::string> EditDialog::chipTexts(const Gtk::FlowBox& row) {
    std::vector<std::string> texts;
    for (const Gtk::Widget* child : row.get_children()) {
        if (const Gtk::Button* chip = chipOf(child))
            texts.push_back(chip->get_label());
    }
    return texts;
}

bool EditDialog::pressChip(Gtk::FlowBox& row, const std::string& text) {
    for (Gtk::Widget* child : row.get_children()) {
        if (Gtk::Button* chip = chipOf(child); chip != nullptr && chip->get_label() == text) {
            chip->clicked();
            return true;
        }
    }
    return false;
}

void EditDialog::fillChips(Gtk::FlowBox& row, const std::vector<std::string>& texts,
                           const std::function<void(const std::string&)>& pressed) {
    for (Gtk::Widget* child : row.get_children())
        row.remove(*child);  // managed: the row held the only reference
    for (const std::string& text : texts) {
        auto* chip = Gtk::manage(new Gtk::Button());
        addClass(*chip, "chip");
        setButtonText(*chip, text);
        chip->signal_clicked().connect([pressed, text] { pressed(text); });
        auto* child = Gtk::manage(new Gtk::FlowBoxChild());
        child->add(*chip);
        // The chip itself takes the focus, not the cell around it.
        child->set_can_focus(false);
        row.add(*child);
    }
    row.set_visible(!texts.empty());
    row.show_all_children();
}

}  // namespace tavlo::ui
