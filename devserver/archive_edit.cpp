// The archive's changing routes: approve, correct, document types, fields,
// tags, payment, tax, employer, paper original, backups and restore tests.

#include <algorithm>
#include <regex>

#include "archive.h"
#include "crypto.h"
#include "demo_pdf.h"

namespace tavlo::devserver {
namespace {

// The regex pins the text to ten characters with digits in fixed places, so the substr and stoi
// calls below can neither run past the end nor fail to parse. The rest checks the calendar:
// 2024-02-29 passes because 2024 is a leap year, while 2023-02-29 and 1900-02-29 are refused.
bool validDate(const std::string& text) {
    static const std::regex shape(R"([0-9]{4}-[0-9]{2}-[0-9]{2})");
    if (!std::regex_match(text, shape))
        return false;
    const int y = std::stoi(text.substr(0, 4));
    const int m = std::stoi(text.substr(5, 2));
    const int d = std::stoi(text.substr(8, 2));
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month range was checked above, so m - 1 stays within the table. February gets its extra
    // day only here, which keeps the static table constant.
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Finds the first object in the list whose key equals the value, or null. The comparison is on
// JSON values, so the number 3 does not match the string "3". The pointer leads into the list
// itself and must not be used after the list has grown.
const Json* findBy(const Json& list, const char* key, const Json& value) {
    for (const auto& item : list) {
        if (item.is_object() && item.contains(key) && item[key] == value)
            return &item;
    }
    return nullptr;
}

// Works on its own copy. Replacing slashes and backslashes keeps a correspondent or number such as
// "12/7" from opening another folder level in the path.
std::string fileSafe(std::string text) {
    for (auto& c : text) {
        if (c == '/' || c == ' ' || c == '\\')
            c = '_';
    }
    return text;
}

// Where a filed document lies: year/folder/date_correspondent_number.ext
std::string filingPath(const Tenant& tenant, const Document& doc) {
    // For a PDF dated 2024-03-05 with folder Post, correspondent "Nord Bau" and number "12/7", the
    // result is 2024/Post/2024-03-05_Nord_Bau_12_7.pdf. Area and title play no part, so changing
    // only those does not move a document.
    const Json& d = doc.data;
    const std::string date = textOf(d, "doc_date", today());
    // A document without a type is looked up as JSON null, which equals no string code, so it
    // lands in the fallback folder instead of failing.
    const Json* type = findBy(tenant.types, "code", d.contains("type") ? d["type"] : Json());
    const std::string folder = type ? textOf(*type, "folder", "Sonstiges") : "Sonstiges";
    std::string name = date;
    if (!textOf(d, "correspondent").empty())
        name += "_" + textOf(d, "correspondent");
    name += "_" + textOf(d, "number", doc.id);
    const std::string ext = doc.contentType == "image/png" ? ".png" : ".pdf";
    // The year comes from the same date string that starts the name, so folder and name agree.
    // Only the name passes through fileSafe; the folder is used as the type defines it.
    return date.substr(0, 4) + "/" + folder + "/" + fileSafe(name) + ext;
}

// The filing details shared by approve and correct, checked against the
// tenant's choices; applies them to the document.
void applyDetails(Tenant& tenant, Document& doc, BodyReader& body, bool withTitle) {
    // Every field is read and the body is closed with done() before the document is touched. An
    // absent field stays an empty optional, which below means "leave as it is".
    const auto newCorrespondent = body.text("new_correspondent", false);
    const auto correspondentId = body.integer("correspondent_id", false, false);
    const auto type = body.text("type", false);
    const auto date = body.text("doc_date", false);
    const auto number = body.text("number", false);
    const auto area = body.text("area", false);
    const auto title = withTitle ? body.text("title", false) : std::nullopt;
    // The value is dropped here. approve takes it from the raw JSON itself because it needs it for
    // its answer.
    body.flag("learn", false);
    body.done();
    Json& d = doc.data;
    // A new correspondent wins over an id: when both are sent, the id is not even looked up.
    if (correspondentId && !newCorrespondent) {
        const Json* c = findBy(tenant.correspondents, "id", *correspondentId);
        if (!c)
            failValidation({"body", "correspondent_id"}, "Unknown correspondent", "value_error");
        // Both names are copied into the document and the id is not kept, so the document carries
        // its own text and does not follow later changes to the tenant's list.
        d["correspondent"] = (*c)["short_name"];
        d["correspondent_name"] = (*c)["name"];
    }
    if (type && !findBy(tenant.types, "code", *type)) {
        failValidation({"body", "type"}, "Unknown document type", "value_error");
    }
    if (date && !validDate(*date)) {
        failValidation({"body", "doc_date"}, "Input should be a valid date (YYYY-MM-DD)",
                       "date_from_datetime_parsing");
    }
    if (area &&
        std::find(tenant.areas.begin(), tenant.areas.end(), Json(*area)) == tenant.areas.end()) {
        failValidation({"body", "area"}, "Unknown area", "value_error");
    }
    if (newCorrespondent) {
        std::string shortName = *newCorrespondent;
        // Only leading spaces are cut. For a text of nothing but spaces the search returns npos,
        // the erase removes everything, and the check below refuses the empty name.
        shortName.erase(0, shortName.find_first_not_of(' '));
        if (shortName.empty()) {
            failValidation({"body", "new_correspondent"}, "Must not be empty", "value_error");
        }
        // An exact match on the short name reuses the existing entry, so sending the same new
        // correspondent twice adds it to the tenant once.
        const Json* existing = findBy(tenant.correspondents, "short_name", shortName);
        if (!existing) {
            // The new id is one above the highest in use: with ids 3 and 7, next goes to 4 and
            // then to 8. An empty list gives 1, and an entry without an id counts as 0.
            int next = 1;
            for (const auto& c : tenant.correspondents)
                next = std::max(next, c.value("id", 0) + 1);
            tenant.correspondents.push_back(
                {{"id", next}, {"short_name", shortName}, {"name", shortName}, {"city", ""}});
            // The pointer is taken after the push, since growing the list may move its elements.
            existing = &tenant.correspondents.back();
        }
        d["correspondent"] = (*existing)["short_name"];
        d["correspondent_name"] = (*existing)["name"];
    }
    if (type)
        d["type"] = *type;
    if (date)
        d["doc_date"] = *date;
    // An empty number clears the stored one to null, whereas an absent number leaves it alone.
    if (number)
        d["number"] = number->empty() ? Json() : Json(*number);
    if (area)
        d["area"] = *area;
    // An empty title is ignored, so this path can replace a title but not remove it.
    if (title && !title->empty()) {
        const std::string old = textOf(d, "title", "");
        for (auto& page : doc.pages) {
            // The first occurrence of the old title on each page is replaced, so that the page
            // text follows the new title. An empty old title would be found at position 0 of every
            // page and push the new one in front of the text, hence the npos.
            const size_t at = old.empty() ? std::string::npos : page.find(old);
            if (at != std::string::npos)
                page.replace(at, old.size(), *title);
        }
        d["title"] = *title;
        // A PDF is drawn from the page texts, so it has to be rendered again after they change.
        // Other files, such as PNG images, keep their bytes and their hash.
        if (doc.contentType == "application/pdf") {
            auto bytes = renderPdf(d.value("correspondent_name", Json("Dokument")).is_string()
                                       ? d["correspondent_name"].get<std::string>()
                                       : *title,
                                   doc.pages);
            // The hash is taken before the bytes are moved into the shared pointer; afterwards the
            // local string no longer holds them. A new buffer replaces the old one, so a download
            // already running keeps reading the bytes it started with.
            doc.sha256 = sha256Hex(bytes);
            doc.file = std::make_shared<const std::string>(std::move(bytes));
        }
    }
}

// Common frame of the routes that change one document. The model lock is taken first and held
// until fn returns, so session check, permission check, change and answer see one state. The
// references passed to fn are only good inside it. The first route parameter is the document id.
template <typename Fn>
void withEditable(App& app, Ctx& ctx, Fn fn) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    Document& doc = editableDocument(app, user, ctx.params[0]);
    fn(model, user, doc);
}

// Files a document from the review list: merge the sent details into the stored ones, check that a
// type is known, then set status and path. From then on the document is changed through correct,
// since a second approve ends in the 409 below.
void approve(App& app, Ctx& ctx) {
    withEditable(app, ctx, [&](Model& model, User&, Document& doc) {
        if (!doc.inReview())
            fail(409, "This document is already filed.");
        Tenant& tenant = *model.findTenant(doc.tenant);
        BodyReader body(ctx);
        // Only a JSON true counts; a missing key or another value gives false. The flag has no
        // effect on the filing and is only returned as "learned".
        const bool learn = body.json().contains("learn") && body.json()["learn"] == true;
        // applyDetails writes straight into the document, so a copy is kept to put the data back
        // if the type turns out to be missing.
        const Json before = doc.data;
        applyDetails(tenant, doc, body, false);
        // Checked after the merge because the type may come from the request or already be stored
        // on the document.
        if (!doc.data["type"].is_string()) {
            doc.data = before;
            failValidation({"body", "type"}, "A document type is needed to file", "missing");
        }
        // The date is settled before the path is built, so that the stored doc_date and the year
        // in the path come from the same value.
        if (!doc.data["doc_date"].is_string())
            doc.data["doc_date"] = today();
        doc.data["status"] = "filed";
        // Checks and suggestions belong to the review stage and are dropped once the document is
        // filed.
        doc.data.erase("checks");
        doc.data.erase("suggestions");
        // Must follow applyDetails and the default date, because the path is built from the stored
        // type, date, correspondent and number.
        doc.data["path"] = filingPath(tenant, doc);
        doc.data["filed_at"] = isoNow();
        doc.mtime = std::to_string(epochNow());
        model.syncDocument(doc, {});
        Json answer;
        answer["id"] = doc.id;
        answer["status"] = "filed";
        answer["path"] = doc.data["path"];
        answer["learned"] = learn;
        answer["message"] = "Filed as " + doc.data["path"].get<std::string>() + ".";
        sendJson(ctx, 200, answer);
    });
}

// Changes a document that is already filed and files it again under a path built from the new
// details. Unlike approve it also accepts a title, which may redraw the PDF.
void correct(App& app, Ctx& ctx) {
    withEditable(app, ctx, [&](Model& model, User&, Document& doc) {
        if (doc.inReview())
            fail(409, "Only filed documents can be corrected.");
        // Any non-null "gobd" entry locks the details. The check comes before the body is read, so
        // a locked document gets this answer whatever was sent.
        if (doc.pageData.contains("gobd") && !doc.pageData["gobd"].is_null()) {
            fail(409, "This document is locked for audit-proof archiving and cannot be corrected.");
        }
        Tenant& tenant = *model.findTenant(doc.tenant);
        BodyReader body(ctx);
        bool changes = false;
        // This looks at which keys are present, not at whether their values differ. Sending the
        // stored values again therefore counts as a change: it renews mtime and answers "Details
        // saved."
        for (const char* key : {"new_correspondent", "correspondent_id", "type", "doc_date",
                                "number", "area", "title"}) {
            changes |= body.has(key);
        }
        // Both old paths are taken before applyDetails. Later the document already carries its new
        // details, and neither the sync call nor the "moved" comparison could tell where it was.
        const std::string oldSync = doc.syncPath();
        const std::string oldPath = textOf(doc.data, "path", "");
        applyDetails(tenant, doc, body, true);
        if (!changes)
            fail(400, "Nothing to change.");
        doc.data["path"] = filingPath(tenant, doc);
        doc.mtime = std::to_string(epochNow());
        model.syncDocument(doc, oldSync);
        Json answer;
        answer["id"] = doc.id;
        answer["path"] = doc.data["path"];
        // A new number changes the file name and gives true; a change of only the area gives
        // false, since the area is not part of the path.
        answer["moved"] = oldPath != doc.data["path"].get<std::string>();
        answer["message"] = answer["moved"] == true ? "Details saved; filed again as " +
                                                          doc.data["path"].get<std::string>() + "."
                                                    : "Details saved.";
        answer["document"] = documentJson(doc);
        sendJson(ctx, 200, answer);
    });
}

// A document type is added to all tenants at once, so this needs an administrator rather than a
// role in one tenant, and it takes lock and session itself instead of going through withEditable.
void createDocType(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    if (!user.admin)
        fail(403, "Only administrators can create document types.");
    BodyReader body(ctx);
    std::string code = body.text("code", true).value_or("");
    const std::string folder = body.text("folder", true).value_or("");
    const std::string description = body.text("description", true).value_or("");
    const std::string retention = body.text("retention", false).value_or("");
    const std::string keywords = body.text("keywords", false).value_or("");
    body.flag("create", false);
    body.done();
    // Upper-casing comes before the shape check, so "abc" is accepted as "ABC" while "AB1" and
    // "ABCD" fail. The cast to unsigned char is needed because toupper is undefined for negative
    // char values.
    for (auto& c : code)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    static const std::regex shape("[A-Z]{3}");
    if (!std::regex_match(code, shape)) {
        failValidation({"body", "code"}, "The code must be three letters A to Z", "value_error");
    }
    if (folder.empty())
        failValidation({"body", "folder"}, "Must not be empty", "value_error");
    if (description.empty()) {
        failValidation({"body", "description"}, "Must not be empty", "value_error");
    }
    // All tenants are checked before any of them is changed, so a code that exists in one tenant
    // leaves every list as it was.
    for (const auto& tenant : model.tenants) {
        if (findBy(tenant.types, "code", code))
            fail(409, "The document type " + code + " exists.");
    }
    Json type = {{"code", code},
                 {"folder", folder},
                 {"description", description},
                 {"retention", retention},
                 {"keywords", keywords}};
    for (auto& tenant : model.tenants)
        tenant.types.push_back(type);
    // Set after the copies were pushed, so the mark appears in the answer but not in the stored
    // types.
    type["created"] = true;
    sendJson(ctx, 200, type);
}

// Merges the sent fields into the stored ones: a name that is not sent keeps its value, and an
// empty string deletes the field.
void setFields(App& app, Ctx& ctx) {
    withEditable(app, ctx, [&](Model& model, User&, Document& doc) {
        const Tenant& tenant = *model.findTenant(doc.tenant);
        BodyReader body(ctx);
        const Json* fields = body.object("fields", true);
        const auto language = body.text("language", false);
        body.done();
        // First pass, checks only. One bad name or value refuses the whole request before anything
        // has been stored, and the second pass can rely on every value being a string.
        for (const auto& [name, value] : fields->items()) {
            if (!value.is_string()) {
                failValidation({"body", "fields", name}, "Input should be a valid string",
                               "string_type");
            }
            if (std::find(tenant.fieldNames.begin(), tenant.fieldNames.end(), Json(name)) ==
                tenant.fieldNames.end()) {
                failValidation({"body", "fields", name}, "Unknown field", "value_error");
            }
        }
        if (language && !findBy(tenant.languages, "key", *language)) {
            failValidation({"body", "language"}, "Unknown language", "value_error");
        }
        // Indexing creates a null entry when the document has no fields yet; the next step turns
        // that into an empty object, so that erase and contains work by key.
        Json& stored = doc.data["fields"];
        if (!stored.is_object())
            stored = Json::object();
        int changed = 0;
        for (const auto& [name, value] : fields->items()) {
            if (value.get<std::string>().empty()) {
                // Erasing by key returns 0 or 1, so deleting a field that was not there does not
                // count. With a=1 and b=2 stored, sending a empty, b=2 and c=3 reports 2 changes:
                // a removed, c added, b unchanged.
                changed += static_cast<int>(stored.erase(name));
            } else if (!stored.contains(name) || stored[name] != value) {
                stored[name] = value;
                ++changed;
            }
        }
        if (language)
            doc.data["language"] = *language;
        Json answer;
        answer["id"] = doc.id;
        answer["fields"] = stored;
        answer["language"] = doc.data.value("language", Json());
        answer["message"] = std::to_string(changed) + " field(s) saved.";
        sendJson(ctx, 200, answer);
    });
}

// The sent text replaces the whole tag list of the document; nothing is merged with the old tags.
// "#tax, car,,tax" becomes tax and car: the empty piece and the repetition drop out.
void setTags(App& app, Ctx& ctx) {
    withEditable(app, ctx, [&](Model& model, User&, Document& doc) {
        BodyReader body(ctx);
        const std::string text = body.text("tags", true).value_or("");
        body.done();
        Json tags = Json::array();
        size_t pos = 0;
        // The comparison includes the end position, so an empty text runs through once, yields one
        // empty piece and ends with an empty list. After the last piece pos is size + 1, which
        // stops the loop.
        while (pos <= text.size()) {
            size_t end = text.find(',', pos);
            if (end == std::string::npos)
                end = text.size();
            std::string tag = text.substr(pos, end - pos);
            // For a piece of only blanks the search returns npos and everything is erased; the
            // second search then also returns npos, and npos + 1 wraps to 0, which is valid on an
            // empty string.
            tag.erase(0, tag.find_first_not_of(" \t"));
            tag.erase(tag.find_last_not_of(" \t") + 1);
            // One leading # is removed, so "##a" is stored as "#a" and a lone "#" becomes empty
            // and is skipped. Order matters: after trimming, " #a" is recognised too.
            if (!tag.empty() && tag[0] == '#')
                tag.erase(0, 1);
            if (!tag.empty() && std::find(tags.begin(), tags.end(), Json(tag)) == tags.end()) {
                tags.push_back(tag);
            }
            pos = end + 1;
        }
        doc.data["tags"] = tags;
        Tenant& tenant = *model.findTenant(doc.tenant);
        // The tenant's list of known tags only grows here. A tag taken off this document stays
        // available as a choice.
        for (const auto& tag : tags) {
            if (std::find(tenant.knownTags.begin(), tenant.knownTags.end(), tag) ==
                tenant.knownTags.end()) {
                tenant.knownTags.push_back(tag);
            }
        }
        Json answer;
        answer["id"] = doc.id;
        answer["tags"] = tags;
        answer["message"] = tags.empty() ? "Tags removed." : "Tags saved.";
        sendJson(ctx, 200, answer);
    });
}

void markPaid(App& app, Ctx& ctx) {
    withEditable(app, ctx, [&](Model&, User&, Document& doc) {
        BodyReader body(ctx);
        const std::string note = body.text("note", true).value_or("");
        const auto date = body.text("date", false);
        body.done();
        if (date && !validDate(*date)) {
            failValidation({"body", "date"}, "Input should be a valid date (YYYY-MM-DD)",
                           "date_from_datetime_parsing");
        }
        // Only a payment that is still due can be closed. A document already paid, or one without
        // a payment status, gets the 409 and keeps its earlier date and note.
        const std::string status = textOf(doc.data, "payment_status", "");
        if (status != "open" && status != "overdue" && status != "partial") {
            fail(409, "This document has no open payment.");
        }
        doc.data["payment_status"] = "paid";
        doc.data["paid_on"] = date.value_or(today());
        doc.data["payment_note"] = note;
        // The full amount is recorded as paid, also when the status was "partial" before.
        if (doc.data.contains("amount"))
            doc.data["paid_amount"] = doc.data["amount"];
        Json answer;
        answer["id"] = doc.id;
        answer["payment_status"] = "paid";
        answer["paid_on"] = doc.data["paid_on"];
        answer["message"] = "Marked as paid.";
        sendJson(ctx, 200, answer);
    });
}

// The tax mark goes into pageData, not data. It therefore shows in the page data built by pageJson
// and not in the document object of documentJson.
void setTax(App& app, Ctx& ctx) {
    withEditable(app, ctx, [&](Model& model, User&, Document& doc) {
        const Tenant& tenant = *model.findTenant(doc.tenant);
        BodyReader body(ctx);
        const bool relevant = body.flag("relevant", true).value_or(false);
        const std::string category = body.text("category", false).value_or("");
        const std::string year = body.text("year", false).value_or("");
        body.done();
        if (!category.empty() && !findBy(tenant.taxCategories, "key", category)) {
            failValidation({"body", "category"}, "Unknown tax category", "value_error");
        }
        // Limits the year to 1900 to 2199 and to four digits, so the stoi below cannot fail.
        static const std::regex yearShape("(19|20|21)[0-9]{2}");
        if (!year.empty() && !std::regex_match(year, yearShape)) {
            failValidation({"body", "year"}, "The year must have four digits", "value_error");
        }
        Json tax;
        tax["relevant"] = relevant;
        // Category and year are kept only with a relevant document. Sending relevant false with a
        // known category and 2023 stores false, null and null, though both values are still
        // checked first.
        tax["category"] = relevant && !category.empty() ? Json(category) : Json();
        tax["year"] = relevant && !year.empty() ? Json(std::stoi(year)) : Json();
        doc.pageData["tax"] = tax;
        Json answer;
        answer["id"] = doc.id;
        answer["tax"] = tax;
        answer["message"] = relevant ? "Marked as tax relevant." : "No longer tax relevant.";
        sendJson(ctx, 200, answer);
    });
}

void setEmployer(App& app, Ctx& ctx) {
    withEditable(app, ctx, [&](Model& model, User&, Document& doc) {
        const Tenant& tenant = *model.findTenant(doc.tenant);
        BodyReader body(ctx);
        // The key itself must be present, since leaving it out is different from sending no
        // employer: without an id, current stays null and the assignment is cleared.
        if (!body.has("employer_id")) {
            failValidation({"body", "employer_id"}, "Field required", "missing");
        }
        const auto id = body.integer("employer_id", true, true);
        body.done();
        Json current;
        if (id) {
            const Json* employer = findBy(tenant.employers, "id", *id);
            if (!employer)
                failValidation({"body", "employer_id"}, "Unknown employer", "value_error");
            // The whole employer entry is copied, so the document keeps it as it was at the time
            // of the assignment.
            current = *employer;
        }
        doc.pageData["employer"] = {{"current", current}};
        Json answer;
        answer["id"] = doc.id;
        answer["employer"] = doc.pageData["employer"];
        answer["message"] = "Employer saved.";
        sendJson(ctx, 200, answer);
    });
}

// Records where the paper original lies. The label is given once and stays with the document;
// later calls change only the location.
void assignPaper(App& app, Ctx& ctx) {
    withEditable(app, ctx, [&](Model& model, User&, Document& doc) {
        Tenant& tenant = *model.findTenant(doc.tenant);
        BodyReader body(ctx);
        std::string location = body.text("location", true).value_or("");
        body.done();
        location.erase(0, location.find_first_not_of(' '));
        location.erase(location.find_last_not_of(' ') + 1);
        // Starts from the stored original so that an existing label survives; without one, the
        // object begins empty.
        Json original = doc.pageData.contains("paper")
                            ? doc.pageData["paper"].value("original", Json())
                            : Json();
        if (!original.is_object())
            original = Json::object();
        if (!original.contains("label") || !original["label"].is_string()) {
            char label[16];
            // The tenant's counter advances only when a label is really given out. A counter of 7
            // gives A-0007; beyond 9999 the number simply gets longer, as in A-12345.
            snprintf(label, sizeof label, "A-%04d", tenant.nextPaperLabel++);
            original["label"] = label;
        }
        // An empty location is stored as null. The original keeps its label and only its place
        // becomes unknown.
        original["location"] = location.empty() ? Json() : Json(location);
        doc.pageData["paper"] = {{"original", original}};
        if (!location.empty() &&
            std::find(tenant.paperLocations.begin(), tenant.paperLocations.end(), Json(location)) ==
                tenant.paperLocations.end()) {
            tenant.paperLocations.push_back(location);
        }
        Json answer;
        answer["id"] = doc.id;
        answer["original"] = original;
        answer["message"] = "Paper original " + original["label"].get<std::string>() + " saved.";
        sendJson(ctx, 200, answer);
    });
}

// Counterpart of withEditable for routes on a whole tenant. Visibility is checked before the owner
// role, and fn runs under the model lock, so it must not take that lock again.
template <typename Fn>
void withOwnedTenant(App& app, Ctx& ctx, Fn fn) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    Tenant& tenant = visibleTenant(app, user, ctx.params[0]);
    requireRole(user, tenant.code, Role::Owner);
    fn(tenant);
}

// Only sets flags on the tenant and answers 202; no backup runs in this call. The pending flag is
// what tenantStatus reports.
void requestBackup(App& app, Ctx& ctx) {
    withOwnedTenant(app, ctx, [&](Tenant& tenant) {
        BodyReader body(ctx);
        const bool archive = body.flag("archive", false).value_or(false);
        body.done();
        // A missing "target" is treated like false, so a tenant without backup settings is refused
        // as well.
        if (tenant.backup.value("target", false) != true) {
            fail(409, "Tenant " + tenant.code + " has no backup target.");
        }
        tenant.backup["pending"] = true;
        // Overwritten by each request, so the latest one decides whether the archive is included.
        tenant.backup["pending_archive"] = archive;
        tenant.backup["requested"] = isoNow();
        Json answer;
        answer["tenant"] = tenant.code;
        answer["pending"] = true;
        answer["archive"] = archive;
        answer["message"] = archive ? "Full archive backup requested." : "Backup requested.";
        sendJson(ctx, 202, answer);
    });
}

void requestRestoreTest(App& app, Ctx& ctx) {
    withOwnedTenant(app, ctx, [&](Tenant& tenant) {
        BodyReader body(ctx);
        body.done();
        if (tenant.backup.value("restore_enabled", false) != true) {
            fail(409, "Restore tests are not set up for tenant " + tenant.code + ".");
        }
        // Kept under its own key in the same backup object, so a pending restore test and a
        // pending backup do not disturb each other.
        tenant.backup["restore_pending"] = true;
        Json answer;
        answer["tenant"] = tenant.code;
        answer["pending"] = true;
        answer["message"] = "Restore test requested.";
        sendJson(ctx, 202, answer);
    });
}

}  // namespace

// New documents for the test hooks and uploads: realistic letters from one of
// the tenant's correspondents.
Document& addGeneratedDocument(Model& model, Tenant& tenant, bool review, bool overdue, int serial,
                               int pages) {
    Document doc;
    doc.id = std::to_string(model.nextDocumentId++);
    doc.tenant = tenant.code;
    // The serial number walks round the list of correspondents: serial 7 with 5 entries picks
    // index 2. A tenant without any gets a fixed sender, which also avoids a modulo by zero.
    const Json corr =
        tenant.correspondents.empty()
            ? Json{{"short_name", "absender"}, {"name", "Unbekannter Absender"}}
            : tenant.correspondents[static_cast<size_t>(serial) % tenant.correspondents.size()];
    const std::string name = corr.value("name", "Absender");
    const std::string number = "T-" + doc.id;
    // A review document is dated yesterday, a filed one 30 + serial days back. With serial 3 that
    // is 33 days ago, and the due date below is 10 days ago, so it has already passed.
    const std::string date =
        isoDate(epochNow() - 86400LL * (review ? 1 : 30 + serial)).substr(0, 10);
    const std::string due = isoDate(epochNow() - 86400LL * (7 + serial)).substr(0, 10);
    const std::string amount = std::to_string(100 + serial * 7) + ".50";
    Json d;
    d["id"] = doc.id;
    d["tenant"] = tenant.code;
    d["status"] = review ? "review" : "filed";
    d["correspondent"] = corr.value("short_name", "");
    d["correspondent_name"] = name;
    d["type"] = "REC";
    d["doc_date"] = date;
    d["number"] = number;
    d["title"] = "Rechnung " + number;
    d["area"] = tenant.areas.empty() ? Json() : tenant.areas[0];
    // Without this flag the document gets no payment status, and so it is neither listed as an
    // open invoice nor accepted by markPaid.
    if (overdue) {
        d["payment_status"] = "overdue";
        d["due"] = due;
    }
    d["amount"] = amount;
    d["currency"] = "EUR";
    d["original_filename"] = "eingang_" + doc.id + ".pdf";
    d["language"] = "deu";
    d["fields"] = {{"invoice_number", number}, {"amount_gross", amount}};
    d["tags"] = Json::array();
    if (review)
        d["checks"] = Json::array();
    d["path"] = nullptr;
    doc.data = d;
    doc.pages = {name + "\n\nRechnung Nr. " + number + "\nRechnungsbetrag: " + amount +
                     " EUR\nZahlbar bis " + due + ".",
                 "Anlage zu Rechnung " + number + "\nPositionen siehe Seite 1."};
    // Keeps one or both of the texts above: pages = 1 leaves only the invoice, 2 or more keeps the
    // enclosure, and 0 or less still gives one page.
    doc.pages.resize(static_cast<std::size_t>(std::clamp(pages, 1, 2)));
    // Longer documents get enclosures full of lines, so they cost what a real
    // letter costs to draw.
    for (int page = 3; page <= pages; ++page) {
        // Enclosures are numbered from the second page on, so page 3 is enclosure 2.
        std::string text = "Anlage " + std::to_string(page - 1) + " zu Rechnung " + number + "\n";
        for (int line = 1; line <= 40; ++line) {
            text += "\nPosition " + std::to_string((page - 3) * 40 + line) +
                    "  Leistung laut Vertrag, " + std::to_string(line * 3 + page) + ",00 EUR";
        }
        doc.pages.push_back(text);
    }
    auto bytes = renderPdf(name, doc.pages);
    doc.contentType = "application/pdf";
    doc.sha256 = sha256Hex(bytes);
    doc.file = std::make_shared<const std::string>(std::move(bytes));
    doc.mtime = std::to_string(epochNow());
    // Comes after the data and content type are set, because filingPath reads both. A review
    // document keeps its null path until approve files it.
    if (!review)
        doc.data["path"] = filingPath(tenant, doc);
    model.documents.push_back(std::move(doc));
    // doc has been moved from by now, so the sync and the returned reference use the element
    // stored in the model.
    model.syncDocument(model.documents.back(), {});
    return model.documents.back();
}

// Connects the handlers to their routes. The bracketed group becomes params[0], a document id or a
// tenant code. The lambdas hold app by reference, so app must outlive its routes.
void registerArchiveEdit(App& app) {
    app.route("POST", "/api/v1/review/([^/]+)", [&app](Ctx& c) { approve(app, c); });
    app.route("PUT", "/api/v1/documents/([^/]+)/details", [&app](Ctx& c) { correct(app, c); });
    app.route("POST", "/api/v1/doctypes", [&app](Ctx& c) { createDocType(app, c); });
    app.route("PUT", "/api/v1/documents/([^/]+)/fields", [&app](Ctx& c) { setFields(app, c); });
    app.route("PUT", "/api/v1/documents/([^/]+)/tags", [&app](Ctx& c) { setTags(app, c); });
    app.route("POST", "/api/v1/documents/([^/]+)/paid", [&app](Ctx& c) { markPaid(app, c); });
    app.route("POST", "/api/v1/documents/([^/]+)/tax", [&app](Ctx& c) { setTax(app, c); });
    app.route("PUT", "/api/v1/documents/([^/]+)/employer", [&app](Ctx& c) { setEmployer(app, c); });
    app.route("PUT", "/api/v1/documents/([^/]+)/paper", [&app](Ctx& c) { assignPaper(app, c); });
    app.route("POST", "/api/v1/tenants/([^/]+)/backup", [&app](Ctx& c) { requestBackup(app, c); });
    app.route("POST", "/api/v1/tenants/([^/]+)/restore-test",
              [&app](Ctx& c) { requestRestoreTest(app, c); });
}

}  // namespace tavlo::devserver
