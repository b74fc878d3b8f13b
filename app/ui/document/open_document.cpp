#include "ui/document/open_document.h"

#include <memory>

#include "core/uri.h"
#include "ui/state/app_state.h"
#include "ui/document/document.h"
#include "ui/foundation/navigation.h"

namespace tavlo::ui {

void openDocument(Gtk::Widget& from, AppState& state, const std::string& id) {
    // The document page, on top of the screen the row belongs to.
    if (Navigator* navigator = Navigator::of(from)) {
        navigator->push(std::make_unique<DocumentPage>(state, id));
        return;
    }
    // A view outside any navigator has nowhere to push it: the document's
    // page in the web interface instead. The id is one path segment, so an
    // id from an answer can never lead to another page.
    state.openWeb("/dokumente/" + core::pathSegment(id));
}

}  // namespace tavlo::ui
