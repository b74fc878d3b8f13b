// Roles as the server enforces them: reader, editor, owner and administrator
// against every kind of operation.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "web_client.h"

namespace tavlo::testing {
namespace {

// demo holds each role in one tenant; admin holds none.
struct Actor {
    // Also the key into Row::expected, so both must be spelled alike.
    std::string name;
    // Used as the password too when the actor signs in.
    std::string user;
    std::string tenant;
};
// The first three actors are one user in three tenants, so their results differ only through the
// role. admin is tried on haus, where it has no role.
const Actor k_actors[] = {
    {"reader", "demo", "verein"},
    {"editor", "demo", "firma"},
    {"owner", "demo", "haus"},
    {"admin", "admin", "haus"},
};

struct Ids {
    std::map<std::string, std::string> review;  // tenant → a review item
    std::map<std::string, std::string> filed;   // tenant → a filed document
};

// Looks the ids up as demo, who can see all three tenants. The admin actor has no role anywhere
// and borrows the ids found for haus.
Ids findIds(const DevServer& server) {
    const std::string token = signIn(server, "demo", "demo");
    Ids ids;
    for (const auto& item : member(get(server, "/api/v1/review", token), "items")) {
        // emplace keeps the first entry for a tenant and ignores later ones, so each tenant ends
        // up with its first review item.
        ids.review.emplace(item["tenant"], item["id"]);
    }
    for (const std::string tenant : {"haus", "firma", "verein"}) {
        const Json hits =
            get(server, "/api/v1/search?q=Rechnung&tenant=" + tenant, token).json()["hits"];
        for (const auto& hit : hits) {
            // Hits in another state are passed over. If a tenant has no filed hit, it gets no
            // entry, and at() in the rows below throws.
            if (hit["status"] == "filed") {
                ids.filed.emplace(tenant, hit["document_id"]);
                break;
            }
        }
    }
    return ids;
}

using Operation = std::function<long(const DevServer&, const std::string& token,
                                     const std::string& tenant, const Ids&)>;

long upload(const DevServer& server, const std::string& token, const std::string& tenant) {
    Call call;
    call.method = "POST";
    call.path = "/api/v1/tenants/" + tenant + "/inbox";
    call.token = token;
    call.contentType = "multipart/form-data; boundary=tavlo-1";
    // The tenant's name is part of the content, so the files sent to firma and haus differ.
    call.body = multipart("tavlo-1", {{"neu.pdf", "%PDF-1.4\nrole test " + tenant + "\n%%EOF"}});
    return send(server.url(), call).status;
}

struct Row {
    std::string operation;
    // Returns only the HTTP status, which is all the table compares.
    Operation run;
    std::map<std::string, long> expected;  // actor → status
};

TEST(Roles, EachRoleGetsTheStatusARealServerWouldGive) {
    DevServer server;
    // Collected once, before any row changes something. Approving works on these same ids, which
    // is fine because editor and owner act in different tenants: each item is approved at most
    // once.
    const Ids ids = findIds(server);
    const std::vector<Row> rows = {
        {"read overview",
         [](auto& s, auto& t, auto&, auto&) { return get(s, "/api/v1/overview", t).status; },
         {{"reader", 200}, {"editor", 200}, {"owner", 200}, {"admin", 200}}},
        {"read a document",
         [](auto& s, auto& t, auto& tenant, auto& i) {
             // The statuses follow one pattern for tenant data: 403 means that the user belongs to
             // the tenant but has too low a role, 404 that the user has no role there. Being an
             // administrator doesn't open a tenant's documents.
             return get(s, "/api/v1/documents/" + i.filed.at(tenant), t).status;
         },
         {{"reader", 200}, {"editor", 200}, {"owner", 200}, {"admin", 404}}},
        {"download a file",
         [](auto& s, auto& t, auto& tenant, auto& i) {
             return get(s, "/api/v1/documents/" + i.filed.at(tenant) + "/file", t).status;
         },
         {{"reader", 200}, {"editor", 200}, {"owner", 200}, {"admin", 404}}},
        {"read choices",
         [](auto& s, auto& t, auto& tenant, auto&) {
             return get(s, "/api/v1/tenants/" + tenant + "/choices", t).status;
         },
         {{"reader", 200}, {"editor", 200}, {"owner", 200}, {"admin", 404}}},
        {"set tags",
         [](auto& s, auto& t, auto& tenant, auto& i) {
             return put(s, "/api/v1/documents/" + i.filed.at(tenant) + "/tags", {{"tags", "rolle"}},
                        t)
                 .status;
         },
         {{"reader", 403}, {"editor", 200}, {"owner", 200}, {"admin", 404}}},
        {"approve",
         [](auto& s, auto& t, auto& tenant, auto& i) {
             return post(s, "/api/v1/review/" + i.review.at(tenant), {{"learn", false}}, t).status;
         },
         {{"reader", 403}, {"editor", 200}, {"owner", 200}, {"admin", 404}}},
        {"upload",
         [](auto& s, auto& t, auto& tenant, auto&) { return upload(s, t, tenant); },
         {{"reader", 403}, {"editor", 200}, {"owner", 200}, {"admin", 404}}},
        {"request backup",
         [](auto& s, auto& t, auto& tenant, auto&) {
             // Success is 202 and not 200 because the server only accepts the request, and the
             // backup shows as pending afterwards.
             return post(s, "/api/v1/tenants/" + tenant + "/backup", {{"archive", false}}, t)
                 .status;
         },
         {{"reader", 403}, {"editor", 403}, {"owner", 202}, {"admin", 404}}},
        {"request restore test",
         [](auto& s, auto& t, auto& tenant, auto&) {
             // Json::object() sends {} as the body, whereas a default-made Json would be null.
             return post(s, "/api/v1/tenants/" + tenant + "/restore-test", Json::object(), t)
                 .status;
         },
         {{"reader", 403}, {"editor", 403}, {"owner", 202}, {"admin", 404}}},
        {"create sync key",
         [](auto& s, auto& t, auto&, auto&) {
             // This path names no tenant, so the status depends on the user alone: demo gets 200
             // in all three roles.
             return post(s, "/api/v1/me/sync-clients", {{"name", "PC"}}, t).status;
         },
         {{"reader", 200}, {"editor", 200}, {"owner", 200}, {"admin", 403}}},
        {"create document type",
         [](auto& s, auto& t, auto& tenant, auto&) {
             // Document types belong to the administrator, and even an owner gets 403. Only the
             // admin actor, whose tenant is haus, succeeds, so HSS is the one code created.
             const std::string code = tenant == "verein"  ? "VRN"
                                      : tenant == "firma" ? "FRM"
                                                          : "HSS";
             return post(s, "/api/v1/doctypes",
                         {{"code", code},
                          {"folder", "Neu"},
                          {"description", "Neu"},
                          {"retention", ""},
                          {"keywords", ""},
                          {"create", true}},
                         t)
                 .status;
         },
         {{"reader", 403}, {"editor", 403}, {"owner", 403}, {"admin", 200}}},
    };
    for (const auto& actor : k_actors) {
        const std::string token = signIn(server, actor.user, actor.user);
        for (const auto& row : rows) {
            SCOPED_TRACE(actor.name + ": " + row.operation);
            // at() throws for an actor missing from the map, so every row needs an entry for each
            // actor.
            EXPECT_EQ(row.run(server, token, actor.tenant, ids), row.expected.at(actor.name));
        }
    }
}

TEST(Roles, ServerStatusMarksAdministratorsAndListsOwnedTenants) {
    DevServer server;
    const Json demo = get(server, "/api/v1/server/status", signIn(server, "demo", "demo")).json();
    EXPECT_EQ(demo["admin"], false);
    EXPECT_TRUE(demo["server"].is_null());
    // demo has roles in three tenants, but the status lists only haus, the one demo owns.
    ASSERT_EQ(demo["tenants"].size(), 1u);
    EXPECT_EQ(demo["tenants"][0]["code"], "haus");

    const Json admin =
        get(server, "/api/v1/server/status", signIn(server, "admin", "admin")).json();
    EXPECT_EQ(admin["admin"], true);
    EXPECT_DOUBLE_EQ(admin["server"]["storage"]["percent"].get<double>(), 89.6);
    // It is enough that one worker reports "ok" as false. Which one it is doesn't matter here.
    bool late = false;
    for (const auto& worker : admin["server"]["workers"])
        late |= worker["ok"] == false;
    EXPECT_TRUE(late);
}

TEST(Roles, RequestedBackupAndRestoreTestShowAsPending) {
    DevServer server;
    const std::string token = signIn(server, "demo", "demo");
    // Fetches the status anew on each call, so the checks see the change. Index 0 is right because
    // haus is the only tenant listed for demo.
    auto haus = [&] { return get(server, "/api/v1/server/status", token).json()["tenants"][0]; };
    EXPECT_EQ(haus()["backup"]["pending"], false);
    EXPECT_EQ(haus()["restore_test"]["pending"], false);
    EXPECT_EQ(post(server, "/api/v1/tenants/haus/backup", {{"archive", true}}, token).status, 202);
    EXPECT_EQ(post(server, "/api/v1/tenants/haus/restore-test", Json::object(), token).status, 202);
    EXPECT_EQ(haus()["backup"]["pending"], true);
    EXPECT_EQ(haus()["restore_test"]["pending"], true);
    // "archive" must be a JSON boolean. The string "yes" is refused with 422 and not converted.
    EXPECT_EQ(post(server, "/api/v1/tenants/haus/backup", {{"archive", "yes"}}, token).status, 422);
}

TEST(Roles, TheRolesHookGivesAndTakesARoleForLaterSignIns) {
    DevServer server;
    // The starting point for comparison: without a role, admin gets an empty tenant list and a 404
    // for the document.
    const Json before =
        post(server, "/api/v1/auth/login", {{"username", "admin"}, {"password", "admin"}}).json();
    EXPECT_TRUE(before["tenants"].empty());
    EXPECT_EQ(get(server, "/api/v1/documents/1118", before["token"]).status, 404);

    EXPECT_EQ(
        put(server, "/__test__/roles", {{"user", "admin"}, {"tenant", "haus"}, {"role", "editor"}})
            .status,
        200);
    // Signs in again because the list of tenants and roles comes with the login answer.
    const Json after =
        post(server, "/api/v1/auth/login", {{"username", "admin"}, {"password", "admin"}}).json();
    // A braced list of pairs that begin with a string becomes an object, here {"haus": "editor"}.
    EXPECT_EQ(after["tenants"], Json({{"haus", "editor"}}));
    EXPECT_EQ(get(server, "/api/v1/documents/1118", after["token"]).status, 200);

    // Replaced, then taken away.
    put(server, "/__test__/roles", {{"user", "demo"}, {"tenant", "verein"}, {"role", "owner"}});
    // The role "none" removes the entry altogether, so firma is missing from the next login
    // answer.
    put(server, "/__test__/roles", {{"user", "demo"}, {"tenant", "firma"}, {"role", "none"}});
    const Json demo =
        post(server, "/api/v1/auth/login", {{"username", "demo"}, {"password", "demo"}}).json();
    // verein has risen from reader to owner, firma is gone, and haus is as it was.
    EXPECT_EQ(demo["tenants"], Json({{"haus", "owner"}, {"verein", "owner"}}));

    // An unknown role is a bad value and gives 422, while an unknown user or tenant, as in the two
    // calls after it, gives 404.
    EXPECT_EQ(
        put(server, "/__test__/roles", {{"user", "demo"}, {"tenant", "haus"}, {"role", "boss"}})
            .status,
        422);
    EXPECT_EQ(
        put(server, "/__test__/roles", {{"user", "nobody"}, {"tenant", "haus"}, {"role", "reader"}})
            .status,
        404);
    EXPECT_EQ(
        put(server, "/__test__/roles", {{"user", "demo"}, {"tenant", "nope"}, {"role", "reader"}})
            .status,
        404);
}

TEST(Roles, PageDataTellsEachUserWhetherTheyMayEdit) {
    DevServer server;
    const std::string token = signIn(server, "demo", "demo");
    // Documents without stored extras (tax, employer, paper, lock) answer too.
    struct Case {
        std::string id;
        bool canEdit;
    };
    // demo may open all three documents, so each answers 200. For 1129 the page data must say that
    // editing isn't allowed.
    for (const Case& c : {Case{"1118", true}, Case{"1125", true}, Case{"1129", false}}) {
        SCOPED_TRACE(c.id);
        const auto answer = get(server, "/api/v1/documents/" + c.id + "/page", token);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.json()["can_edit"], c.canEdit);
        EXPECT_TRUE(answer.json()["gobd"].is_null());
    }
}

}  // namespace
}  // namespace tavlo::testing
