#include "ui/open_document.h"

#include "core/uri.h"
#include "ui/app_state.h"

namespace tavlo::ui {

void openDocument(Gtk::Widget& /*from*/, AppState& state, const std::string& id) {
    // The document's page in the server's web interface. The id is one path
    // segment, so an id from an answer can never lead to another page.
    state.openWeb("/dokumente/" + core::pathSegment(id));
}

}  // namespace tavlo::ui
