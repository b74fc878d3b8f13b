// The archive's reading routes: overview, deadlines, open invoices, review
// list, documents with page data and file bytes, choices and server status.

#include "archive.h"

namespace tavlo::devserver {

std::string today() {
    return isoNow().substr(0, 10);
}

// An unknown id and a document in a foreign tenant give the same answer, so a caller cannot find
// out which ids exist. The result refers to the model's own entry and is only valid while the lock
// is held.
Document& visibleDocument(App& app, const User& user, const std::string& id) {
    Document* doc = app.model().findDocument(id);
    if (!doc || user.roleIn(doc->tenant) == Role::None)
        fail(404, "Document not found");
    return *doc;
}

// Visibility comes first: a user without a role in the tenant gets the 404, and only someone who
// may see the document can get the 403.
Document& editableDocument(App& app, const User& user, const std::string& id) {
    Document& doc = visibleDocument(app, user, id);
    requireRole(user, doc.tenant, Role::Editor);
    return doc;
}

// Works on a copy, so the added file facts never reach the stored data. "pages" is the number of
// pages, not their text, and a document without a file reports size 0.
Json documentJson(const Document& doc) {
    Json out = doc.data;
    out["content_type"] = doc.contentType;
    out["size"] = doc.file ? doc.file->size() : 0;
    out["pages"] = doc.pages.size();
    out["sha256"] = doc.sha256;
    return out;
}

// Collects what the document page needs beyond the document itself. The tax, employer and paper
// blocks appear only where they apply, so a client must expect those keys to be absent.
Json pageJson(Model& model, const User& user, const Document& doc) {
    const Tenant* tenant = model.findTenant(doc.tenant);
    Json out;
    out["id"] = doc.id;
    // Compares the roles as numbers, which relies on the Role values rising with the rights they
    // give.
    out["can_edit"] = static_cast<int>(user.roleIn(doc.tenant)) >= static_cast<int>(Role::Editor);
    out["gobd"] = doc.pageData.contains("gobd") ? doc.pageData["gobd"] : Json();
    Json fields = Json::array();
    const Json stored = doc.data.value("fields", Json::object());
    // The stored object becomes a list of name and value pairs; a document without fields gives an
    // empty list.
    for (const auto& [name, value] : stored.items()) {
        fields.push_back({{"name", name}, {"value", value}});
    }
    out["fields"] = fields;
    out["known_tags"] = tenant ? tenant->knownTags : Json::array();
    // Tenants without tax categories get no tax block at all. With categories but no stored mark,
    // the block shows relevant false and null for category and year.
    if (tenant && !tenant->taxCategories.empty()) {
        Json tax = doc.pageData.value("tax", Json::object());
        Json shown;
        shown["relevant"] = tax.value("relevant", false);
        shown["category"] = tax.contains("category") ? tax["category"] : Json();
        shown["year"] = tax.contains("year") ? tax["year"] : Json();
        shown["categories"] = tenant->taxCategories;
        out["tax"] = shown;
    }
    if (tenant && !tenant->employers.empty()) {
        Json employer;
        employer["current"] = doc.pageData.contains("employer")
                                  ? doc.pageData["employer"].value("current", Json())
                                  : Json();
        employer["choices"] = tenant->employers;
        out["employer"] = employer;
    }
    // The paper original is offered only once a document is filed.
    if (!doc.inReview()) {
        Json paper;
        paper["original"] = doc.pageData.contains("paper")
                                ? doc.pageData["paper"].value("original", Json())
                                : Json();
        paper["locations"] = tenant ? tenant->paperLocations : Json::array();
        out["paper"] = paper;
    }
    out["page_count"] = doc.pages.size();
    return out;
}

namespace {

// The three payment states are the ones markPaid accepts. Documents still in review are left out,
// whatever their payment status.
bool isOpenInvoice(const Document& doc) {
    const std::string payment = textOf(doc.data, "payment_status", "");
    return !doc.inReview() && (payment == "open" || payment == "overdue" || payment == "partial");
}

Json items(Json list) {
    Json out;
    // The size is read before the list is moved; the other way round, the total would describe an
    // emptied list.
    out["total"] = list.size();
    out["items"] = std::move(list);
    return out;
}

void overview(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    Json tenants = Json::array();
    // Goes through the user's roles rather than all tenants, so only tenants with a role entry are
    // counted. A role for a tenant the model does not hold is skipped.
    for (const auto& [code, role] : user.roles) {
        const Tenant* tenant = model.findTenant(code);
        if (!tenant)
            continue;
        int review = 0, unpaid = 0, overdue = 0, documents = 0;
        for (const auto& doc : model.documents) {
            if (doc.tenant != code)
                continue;
            if (doc.inReview()) {
                ++review;
            } else {
                ++documents;
            }
            // The counts nest: overdue is part of unpaid, and unpaid is part of documents. One
            // review document, one filed open and one filed overdue give review 1, documents 2,
            // unpaid 2, overdue 1.
            if (isOpenInvoice(doc)) {
                ++unpaid;
                if (textOf(doc.data, "payment_status", "") == "overdue")
                    ++overdue;
            }
        }
        tenants.push_back({{"tenant", code},
                           {"name", tenant->name},
                           {"role", roleText(role)},
                           {"review", review},
                           {"unpaid", unpaid},
                           {"overdue", overdue},
                           {"documents", documents}});
    }
    Json answer;
    answer["user"] = user.name;
    answer["tenants"] = tenants;
    sendJson(ctx, 200, answer);
}

std::string dayPlus(int days) {
    // Widened before the multiplication, since from 24856 days on the seconds no longer fit a
    // 32-bit int.
    return isoDate(epochNow() + static_cast<long long>(days) * 86400).substr(0, 10);
}

void deadlines(App& app, Ctx& ctx) {
    const int days = queryInt(ctx, "days", 60, 0, 3660);
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    const std::string from = today();
    const std::string until = dayPlus(days);
    std::vector<Json> list;
    for (const auto& d : model.deadlines) {
        const std::string due = textOf(d, "due_date", "");
        if (user.roleIn(d.value("tenant", "")) == Role::None)
            continue;
        // ISO dates sort correctly as plain text, and both ends are included. With today
        // 2025-03-01 and 2 days, 03-01 and 03-03 are kept, 02-28 and 03-04 dropped. A missing due
        // date is an empty string, sorts before today and is dropped too.
        if (d.value("status", "") == "done" || due < from || due > until)
            continue;
        list.push_back(d);
    }
    // A stable sort keeps deadlines of the same day in the model's order.
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return textOf(a, "due_date", "") < textOf(b, "due_date", "");
    });
    Json answer = items(Json(list));
    answer["days"] = days;
    sendJson(ctx, 200, answer);
}

void openInvoices(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    // Pointers avoid copying whole documents while sorting. They stay valid because the lock is
    // held and nothing here changes the document list.
    std::vector<const Document*> list;
    for (const auto& doc : model.documents) {
        if (user.roleIn(doc.tenant) != Role::None && isOpenInvoice(doc))
            list.push_back(&doc);
    }
    std::stable_sort(list.begin(), list.end(), [](const Document* a, const Document* b) {
        // Invoices without a due date compare as "9999" and so end up behind the dated ones.
        return textOf(a->data, "due", "9999") < textOf(b->data, "due", "9999");
    });
    Json out = Json::array();
    for (const auto* doc : list)
        out.push_back(documentJson(*doc));
    sendJson(ctx, 200, items(out));
}

void reviewList(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    Json out = Json::array();
    for (const auto& doc : model.documents) {
        if (doc.inReview() && user.roleIn(doc.tenant) != Role::None) {
            out.push_back(documentJson(doc));
        }
    }
    sendJson(ctx, 200, items(out));
}

void document(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    sendJson(ctx, 200, documentJson(visibleDocument(app, user, ctx.params[0])));
}

void page(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    sendJson(ctx, 200, pageJson(model, user, visibleDocument(app, user, ctx.params[0])));
}

// The lock covers only the inner block. What the response needs is copied out there, so a slow
// download does not hold up other requests.
void file(App& app, Ctx& ctx) {
    Blob bytes;
    std::string type, name;
    {
        Model& model = app.model();
        std::lock_guard lock(model.mu);
        User& user = requireSession(app, ctx);
        const Document& doc = visibleDocument(app, user, ctx.params[0]);
        // Copies the shared pointer, not the bytes.
        bytes = doc.file;
        type = doc.contentType;
        const Json& path = doc.data["path"];
        name =
            path.is_string() ? path.get<std::string>() : textOf(doc.data, "original_filename", "");
        // Keeps the part after the last slash: "2024/Post/a.pdf" becomes "a.pdf". Without a slash,
        // rfind gives npos, npos + 1 wraps to 0 and the whole name stays.
        name = name.substr(name.rfind('/') + 1);
    }
    if (!bytes)
        fail(404, "The document has no file");
    ctx.res.status = 200;
    ctx.res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    // The provider runs after this function has returned. Capturing bytes by value keeps the
    // buffer alive, even if correct gives the document a new file in the meantime.
    ctx.res.set_content_provider(
        bytes->size(), type, [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
            // Sends at most 256 KiB per call; the library calls again with the next offset until
            // all is sent. A file of 600 KiB goes out as 256, 256 and 88.
            return sink.write(bytes->data() + offset, std::min<size_t>(length, 256 * 1024));
        });
}

// Returns the lists that the changing routes check their input against. Seeing the tenant is
// enough; no editor role is needed.
void choices(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    Tenant& tenant = visibleTenant(app, user, ctx.params[0]);
    Json answer;
    answer["tenant"] = tenant.code;
    answer["correspondents"] = tenant.correspondents;
    answer["types"] = tenant.types;
    answer["areas"] = tenant.areas;
    answer["fields"] = tenant.fieldNames;
    answer["languages"] = tenant.languages;
    answer["tags"] = tenant.knownTags;
    sendJson(ctx, 200, answer);
}

Json tenantStatus(const Model& model, const Tenant& tenant) {
    int documents = 0, review = 0;
    for (const auto& doc : model.documents) {
        if (doc.tenant != tenant.code)
            continue;
        (doc.inReview() ? review : documents)++;
    }
    // Everything about backups and restore tests comes from this one object. Missing flags read as
    // false and missing results as null, so a tenant without backup settings still gets a complete
    // answer.
    const Json& b = tenant.backup;
    Json out;
    out["code"] = tenant.code;
    out["name"] = tenant.name;
    out["documents"] = documents;
    out["review"] = review;
    out["backup"] = {{"target", b.value("target", false)},
                     {"reachable", b.value("reachable", false)},
                     {"last_ok", b.contains("last_ok") ? b["last_ok"] : Json()},
                     {"last_error", b.contains("last_error") ? b["last_error"] : Json()},
                     {"pending", b.value("pending", false)}};
    // Unlike the other entries, this one is left out when nothing is stored, not sent as null.
    if (b.contains("last_archive"))
        out["backup"]["last_archive"] = b["last_archive"];
    out["restore_test"] = {{"enabled", b.value("restore_enabled", false)},
                           {"last", b.contains("restore_last") ? b["restore_last"] : Json()},
                           {"ok", b.contains("restore_ok") ? b["restore_ok"] : Json()},
                           {"pending", b.value("restore_pending", false)}};
    return out;
}

void serverStatus(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    Json answer;
    answer["version"] = model.serverStatus.value("version", "dev");
    answer["now"] = isoNow();
    answer["admin"] = user.admin;
    answer["user"] = user.name;
    answer["stand_in"] = "tavlo-devserver (development stand-in, not the Tavlo server)";
    // Details of the server go to administrators only. Others get null, so the key is present in
    // both cases.
    if (user.admin && model.serverStatus.contains("server")) {
        answer["server"] = model.serverStatus["server"];
    } else {
        answer["server"] = nullptr;
    }
    Json tenants = Json::array();
    for (const auto& tenant : model.tenants) {
        // Being an administrator does not open this list; it takes the owner role in the tenant
        // concerned.
        if (user.roleIn(tenant.code) == Role::Owner)
            tenants.push_back(tenantStatus(model, tenant));
    }
    answer["tenants"] = tenants;
    sendJson(ctx, 200, answer);
}

}  // namespace

// The group in a pattern takes one path segment without a slash and becomes params[0]. As each
// lambda keeps a reference to app, app has to live as long as the routes.
void registerArchiveRead(App& app) {
    app.route("GET", "/api/v1/overview", [&app](Ctx& c) { overview(app, c); });
    app.route("GET", "/api/v1/deadlines", [&app](Ctx& c) { deadlines(app, c); });
    app.route("GET", "/api/v1/invoices/open", [&app](Ctx& c) { openInvoices(app, c); });
    app.route("GET", "/api/v1/review", [&app](Ctx& c) { reviewList(app, c); });
    app.route("GET", "/api/v1/documents/([^/]+)", [&app](Ctx& c) { document(app, c); });
    app.route("GET", "/api/v1/documents/([^/]+)/page", [&app](Ctx& c) { page(app, c); });
    app.route("GET", "/api/v1/documents/([^/]+)/file", [&app](Ctx& c) { file(app, c); });
    app.route("GET", "/api/v1/tenants/([^/]+)/choices", [&app](Ctx& c) { choices(app, c); });
    app.route("GET", "/api/v1/server/status", [&app](Ctx& c) { serverStatus(app, c); });
}

}  // namespace tavlo::devserver
