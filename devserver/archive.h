#pragma once
// Helpers shared by the archive routes.

#include <string>

#include "app.h"

namespace tavlo::devserver {

// The signed-in user's document, 404 when it does not exist or lies in a
// tenant the user cannot see. The model must be locked.
Document& visibleDocument(App& app, const User& user, const std::string& id);
// As above, and 403 unless the user may change it (editor or owner).
Document& editableDocument(App& app, const User& user, const std::string& id);
// The document object as answered (the stored one plus file facts).
Json documentJson(const Document& doc);
// Page data of the document page for this user.
Json pageJson(Model& model, const User& user, const Document& doc);
std::string today();
// A new invoice from one of the tenant's correspondents (test hooks): on the
// review list, or filed and overdue; its PDF has `pages` pages (the invoice,
// then enclosures). The model must be locked.
Document& addGeneratedDocument(Model& model, Tenant& tenant, bool review, bool overdue, int serial,
                               int pages = 2);

}  // namespace tavlo::devserver
