// The archive operations of TavloApi: one request each, built on get, post,
// put and send. Ids and tenant codes from earlier answers go into the path as
// one encoded segment each.

#include <glib.h>

#include <nlohmann/json.hpp>

#include "core/api.h"
#include "core/api_internal.h"

namespace tavlo::core {
namespace {

// `rest` is appended unencoded, so it must be finished path text with its own leading slash. Only
// the id is encoded.
std::string documentPath(const std::string& id, const char* rest = "") {
    return "/api/v1/documents/" + pathSegment(id) + rest;
}

std::string tenantPath(const std::string& tenant, const char* rest) {
    return "/api/v1/tenants/" + pathSegment(tenant) + rest;
}

// Lets a callback for a list stand where get() wants one for JSON. decode has run by then, so an
// error status is raised before the shape is looked at.
Callback<Json> itemsOf(Callback<std::vector<Json>> done) {
    return detail::then<Json, std::vector<Json>>(
        std::move(done), [](Json& value) { return TavloApi::items(value); });
}

// An operation whose result is an object fails with AnswerTypeError for any
// other answer (a page of HTML, a JSON text or list, a cut-off JSON text),
// instead of handing a screen something it reads as empty.
Callback<Json> objectOf(Callback<Json> done) {
    return detail::then<Json, Json>(std::move(done), [](Json& value) {
        // Called for its exception; the returned reference is not needed.
        detail::requireObject(value, "the answer");
        // `value` is a reference, so a plain return would copy the whole document.
        return std::move(value);
    });
}

// Drops the result but not the errors: decode still raises for a failed status. With a good status
// the shape of the body does not matter.
Callback<Json> dropped(Callback<void> done) {
    return detail::then<Json, void>(std::move(done), [](Json&) {});
}

// Multipart head lines may not break out of their quotes or their line.
std::string partFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        // A double quote becomes a single one and line breaks vanish, so a"b.pdf is sent as
        // a'b.pdf. Other bytes, UTF-8 letters included, stay as they are.
        if (c == '"') {
            out += '\'';
        } else if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

}  // namespace

// The answer passes decode and then objectOf before `done` gets it, so a delivered value is an
// object from an answer with a status below 300.
void TavloApi::overview(Scope& scope, Callback<Json> done) {
    get(scope, "/api/v1/overview", objectOf(std::move(done)));
}

void TavloApi::deadlines(Scope& scope, Callback<std::vector<Json>> done) {
    get(scope, "/api/v1/deadlines", {{"days", 60}}, itemsOf(std::move(done)));
}

void TavloApi::openInvoices(Scope& scope, Callback<std::vector<Json>> done) {
    get(scope, "/api/v1/invoices/open", itemsOf(std::move(done)));
}

void TavloApi::review(Scope& scope, Callback<std::vector<Json>> done) {
    get(scope, "/api/v1/review", itemsOf(std::move(done)));
}

// Approving posts to the entry below review, while correct() puts to the document's own details.
// Both send `changes` as given, without checking its shape.
void TavloApi::approve(Scope& scope, const std::string& id, const Json& changes,
                       Callback<Json> done) {
    post(scope, "/api/v1/review/" + pathSegment(id), changes, objectOf(std::move(done)));
}

void TavloApi::correct(Scope& scope, const std::string& id, const Json& changes,
                       Callback<Json> done) {
    put(scope, documentPath(id, "/details"), changes, objectOf(std::move(done)));
}

void TavloApi::choices(Scope& scope, const std::string& tenant, Callback<Json> done) {
    get(scope, tenantPath(tenant, "/choices"), objectOf(std::move(done)));
}

void TavloApi::createDocType(Scope& scope, const std::string& code, const std::string& description,
                             const std::string& folder, const std::string& retention,
                             Callback<Json> done) {
    Json body = Json::object();
    body["code"] = code;
    body["folder"] = folder;
    body["description"] = description;
    body["retention"] = retention;
    // This and the next value are the same for all callers; the others come from the arguments.
    // Json keeps insertion order, so the keys go out in the order set here.
    body["keywords"] = "";
    body["create"] = true;
    post(scope, "/api/v1/doctypes", body, objectOf(std::move(done)));
}

void TavloApi::document(Scope& scope, const std::string& id, Callback<Json> done) {
    get(scope, documentPath(id), objectOf(std::move(done)));
}

void TavloApi::page(Scope& scope, const std::string& id, Callback<Json> done) {
    get(scope, documentPath(id, "/page"), objectOf(std::move(done)));
}

// Goes to send() directly because get() would decode the answer, and a file's bytes need be
// neither UTF-8 nor JSON.
void TavloApi::file(Scope& scope, const std::string& id, Callback<std::string> done) {
    SendRequest request{"GET", documentPath(id, "/file"), nullptr, std::nullopt, {}, {}};
    // Must be set before send(), which copies the limit into the request. The default of 32 MiB is
    // meant for JSON answers.
    request.maxAnswer = k_max_file_answer;
    send(scope, request, detail::then<Answer, std::string>(std::move(done), [](Answer& answer) {
             // decode throws for all statuses from 300 up, so the return below is reached only
             // with the file's own bytes.
             if (answer.status >= 300)
                 decode(answer);  // throws the ApiException
             // Moved, as a copy would briefly hold up to 512 MiB twice.
             return std::move(answer.body);
         }));
}

void TavloApi::search(Scope& scope, const std::string& text, long long offset,
                      Callback<Json> done) {
    // Trimmed first, so a text of spaces alone counts as no search text and is passed as a default
    // QueryValue instead of an empty string.
    std::string q(detail::trimSpace(text));
    Query query{{"q", q.empty() ? QueryValue() : QueryValue(std::move(q))},
                {"limit", 50},
                {"offset", offset}};
    get(scope, "/api/v1/search", query, objectOf(std::move(done)));
}

// The boundary must not occur in the files' bytes, because the receiver cuts the body wherever it
// finds it. Without files the result is the closing line alone: for the boundary "x" that is
// "--x--" and a line end.
std::string TavloApi::multipartBody(const std::string& boundary,
                                    const std::vector<UploadFile>& files) {
    std::string body;
    for (const auto& file : files) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"files\"; filename=\"" +
                partFileName(file.name) + "\"\r\n";
        // The second line end makes the blank line that separates a part's head from its content.
        // All files get the same general type; names and contents are not examined for a better
        // one.
        body += "Content-Type: application/octet-stream\r\n\r\n";
        body += file.bytes;
        // In multipart this line end belongs to the boundary that follows, so the receiver does
        // not count it as part of the file.
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

void TavloApi::upload(Scope& scope, const std::string& tenant, const std::vector<UploadFile>& files,
                      Callback<std::vector<Json>> done) {
    // Built once and used twice: the body and the content type must name the same boundary, or the
    // receiver finds no parts. The clock value is in microseconds.
    const std::string boundary = "tavlo-" + std::to_string(g_get_real_time());
    SendRequest request{"POST",
                        tenantPath(tenant, "/inbox"),
                        nullptr,
                        multipartBody(boundary, files),
                        "multipart/form-data; boundary=" + boundary,
                        {}};
    // The answer is a bare JSON array, hence list() and not itemsOf(). The files were copied into
    // the request body, so the caller's vector may go once this returns.
    send(scope, request,
         detail::then<Answer, std::vector<Json>>(
             std::move(done), [](Answer& answer) { return list(decode(answer)); }));
}

void TavloApi::serverStatus(Scope& scope, Callback<Json> done) {
    get(scope, "/api/v1/server/status", objectOf(std::move(done)));
}

void TavloApi::requestBackup(Scope& scope, const std::string& tenant, bool archive,
                             Callback<void> done) {
    // A braced list of pairs that start with a string becomes a JSON object, here {"archive":
    // true} or {"archive": false}.
    const Json body = {{"archive", archive}};
    post(scope, tenantPath(tenant, "/backup"), body, dropped(std::move(done)));
}

void TavloApi::requestRestoreTest(Scope& scope, const std::string& tenant, Callback<void> done) {
    post(scope, tenantPath(tenant, "/restore-test"), dropped(std::move(done)));
}

void TavloApi::createSyncClient(Scope& scope, const std::string& name, Callback<std::string> done) {
    const Json body = {{"name", name}};
    post(scope, "/api/v1/me/sync-clients", body,
         detail::then<Json, std::string>(std::move(done), [](Json& value) {
             // requireText alone would also refuse a non-object, but would report a missing
             // "token"; this check names the real problem.
             detail::requireObject(value, "the sync key answer");
             return detail::requireText(value, "token");
         }));
}

// An absent language leaves its key out of the body altogether; it is not sent as null.
void TavloApi::setFields(Scope& scope, const std::string& id, const Json& fields,
                         const std::optional<std::string>& language, Callback<Json> done) {
    Json body = Json::object();
    body["fields"] = fields;
    if (language)
        body["language"] = *language;
    put(scope, documentPath(id, "/fields"), body, objectOf(std::move(done)));
}

// The tags go out as one text, exactly as given; nothing here splits or trims them.
void TavloApi::setTags(Scope& scope, const std::string& id, const std::string& tags,
                       Callback<Json> done) {
    const Json body = {{"tags", tags}};
    put(scope, documentPath(id, "/tags"), body, objectOf(std::move(done)));
}

// The note is always sent, even when empty, whereas the date appears only when the caller gives
// one.
void TavloApi::markPaid(Scope& scope, const std::string& id, const std::optional<std::string>& date,
                        const std::string& note, Callback<Json> done) {
    Json body = Json::object();
    body["note"] = note;
    if (date)
        body["date"] = *date;
    post(scope, documentPath(id, "/paid"), body, objectOf(std::move(done)));
}

void TavloApi::setTax(Scope& scope, const std::string& id, const std::string& category,
                      bool relevant, std::optional<int> year, Callback<Json> done) {
    Json body = Json::object();
    body["relevant"] = relevant;
    body["category"] = category;
    // The year travels as text and its key is always present: 2024 is sent as "2024", an absent
    // year as "". Zero is a year like others here, since the test is on presence.
    body["year"] = year ? std::to_string(*year) : std::string();
    post(scope, documentPath(id, "/tax"), body, objectOf(std::move(done)));
}

void TavloApi::setEmployer(Scope& scope, const std::string& id, std::optional<long long> employerId,
                           Callback<void> done) {
    Json body = Json::object();
    // The key is sent in both cases, because null is what removes the employer; leaving it out
    // would not say so. An id of 12 gives {"employer_id": 12}. Both branches are wrapped in Json
    // since the conditional needs one common type.
    body["employer_id"] = employerId ? Json(*employerId) : Json(nullptr);
    put(scope, documentPath(id, "/employer"), body, dropped(std::move(done)));
}

void TavloApi::assignPaper(Scope& scope, const std::string& id, const std::string& location,
                           Callback<Json> done) {
    const Json body = {{"location", location}};
    put(scope, documentPath(id, "/paper"), body, objectOf(std::move(done)));
}

}  // namespace tavlo::core
