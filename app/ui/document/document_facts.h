#pragma once

// DocumentFacts: a document's details as a scrolling list of rows, each a
// small label above its value (the value can be selected and copied), then
// the document's tags as chips. It shows the document object it was last
// given and follows the language.

#include <gtkmm/box.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/scrolledwindow.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/api.h"
#include "ui/foundation/screen.h"

namespace tavlo::ui {

class DocumentFacts : public Gtk::ScrolledWindow, public Screen {
  public:
    explicit DocumentFacts(AppState& state);
    ~DocumentFacts() override;

    // document: the document object with its page data under "_page".
    void setDocument(const core::Json& document);

    // What is shown, for tests: (label, value) per row, and the chips.
    std::vector<std::pair<std::string, std::string>> rows() const;
    std::vector<std::string> tags() const;

  private:
    void rebuild();

    core::Json document_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL};
    Gtk::FlowBox tags_;
};

}  // namespace tavlo::ui
