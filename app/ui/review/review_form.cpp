/*
 * Builds and runs the form for one document, either to approve it or to correct its details,
 * depending on which constructor was used. The widgets are views of form_: buildSelectors() fills
 * them from it, connectInputs() writes the user's input back, and refresh() shows its busy and
 * error state. submit() checks form_, then approve() or correct() marks it busy and makes the call
 * under the form's scope. The answer comes back to approved() or answered(), which finish form_,
 * refresh the widgets and, on success, call the owner's handler last, because that handler may end
 * the form.
 */
#include "ui/review/review_form.h"

#include <atkmm/object.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "logic/correction.h"
#include "ui/document/new_doc_type.h"
#include "ui/foundation/message_bar.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

// start() registers the command under this id and refresh() enables or disables it by the same id,
// so both have to use the constant.
constexpr const char* k_submit = "submit";

// A line of small text that wraps and can be copied.
Gtk::Label* smallLine(const std::string& text) {
    // Gtk::manage leaves the label to the container it is packed into, so the caller packs it and
    // never deletes it.
    auto* line = Gtk::manage(new Gtk::Label(text));
    wrapLabel(*line);
    makeSelectable(*line);
    addClass(*line, "body-small");
    return line;
}

}  // namespace

// types_ is filled from form_, so form_ has to be declared before types_ in the class: members are
// initialised in the order of their declaration, not of this list. corrected_ stays empty here.
ReviewForm::ReviewForm(AppState& state, core::Json item, const core::Json& choices, Filed filed)
    : Screen(state, *this, "form"),
      form_(std::move(item), logic::tenantChoices(choices)),
      filed_(std::move(filed)),
      types_(form_.typeEntries()) {
    start("shortcuts.file");
}

// Takes a Corrected handler instead of a Filed one and leaves filed_ empty. The command also gets
// another title, "correct.submit", through start().
ReviewForm::ReviewForm(AppState& state, core::Json document, const core::Json& choices,
                       Corrected corrected)
    : Screen(state, *this, "form"),
      form_(std::move(document), logic::tenantChoices(choices)),
      corrected_(std::move(corrected)),
      types_(form_.typeEntries()) {
    start("correct.submit");
}

// The order matters. build() puts the initial texts into the entries before connectInputs()
// listens, so filling them does not run the change handlers. refresh() comes last because it needs
// the command registered and the "icon" and "busy" children in place.
void ReviewForm::start(const char* submitTitleKey) {
    build();
    connectInputs();
    setCommand(submit_,
               actions().add({k_submit, submitTitleKey, {"<Control>Return", "<Control>KP_Enter"}},
                             [this] { submit(); }));
    refresh();
}

ReviewForm::~ReviewForm() = default;

void ReviewForm::build() {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_can_focus(false);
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
    // Without this, show_all_children() at the end of build() would show the label even with no
    // error; its visibility is left to refresh().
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
    makeSelectable(heading_);
    addClass(heading_, "title-medium");
    // Only the two bound texts come from translation keys. A file name is shown as it is, and
    // "common.document" stands in when the document has none.
    if (correcting())
        bindText(heading_, "correct.title");
    else if (auto name = form_.fileName())
        heading_.set_text(*name);
    else
        bindText(heading_, "common.document");
    wrapLabel(tenant_);
    addClass(tenant_, {"body-small", "dim-label"});
    bindText(tenant_, "review.tenant", {{"tenant", form_.tenant()}});
    head->pack_start(heading_, Gtk::PACK_SHRINK);
    if (correcting()) {
        wrapLabel(intro_);
        addClass(intro_, "body-small");
        bindText(intro_, "correct.intro");
        head->pack_start(intro_, Gtk::PACK_SHRINK);
    }
    head->pack_start(tenant_, Gtk::PACK_SHRINK);
    column_.pack_start(*head, Gtk::PACK_SHRINK);
}

void ReviewForm::buildSubmit() {
    // Busy shows a spinner in place of the check mark; the label stays.
    // Correcting moves the file to where its new details file it.
    auto* icon = Gtk::manage(new Gtk::Image(
        correcting() ? "document-send-symbolic" : "object-select-symbolic", Gtk::ICON_SIZE_BUTTON));
    // Both children get the same size, so the button does not change its width when the spinner
    // replaces the icon.
    submitIcon_.set_homogeneous(true);
    submitIcon_.add(*icon, "icon");
    submitIcon_.add(submitSpinner_, "busy");
    submitFace_.set_spacing(8);
    submitFace_.set_halign(Gtk::ALIGN_CENTER);
    submitFace_.pack_start(submitIcon_, Gtk::PACK_SHRINK);
    submitFace_.pack_start(submitLabel_, Gtk::PACK_SHRINK);
    submit_.add(submitFace_);
    addClass(submit_, "filled");
    const char* label = correcting() ? "correct.submit" : "review.submit";
    bindText(submitLabel_, label);
    // The button holds a box with an icon and a label rather than a label of its own, so it is
    // given its accessible name explicitly, from the same key as the visible text.
    translate(submit_, [this, label] { setAccessibleName(submit_, core::t(label)); });
    column_.pack_start(submit_, Gtk::PACK_SHRINK);
}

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
    // The box is packed only when it has lines; an empty one would still add the column's spacing
    // of 16 once more.
    if (!checks.empty())
        column_.pack_start(checks_, Gtk::PACK_SHRINK);
}

void ReviewForm::buildSelectors() {
    showCorrespondents();
    translate(correspondent_, [this] { correspondent_.setLabel(core::t("review.correspondent")); });
    column_.pack_start(correspondent_, Gtk::PACK_SHRINK);

    newCorrespondent_.entry().set_text(form_.newCorrespondent);
    newCorrespondent_.entry().set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
    bindField(newCorrespondent_, "review.new_correspondent");
    column_.pack_start(newCorrespondent_, Gtk::PACK_SHRINK);

    showTypes();
    translate(type_, [this] { type_.setLabel(core::t("review.type")); });
    column_.pack_start(type_, Gtk::PACK_SHRINK);
    if (correcting()) {
        // Only an administrator creates document types; others learn whom to ask.
        if (state().admin) {
            newType_.set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
            newType_.set_always_show_image(true);
            newType_.set_halign(Gtk::ALIGN_START);
            addClass(newType_, "flat");
            bindButton(newType_, "correct.new_type");
            // The empty title and key list mean that this command brings no shortcut; setCommand()
            // ties it to the button.
            setCommand(newType_, actions().add({"new-type", "", {}}, [this] { addType(); }));
            column_.pack_start(newType_, Gtk::PACK_SHRINK);
        } else {
            wrapLabel(typeHint_);
            addClass(typeHint_, {"body-small", "dim-label"});
            bindText(typeHint_, "correct.type_hint");
            column_.pack_start(typeHint_, Gtk::PACK_SHRINK);
        }
    }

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
    // The title entry joins the column only when correcting. connectInputs() connects it in both
    // cases, which does no harm to a form that never shows it.
    if (correcting()) {
        title_.entry().set_text(form_.title);
        bindField(title_, "correct.pdf_title");
        column_.pack_start(title_, Gtk::PACK_SHRINK);
    }

    // Shown only while the tenant offers two areas or more.
    showAreas();
    translate(area_, [this] { area_.setLabel(core::t("review.area")); });
    // Keeps show_all_children() from overriding the visibility that showAreas() has just set.
    area_.set_no_show_all(true);
    column_.pack_start(area_, Gtk::PACK_SHRINK);
}

// Entries are added in the order of choices().correspondents, one for one, because the handler in
// connectInputs() uses the chosen index to look up the id in that list. With ids 4, 7, 7 and
// correspondent 7, index 2 is selected; with no match nothing is.
void ReviewForm::showCorrespondents() {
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
}

void ReviewForm::showAreas() {
    const auto& areas = form_.choices().areas;
    area_.setEntries(areas);
    if (form_.area) {
        const auto at = std::find(areas.begin(), areas.end(), *form_.area);
        area_.setSelected(static_cast<std::size_t>(at - areas.begin()));
    }
    area_.set_visible(form_.offersArea());
}

// form_ takes the new choices first, since the three selectors are then rebuilt from it. The text
// entries are not written here, so what the user typed stays in them.
void ReviewForm::setChoices(const core::Json& choices) {
    form_.setChoices(logic::tenantChoices(choices));
    showCorrespondents();
    showTypes();
    showAreas();
}

// types_ and the selector's entries are rebuilt together and must stay in step: the handler in
// connectInputs() reads the code from types_ by the chosen index.
void ReviewForm::showTypes() {
    types_ = form_.typeEntries();
    std::vector<std::string> types;
    std::optional<std::size_t> type;
    for (std::size_t i = 0; i < types_.size(); ++i) {
        types.push_back(logic::choiceLabel(types_[i]));
        // The first entry with the code wins, unlike in showCorrespondents(). With codes A, B, B
        // and type B, index 1 is selected.
        if (!type && form_.type == types_[i].code)
            type = i;
    }
    type_.setEntries(std::move(types));
    type_.setSelected(type);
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
    learn_.add(learnTexts_);
    translate(learn_, [this] {
        setAccessibleName(learn_, core::t("review.learn"));
        // The accessible object may be null, so the description is set only when there is one.
        if (auto accessible = learn_.get_accessible())
            accessible->set_description(core::t("review.learn_hint"));
    });
    column_.pack_start(learn_, Gtk::PACK_SHRINK);

    const std::vector<std::string> lines = form_.fieldLines();
    // Without lines the caption is left out too. Whatever is added to the column below this point
    // appears only for documents that have field lines.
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

void ReviewForm::connectInputs() {
    // An empty index means that nothing is chosen, and form_ is then told so with an empty id.
    correspondent_.signalChosen().connect([this](std::optional<std::size_t> index) {
        std::optional<long long> id;
        if (index)
            id = form_.choices().correspondents[*index].id;
        form_.chooseCorrespondent(id);
        // Choosing a correspondent can change form_.newCorrespondent, so the entry follows.
        // Setting it fires signal_changed, whose handler writes the same text back into form_; the
        // comparison skips that when both already agree.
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
    title_.entry().signal_changed().connect([this] { form_.title = title_.entry().get_text(); });
    learn_.signal_toggled().connect([this] { form_.learn = learn_.get_active(); });
}

// Brings the widgets in line with form_.busy and form_.error. Nothing calls it by itself, so code
// that changes either has to call it afterwards for the change to be seen.
void ReviewForm::refresh() {
    error_.set_text(form_.error.value_or(""));
    error_.set_visible(form_.error.has_value());
    actions().setEnabled(k_submit, !form_.busy);
    newType_.set_sensitive(!form_.busy);
    submitIcon_.set_visible_child(form_.busy ? "busy" : "icon");
    if (form_.busy)
        submitSpinner_.start();
    else
        submitSpinner_.stop();
}

void ReviewForm::focusFirstField() {
    correspondent_.field().grab_focus();
}

// Cancelling the scope keeps a pending answer from reaching this form, so approved() or answered()
// will not run to finish form_; busy is therefore cleared by hand. ReviewPage::retire() calls this
// before it takes the form out of its parent.
void ReviewForm::close() {
    scope().cancel();
    form_.busy = false;
}

void ReviewForm::submit() {
    if (form_.busy)
        return;
    // get_toplevel() returns the topmost ancestor even when the form is in no window, hence both
    // the cast and the get_is_toplevel() test.
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    Gtk::Widget* focus =
        window != nullptr && window->get_is_toplevel() ? window->get_focus() : nullptr;
    // Recorded before refresh() disables the button, since the focus may have moved by the time
    // the answer arrives. ReviewPage::filed() uses it to decide whether the next document's form
    // takes the focus.
    submittedFromInside_ = focus != nullptr && focus->is_ancestor(*this);
    const auto checked = form_.check();
    if (!checked) {
        // Nothing is sent when the check fails; the refresh shows the error held in form_, and the
        // form stays open for editing.
        refresh();
        return;
    }
    if (correcting())
        correct(*checked);
    else
        approve(*checked);
}

void ReviewForm::correct(const logic::ReviewFormState::Checked& checked) {
    core::Json body = form_.changes(checked);
    if (body.empty()) {
        // Nothing to send, so nothing is busy either.
        form_.error = core::t("correct.nothing");
        refresh();
        return;
    }
    // Added only after the test for an empty body: with "learn" already in it, the body would
    // never be empty and an unchanged form would be sent.
    body["learn"] = form_.learn;
    // The form is busy, and shown so, before the call starts; submit() and addType() return at
    // once until the answer has been handled.
    form_.begin();
    refresh();
    state().call(scope(), &core::TavloApi::correct, form_.id(), body,
                 [this](core::Result<core::Json> result) { answered(std::move(result)); });
}

void ReviewForm::answered(core::Result<core::Json> result) {
    core::Json answer;
    std::exception_ptr failure;
    try {
        // get() throws when the call failed. The exception is kept rather than handled here, so
        // success and failure both pass through finish() and refresh(), and a null failure means
        // success.
        answer = result.get();
    } catch (...) {
        failure = std::current_exception();
    }
    form_.finish(failure);
    refresh();
    // The handler closes the page this form is on: it comes last.
    if (!failure && corrected_) {
        // A local copy, because the handler may destroy this form and corrected_ with it while it
        // is still running. No member may be touched after the call.
        const Corrected corrected = corrected_;
        corrected(answer);
    }
}

void ReviewForm::addType() {
    if (form_.busy)
        return;
    auto dialog = std::make_unique<NewDocTypeDialog>(state());
    // Taken before the dialog is moved into open(). Moving the unique_ptr passes on ownership but
    // leaves the dialog at the same address, so the reference stays valid while the dialog lives.
    NewDocTypeDialog& shown = *dialog;
    // Runs while the dialog still lives, just after it closed.
    shown.onConfirmed([this, &shown](const std::string& confirmation) {
        // The new type is stored and chosen in form_ before showTypes() runs, because that
        // rebuilds the selector from form_ and selects by code.
        const logic::TypeChoice created = logic::typeChoice(shown.created());
        form_.addedTypes.push_back(created);
        form_.type = created.code;
        showTypes();
        showInfo(*this, confirmation);
    });
    typeDialog_.open(std::move(dialog), *this);
}

// Unlike correct(), this sends the form even when the user changed nothing, since approving a
// document as it stands is a valid answer.
void ReviewForm::approve(const logic::ReviewFormState::Checked& checked) {
    form_.begin();
    refresh();
    state().call(scope(), &core::TavloApi::approve, form_.id(), form_.approveBody(checked),
                 [this](core::Result<core::Json> result) { approved(std::move(result)); });
}

void ReviewForm::approved(core::Result<core::Json> result) {
    std::string path;
    std::exception_ptr failure;
    try {
        // Reading the path inside the try means that an exception from filedPath() is also treated
        // as a failure: the form stays and filed_ is not called.
        path = logic::filedPath(result.get());
    } catch (...) {
        failure = std::current_exception();
    }
    form_.finish(failure);
    refresh();
    // The handler may end this form (its document leaves the list): it
    // comes last.
    if (!failure && filed_) {
        // Copied for the same reason as in answered(): the handler may lead to this form's end
        // while it runs.
        const Filed filed = filed_;
        filed(form_.id(), path);
    }
}

std::vector<std::string> ReviewForm::checkTexts() const {
    return form_.checkLines();
}

std::vector<std::string> ReviewForm::fieldTexts() const {
    return form_.fieldLines();
}

}  // namespace tavlo::ui
