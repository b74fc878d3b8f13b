/*
 * Shows an indicator first, then swaps it for a review form once the request for the choices
 * succeeds. The form cannot exist earlier because its constructor needs those choices. If fetching
 * them or building the form throws, the indicator stays and shows the error.
 */
#include "ui/document/correct_page.h"

#include "logic/document_details.h"
#include "logic/document_title.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

CorrectPage::CorrectPage(AppState& state, core::Json document)
    : DetailScreen(state), document_(std::move(document)), indicator_(state) {
    translate(*this, [this] { setTitle(logic::title(document_)); });
    // No retry: the user goes back and opens the page again.
    body().pack_start(indicator_, Gtk::PACK_EXPAND_WIDGET);
    clamp_.set_vexpand(true);
    body().pack_start(clamp_, Gtk::PACK_EXPAND_WIDGET);
    // Keeps the still empty clamp hidden through the show_all_children() below.
    clamp_.set_no_show_all(true);
    show_all_children();
    // The form is looked up on each call, since form_ is still null here.
    adopt([this] { return form_.get(); });

    const std::string tenant = logic::textMember(document_, "tenant").value_or("");
    this->state().call(scope(), &core::TavloApi::choices, tenant,
                       [this](core::Result<core::Json> result) {
                           // Covers the request's error and an exception from the form's
                           // constructor alike.
                           try {
                               const core::Json choices = result.get();
                               form_ = std::make_unique<ReviewForm>(
                                   this->state(), document_, choices,
                                   [this](const core::Json& answer) { finish(answer); });
                           } catch (...) {
                               indicator_.setError(std::current_exception());
                               return;
                           }
                           // Reached only with a complete form. It is shown before it is given the
                           // focus.
                           clamp_.add(*form_);
                           form_->show();
                           indicator_.hide();
                           clamp_.show();
                           form_->focusFirstField();
                       });
}

CorrectPage::~CorrectPage() {
    // The form goes before the clamp that holds it.
    if (form_)
        clamp_.remove();
}

}  // namespace tavlo::ui
