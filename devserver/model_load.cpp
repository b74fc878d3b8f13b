// Loading the demo data file into the model. Dates in the file may be written
// relative to the day the server starts ("today+14", "today-1T02:00:00Z",
// "now-40" for 40 seconds ago), so due invoices and deadlines stay current.

#include <ctime>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "crypto.h"
#include "demo_pdf.h"
#include "http.h"
#include "model.h"

namespace tavlo::devserver {
namespace {

constexpr long long k_day = 86400;

std::string dayText(long long epochSeconds) {
    return isoDate(epochSeconds).substr(0, 10);
}

// Cuts a time to midnight UTC: 1700000000 leaves a remainder of 80000 and gives 1699920000.
long long dayStart(long long epochSeconds) {
    return epochSeconds - epochSeconds % k_day;
}

// Walks arrays and objects and replaces matching texts in place; other values stay as they are.
// The whole text has to match, so a title like "today's mail" is left alone, while a bare "today"
// becomes the current day.
void resolveDates(Json& value, long long now) {
    static const std::regex today(R"(today([+-][0-9]+)?(T.*)?)");
    static const std::regex ago(R"(now-([0-9]+))");
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        std::smatch m;
        if (std::regex_match(text, m, today)) {
            // stoll reads the sign in the first group: "today-1T02:00:00Z" gives -1, so the day
            // before, with "T02:00:00Z" appended as written.
            const long long offset = m[1].matched ? std::stoll(m[1].str()) : 0;
            value = dayText(dayStart(now) + offset * k_day) + m[2].str();
        } else if (std::regex_match(text, m, ago)) {
            value = isoDate(now - std::stoll(m[1].str()));
        }
    } else if (value.is_structured()) {
        for (auto& item : value)
            resolveDates(item, now);
    }
}

// Reads the day as midnight UTC through timegm, so the server's time zone plays no part. Text that
// does not parse, the empty one included, gives 0, which loadDocuments treats as no date.
long long epochOfDay(const std::string& day) {
    tm parts{};
    std::istringstream in(day);
    in >> std::get_time(&parts, "%Y-%m-%d");
    if (in.fail())
        return 0;
    return static_cast<long long>(timegm(&parts));
}

// Throws if the key is missing or holds another type; an empty text passes. The where text names
// the entry in the message, as in: demo data: tenant haus needs a text "backup_key".
std::string requireText(const Json& object, const std::string& key, const std::string& where) {
    if (!object.contains(key) || !object[key].is_string()) {
        throw std::runtime_error("demo data: " + where + " needs a text \"" + key + "\"");
    }
    return object[key].get<std::string>();
}

void loadUsers(Model& model, const Json& users) {
    for (const auto& item : users) {
        User user;
        user.name = requireText(item, "name", "a user");
        user.fullName = item.value("full_name", user.name);
        user.email = item.value("email", "");
        // at() throws a JSON exception if "password" or "iterations" is missing; loadModel turns
        // it into a runtime_error that names the file.
        const Json& password = item.at("password");
        user.passwordSalt = requireText(password, "salt", "user " + user.name);
        user.passwordHash = requireText(password, "hash", "user " + user.name);
        user.passwordIterations = password.at("iterations").get<int>();
        user.admin = item.value("admin", false);
        // Without the key the secret stays empty, which means no second factor. A key that is
        // there must decode to at least one byte, so a broken secret stops the load instead of
        // quietly turning the factor off.
        if (item.contains("totp_secret")) {
            auto secret = base32Decode(item["totp_secret"].get<std::string>());
            if (!secret || secret->empty()) {
                throw std::runtime_error("demo data: user " + user.name +
                                         " has a TOTP secret that is not base32");
            }
            user.totpSecret = *secret;
        }
        for (const auto& code : item.value("recovery_codes", Json::array())) {
            // The file already holds the hash of the code; each one starts as unused.
            user.recoveryCodes.push_back({code.get<std::string>(), false});
        }
        // Kept in a named value because items() only refers to its object; calling it on a
        // temporary would leave the loop with dangling references.
        const Json roles = item.value("roles", Json::object());
        for (const auto& [tenant, role] : roles.items()) {
            const Role r = roleFromText(role.get<std::string>());
            // A misspelt role stops the load here, and so does the word "none".
            if (r == Role::None) {
                throw std::runtime_error("demo data: user " + user.name + " has an unknown role");
            }
            user.roles.emplace_back(tenant, r);
        }
        model.users.push_back(std::move(user));
    }
}

void loadTenants(Model& model, const Json& tenants, long long now) {
    for (const auto& item : tenants) {
        Tenant tenant;
        tenant.code = requireText(item, "code", "a tenant");
        tenant.name = item.value("name", tenant.code);
        tenant.backupKey = hexDecode(requireText(item, "backup_key", "tenant " + tenant.code));
        if (tenant.backupKey.size() != 32) {
            throw std::runtime_error("demo data: tenant " + tenant.code +
                                     " needs a backup_key of 64 hex digits");
        }
        tenant.correspondents = item.value("correspondents", Json::array());
        tenant.types = item.value("types", Json::array());
        tenant.areas = item.value("areas", Json::array());
        tenant.taxCategories = item.value("tax_categories", Json::array());
        tenant.employers = item.value("employers", Json::array());
        tenant.knownTags = item.value("known_tags", Json::array());
        tenant.fieldNames = item.value("fields", Json::array());
        tenant.languages = item.value("languages", Json::array());
        tenant.paperLocations = item.value("paper_locations", Json::array());
        tenant.backup = item.value("backup", Json::object());
        resolveDates(tenant.backup, now);
        // Both flags are forced to false whatever the file says, so a fresh load starts without an
        // open request.
        tenant.backup["pending"] = false;
        tenant.backup["restore_pending"] = false;
        model.tenants.push_back(std::move(tenant));
    }
}

// The first entry with this short name wins; null or an unknown short name gives an empty text.
std::string correspondentName(const Tenant& tenant, const Json& shortName) {
    if (!shortName.is_string())
        return {};
    for (const auto& c : tenant.correspondents) {
        if (c.value("short_name", "") == shortName.get<std::string>())
            return c.value("name", "");
    }
    return {};
}

// Needs the tenants loaded first, as each document must name a known one and is entered in its
// sync files. The file's bytes are not read from disk but rendered from the letterhead and page
// texts.
void loadDocuments(Model& model, const Json& documents, long long now) {
    int highest = 0;
    for (const auto& raw : documents) {
        Json item = raw;
        resolveDates(item, now);
        Document doc;
        doc.id = requireText(item, "id", "a document");
        doc.tenant = requireText(item, "tenant", "document " + doc.id);
        Tenant* tenant = model.findTenant(doc.tenant);
        if (!tenant) {
            throw std::runtime_error("demo data: document " + doc.id +
                                     " names the unknown tenant " + doc.tenant);
        }
        for (const auto& page : item.value("pages", Json::array())) {
            doc.pages.push_back(page.get<std::string>());
        }
        doc.contentType = item.value("content_type", "application/pdf");
        const int hundredths = item.value("mtime_hundredths", 0);
        for (const char* key : {"gobd", "tax", "employer", "paper"}) {
            if (item.contains(key))
                doc.pageData[key] = item[key];
        }
        // Erased only after their values were stored above, so that doc.data keeps just the object
        // that is answered.
        for (const char* key :
             {"pages", "content_type", "mtime_hundredths", "gobd", "tax", "employer", "paper"}) {
            item.erase(key);
        }
        // A name given in the file wins, even null, since only the key is asked for. Otherwise the
        // short name is looked up, and one without a match gives null, not an empty text. The
        // title then serves as letterhead.
        if (!item.contains("correspondent_name")) {
            const std::string name =
                correspondentName(*tenant, item.value("correspondent", Json()));
            item["correspondent_name"] = name.empty() ? Json() : Json(name);
        }
        doc.data = item;
        const std::string letterhead = item["correspondent_name"].is_string()
                                           ? item["correspondent_name"].get<std::string>()
                                           : item.value("title", "Dokument");
        std::string bytes = doc.contentType == "image/png"
                                ? renderPng(letterhead, doc.pages.empty() ? "" : doc.pages[0])
                                : renderPdf(letterhead, doc.pages);
        // Must come before the move in the next line, which takes the bytes away.
        doc.sha256 = sha256Hex(bytes);
        doc.file = std::make_shared<const std::string>(std::move(bytes));
        // A document counts as written at noon UTC of its date: 2024-01-02 gives 1704153600 +
        // 43200 = 1704196800. For an empty or unreadable date the sum is exactly 43200, the
        // comparison fails and the load time is used.
        const long long dated = epochOfDay(item.value("doc_date", "")) + 12 * 3600;
        doc.mtime = mtimeText(dated > 12 * 3600 ? dated : now, hundredths);
        highest = std::max(highest, atoi(doc.id.c_str()));
        model.documents.push_back(std::move(doc));
        // A new document has no earlier sync path, hence the empty one.
        model.syncDocument(model.documents.back(), {});
    }
    // With 5012 as the highest id the next is 5013; a fresh model with only lower ids than 5000
    // stays at 5000. Ids that do not start with a number count as 0 in atoi.
    model.nextDocumentId = std::max(model.nextDocumentId, highest + 1);
}

}  // namespace

// The loaders append, so the model has to be empty: a second call on a filled one would double its
// users, tenants and documents. Parsing runs without exceptions and marks bad syntax by a
// discarded value.
void loadModel(Model& model, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the demo data file " + path);
    std::stringstream text;
    text << in.rdbuf();
    Json data = Json::parse(text.str(), nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
        throw std::runtime_error("the demo data file " + path + " is not a JSON object");
    }
    // One time for the whole load, so that relative dates agree even if midnight passes meanwhile.
    const long long now = epochNow();
    try {
        model.syncKeyPrefix = data.value("sync_key_prefix", "tsk_");
        loadUsers(model, data.value("users", Json::array()));
        loadTenants(model, data.value("tenants", Json::array()), now);
        loadDocuments(model, data.value("documents", Json::array()), now);
        model.deadlines = data.value("deadlines", Json::array());
        resolveDates(model.deadlines, now);
        model.serverStatus = data.value("server_status", Json::object());
        resolveDates(model.serverStatus, now);
        model.inventory = data.value("inventory", Json::array());
    } catch (const Json::exception& error) {
        throw std::runtime_error("demo data file " + path + ": " + error.what());
    }
}

void resetModel(Model& model, const std::string& path) {
    // Assigns only the ModelData part, because a mutex cannot be assigned and the caller is
    // holding it. Sessions, sync keys and device tokens go too, and earlier pointers into the
    // model no longer hold. If loadModel then throws, the old contents are already gone.
    static_cast<ModelData&>(model) = ModelData{};
    loadModel(model, path);
}

}  // namespace tavlo::devserver
