#pragma once

// CorrectPage: the screen where a filed document's main details are
// corrected, pushed by the document page. It fetches the choices of the
// document's tenant and then shows the review form in its correction mode.
// A saved correction closes the page and hands the server's answer to the
// document page; going back hands over nothing.

#include <gtkmm/box.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/api.h"
#include "ui/foundation/loader.h"
#include "ui/foundation/navigation.h"
#include "ui/foundation/widgets.h"
#include "ui/review/review_form.h"

namespace tavlo::ui {

class CorrectPage : public DetailScreen {
  public:
    // document: the document object as the document page loaded it.
    CorrectPage(AppState& state, core::Json document);
    ~CorrectPage() override;

    // Null while the choices load, or when they could not be loaded.
    ReviewForm* form() const { return form_.get(); }
    Loading& indicator() { return indicator_; }

  private:
    core::Json document_;
    Loading indicator_;
    WidthClamp clamp_{560};
    std::unique_ptr<ReviewForm> form_;
};

}  // namespace tavlo::ui
