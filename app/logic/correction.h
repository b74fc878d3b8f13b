#pragma once

// What the correction of a filed document's details decides, without any
// widget: which of the form's values go to the server (only those the user
// changed; an emptied field leaves the stored value alone), the confirmation
// of a saved correction, and the check and result of a new document type.

#include <optional>
#include <string>

#include "core/api.h"
#include "logic/review_form.h"

namespace tavlo::logic {

// The correction form's values at the moment of sending.
struct CorrectionInput {
    std::optional<long long> correspondent;  // the selected correspondent's id
    std::string newCorrespondent;            // trimmed; wins over the selection
    std::optional<std::string> type;         // the selected type code
    std::optional<std::string> date;         // the date field, parsed (YYYY-MM-DD)
    std::string number;                      // as typed
    std::string title;                       // as typed
    std::optional<std::string> area;         // the selected area
};

// The members to send for the document, in order: "new_correspondent" or
// "correspondent_id", "type", "doc_date", "number", "title", "area", each
// only when it differs from what the document holds. Empty when nothing
// changed. choices: the tenant's choices, whose "correspondents" tell the
// stored correspondent's id.
core::Json correctionChanges(const core::Json& document, const core::Json& choices,
                             const CorrectionInput& input);
core::Json correctionChanges(const core::Json& document, const TenantChoices& choices,
                             const CorrectionInput& input);

// The confirmation of a saved correction: the answer's "message", or
// "correct.saved".
std::string correctionMessage(const core::Json& answer);

// A document type to create, as the server takes it.
struct NewDocType {
    std::string code;         // three letters A to Z, upper case
    std::string folder;       // trimmed, not empty
    std::string description;  // the type's content, trimmed, not empty
    std::string retention;    // trimmed, may be empty
    bool operator==(const NewDocType&) const = default;
};

// Throws Invalid ("correct.type_incomplete") unless the code is three letters
// (after trimming and upper-casing) and folder and content are given.
NewDocType newDocType(const std::string& code, const std::string& folder,
                      const std::string& content, const std::string& retention);

// The created type as the form adds it to its type list: "code" (the
// server's, else the entered one), "folder" and "description".
core::Json createdType(const core::Json& answer, const NewDocType& entered);
// The same as the type selector lists it.
TypeChoice typeChoice(const core::Json& created);

}  // namespace tavlo::logic
