/*
 * Turns the state held in form_ into widgets, writes the user's input back into it, and files the
 * document through one request. Construction builds the widgets from form_ first and connects
 * their signals afterwards, so filling them in does not count as input. From then on the handlers
 * keep form_ current, and submitting reads form_ rather than the widgets. A submit runs from
 * submit() through approve() to approved(), and refresh() carries the resulting busy and error
 * state back to the screen.
 */
#include "ui/review_form.h"

#include <atkmm/object.h>
#include <gtkmm/image.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "ui/app_state.h"

namespace tavlo::ui {

namespace {

// The action is added and later switched on and off under this one name, so both places have to
// use the same constant.
constexpr const char* k_submit = "submit";

// A line of small text that wraps and can be copied.
Gtk::Label* smallLine(const std::string& text) {
    // Managed, so the container it is packed into takes over the label; the caller has to pack it.
    auto* line = Gtk::manage(new Gtk::Label(text));
    wrapLabel(*line);
    line->set_selectable(true);
    addClass(*line, "body-small");
    return line;
}

}  // namespace

// types_ is filled from form_, which works because form_ is declared before it in the class and
// members are initialised in that order. item is moved into form_, so later code reads the
// document through form_.
ReviewForm::ReviewForm(AppState& state, core::Json item, const core::Json& choices, Filed filed)
    : Screen(state, *this, "form"),
      form_(std::move(item), logic::tenantChoices(choices)),
      filed_(std::move(filed)),
      types_(form_.typeEntries()) {
    build();
    connectInputs();
    setCommand(submit_,
               actions().add({k_submit, "shortcuts.file", {"<Control>Return", "<Control>KP_Enter"}},
                             [this] { submit(); }));
    // Brings the error line, the action and the spinner in line with the form's starting state;
    // build() leaves them unset.
    refresh();
}

ReviewForm::~ReviewForm() = default;

// The order of the calls is the order on screen, since each part packs itself at the end of
// column_. The error line goes in between the fields and the submit button.
void ReviewForm::build() {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_hexpand(false);
    set_vexpand(true);
    column_.set_spacing(16);
    column_.set_margin_top(16);
    column_.set_margin_bottom(24);
    column_.set_margin_start(16);
    column_.set_margin_end(16);

    buildHeading();
    buildNotes();
    buildSelectors();
    buildFields();

    wrapLabel(error_);
    addClass(error_, "error-text");
    // Keeps show_all_children() below from revealing an empty error line; refresh() alone decides
    // when it shows.
    error_.set_no_show_all(true);
    column_.pack_start(error_, Gtk::PACK_SHRINK);

    buildSubmit();

    add(column_);
    show_all_children();
}

void ReviewForm::buildHeading() {
    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    head->set_spacing(4);
    wrapLabel(heading_);
    heading_.set_selectable(true);
    addClass(heading_, "title-medium");
    // A file name is shown as it is, while the fallback is a bound text because it comes from the
    // translations.
    if (auto name = form_.fileName())
        heading_.set_text(*name);
    else
        bindText(heading_, "common.document");
    wrapLabel(tenant_);
    addClass(tenant_, {"body-small", "dim-label"});
    bindText(tenant_, "review.tenant", {{"tenant", form_.tenant()}});
    head->pack_start(heading_, Gtk::PACK_SHRINK);
    head->pack_start(tenant_, Gtk::PACK_SHRINK);
    column_.pack_start(*head, Gtk::PACK_SHRINK);
}

void ReviewForm::buildSubmit() {
    // Busy shows a spinner in place of the check mark; the label stays.
    auto* icon = Gtk::manage(new Gtk::Image("object-select-symbolic", Gtk::ICON_SIZE_BUTTON));
    // Both pages get the same size, so the label beside them does not move when the spinner
    // replaces the check mark.
    submitIcon_.set_homogeneous(true);
    submitIcon_.add(*icon, "icon");
    submitIcon_.add(submitSpinner_, "busy");
    submitFace_.set_spacing(8);
    submitFace_.set_halign(Gtk::ALIGN_CENTER);
    submitFace_.pack_start(submitIcon_, Gtk::PACK_SHRINK);
    submitFace_.pack_start(submitLabel_, Gtk::PACK_SHRINK);
    submit_.add(submitFace_);
    addClass(submit_, "filled");
    bindText(submitLabel_, "review.submit");
    // The button holds a box instead of a plain label, so assistive tools are given its name
    // explicitly.
    translate(submit_, [this] { setAccessibleName(submit_, core::t("review.submit")); });
    column_.pack_start(submit_, Gtk::PACK_SHRINK);
}

// One row per check line. With no lines the empty box is left out of the column, so it does not
// add a second gap of column spacing.
void ReviewForm::buildNotes() {
    const std::vector<std::string> checks = form_.checkLines();
    checks_.set_spacing(6);
    for (const std::string& text : checks) {
        auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
        line->set_spacing(8);
        auto* icon =
            Gtk::manage(new Gtk::Image("dialog-information-symbolic", Gtk::ICON_SIZE_BUTTON));
        icon->set_valign(Gtk::ALIGN_START);
        addClass(*icon, "tertiary-text");
        auto* label = Gtk::manage(new Gtk::Label(text));
        wrapLabel(*label);
        label->set_hexpand(true);
        line->pack_start(*icon, Gtk::PACK_SHRINK);
        line->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
        checks_.pack_start(*line, Gtk::PACK_SHRINK);
    }
    if (!checks.empty())
        column_.pack_start(checks_, Gtk::PACK_SHRINK);
}

// Fills the selectors and entries from form_. Entries are added in the order of the lists behind
// them, because the handlers in connectInputs() use the chosen position as an index into those
// same lists. Sorting or filtering the entries here alone would make a choice pick the wrong item.
void ReviewForm::buildSelectors() {
    std::vector<std::string> correspondents;
    std::optional<std::size_t> chosen;
    const auto& choices = form_.choices();
    for (std::size_t i = 0; i < choices.correspondents.size(); ++i) {
        correspondents.push_back(logic::choiceLabel(choices.correspondents[i]));
        if (form_.correspondent == choices.correspondents[i].id)
            chosen = i;  // the last with the id, as the form chose it
    }
    correspondent_.setEntries(std::move(correspondents));
    correspondent_.setSelected(chosen);
    translate(correspondent_, [this] { correspondent_.setLabel(core::t("review.correspondent")); });
    column_.pack_start(correspondent_, Gtk::PACK_SHRINK);

    newCorrespondent_.entry().set_text(form_.newCorrespondent);
    newCorrespondent_.entry().set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
    bindField(newCorrespondent_, "review.new_correspondent");
    column_.pack_start(newCorrespondent_, Gtk::PACK_SHRINK);

    std::vector<std::string> types;
    std::optional<std::size_t> type;
    for (std::size_t i = 0; i < types_.size(); ++i) {
        types.push_back(logic::choiceLabel(types_[i]));
        // The first match wins here, unlike the correspondents above: with codes A, B, A and A
        // chosen, position 0 is selected, while ids 7, 9, 7 with 7 chosen select position 2.
        // Without a match nothing is selected.
        if (!type && form_.type == types_[i].code)
            type = i;
    }
    type_.setEntries(std::move(types));
    type_.setSelected(type);
    translate(type_, [this] { type_.setLabel(core::t("review.type")); });
    column_.pack_start(type_, Gtk::PACK_SHRINK);

    dateRow_.set_spacing(12);
    dateRow_.set_homogeneous(true);
    date_.entry().set_text(form_.date);
    date_.entry().set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
    bindField(date_, "review.date");
    translate(date_, [this] { date_.entry().set_placeholder_text(core::t("review.date_hint")); });
    number_.entry().set_text(form_.number);
    number_.entry().set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
    bindField(number_, "review.number");
    dateRow_.pack_start(date_, Gtk::PACK_EXPAND_WIDGET);
    dateRow_.pack_start(number_, Gtk::PACK_EXPAND_WIDGET);
    column_.pack_start(dateRow_, Gtk::PACK_SHRINK);

    // The area selector joins the column only when the form offers an area; otherwise it stays
    // without a parent and is not seen.
    if (form_.offersArea()) {
        const auto& areas = choices.areas;
        area_.setEntries(areas);
        if (form_.area) {
            const auto at = std::find(areas.begin(), areas.end(), *form_.area);
            area_.setSelected(static_cast<std::size_t>(at - areas.begin()));
        }
        translate(area_, [this] { area_.setLabel(core::t("review.area")); });
        column_.pack_start(area_, Gtk::PACK_SHRINK);
    }
}

void ReviewForm::buildFields() {
    learnTexts_.set_spacing(2);
    learnTitle_.set_xalign(0.0F);
    wrapLabel(learnHint_);
    addClass(learnHint_, {"body-small", "dim-label"});
    bindText(learnTitle_, "review.learn");
    bindText(learnHint_, "review.learn_hint");
    learnTexts_.pack_start(learnTitle_, Gtk::PACK_SHRINK);
    learnTexts_.pack_start(learnHint_, Gtk::PACK_SHRINK);
    // The check button holds two labels in a box, so its accessible name and description are set
    // by hand below.
    learn_.add(learnTexts_);
    translate(learn_, [this] {
        setAccessibleName(learn_, core::t("review.learn"));
        if (auto accessible = learn_.get_accessible())
            accessible->set_description(core::t("review.learn_hint"));
    });
    column_.pack_start(learn_, Gtk::PACK_SHRINK);

    const std::vector<std::string> lines = form_.fieldLines();
    // Without recognised fields the caption would stand alone, so the whole block stays out of the
    // column.
    if (lines.empty())
        return;
    fields_.set_spacing(2);
    fieldsCaption_.set_xalign(0.0F);
    addClass(fieldsCaption_, "dim-label");
    bindText(fieldsCaption_, "review.fields");
    fields_.pack_start(fieldsCaption_, Gtk::PACK_SHRINK);
    for (const std::string& line : lines)
        fields_.pack_start(*smallLine(line), Gtk::PACK_SHRINK);
    column_.pack_start(fields_, Gtk::PACK_SHRINK);
}

// Each handler copies one input into form_. A selector reports an empty index when nothing is
// chosen, and that becomes an empty value in the form.
void ReviewForm::connectInputs() {
    correspondent_.signalChosen().connect([this](std::optional<std::size_t> index) {
        std::optional<long long> id;
        if (index)
            id = form_.choices().correspondents[*index].id;
        // Choosing a correspondent can change the typed new name in the form, so the entry is
        // brought in line afterwards. Setting its text fires the changed handler below, which
        // stores the same text again and ends there. The comparison skips the update when both
        // already agree, which also leaves the cursor alone.
        form_.chooseCorrespondent(id);
        if (newCorrespondent_.entry().get_text() != form_.newCorrespondent)
            newCorrespondent_.entry().set_text(form_.newCorrespondent);
    });
    newCorrespondent_.entry().signal_changed().connect(
        [this] { form_.newCorrespondent = newCorrespondent_.entry().get_text(); });
    type_.signalChosen().connect([this](std::optional<std::size_t> index) {
        form_.type = index ? std::optional<std::string>(types_[*index].code) : std::nullopt;
    });
    area_.signalChosen().connect([this](std::optional<std::size_t> index) {
        form_.area =
            index ? std::optional<std::string>(form_.choices().areas[*index]) : std::nullopt;
    });
    date_.entry().signal_changed().connect([this] { form_.date = date_.entry().get_text(); });
    number_.entry().signal_changed().connect([this] { form_.number = number_.entry().get_text(); });
    learn_.signal_toggled().connect([this] { form_.learn = learn_.get_active(); });
}

// Derives the error line, the submit action and the spinner from form_. Nothing calls it
// automatically: code that changes form_.busy or form_.error has to call it afterwards for the
// change to show.
void ReviewForm::refresh() {
    error_.set_text(form_.error.value_or(""));
    error_.set_visible(form_.error.has_value());
    actions().setEnabled(k_submit, !form_.busy);
    submitIcon_.set_visible_child(form_.busy ? "busy" : "icon");
    if (form_.busy)
        submitSpinner_.start();
    else
        submitSpinner_.stop();
}

void ReviewForm::focusFirstField() {
    correspondent_.field().grab_focus();
}

void ReviewForm::close() {
    scope().cancel();
    // The cancelled request will not reach finish(), so the busy mark is cleared here. The widgets
    // are not refreshed, as the form is about to go.
    form_.busy = false;
}

void ReviewForm::submit() {
    // A second submit while a request is on its way would file the document twice.
    if (form_.busy)
        return;
    const auto checked = form_.check();
    // A failed check sends nothing; refresh() shows the error the form now holds, and the inputs
    // stay as typed.
    if (!checked) {
        refresh();
        return;
    }
    approve(*checked);
}

void ReviewForm::approve(const logic::ReviewFormState::Checked& checked) {
    // The form is marked as begun and redrawn before the call, so the busy state is in place
    // before an answer can arrive. The callback captures this, and the call is tied to scope(),
    // which close() cancels. checked is used only while the request body is built, so the caller's
    // copy need not outlive this method.
    form_.begin();
    refresh();
    state().call(scope(), &core::TavloApi::approve, form_.id(), form_.approveBody(checked),
                 [this](core::Result<core::Json> result) { approved(std::move(result)); });
}

void ReviewForm::approved(core::Result<core::Json> result) {
    std::string path;
    std::exception_ptr failure;
    try {
        // get() throws when the request failed, and an answer that filedPath() rejects by throwing
        // lands in the same catch. A null failure therefore means that the document was filed and
        // path is set.
        path = logic::filedPath(result.get());
    } catch (...) {
        failure = std::current_exception();
    }
    form_.finish(failure);
    refresh();
    // The handler may end this form (its document leaves the list): it
    // comes last.
    if (!failure && filed_) {
        // A local copy keeps the function object alive while it runs, even if the handler destroys
        // this form and filed_ with it.
        const Filed filed = filed_;
        filed(form_.id(), path);
    }
}

// Reads the lines from the form's state, not from the labels on screen.
std::vector<std::string> ReviewForm::checkTexts() const {
    return form_.checkLines();
}

std::vector<std::string> ReviewForm::fieldTexts() const {
    return form_.fieldLines();
}

}  // namespace tavlo::ui
