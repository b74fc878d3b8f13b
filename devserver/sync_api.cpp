// The sync tool's side of the server: hello, manifest, files (plain or
// encrypted with the tenant's backup key), exports, reports and the USB
// device inventory. A sync key authenticates as a bearer token and sees the
// tenants its user owns.

#include "sync_api.h"

#include "app.h"
#include "crypto.h"

namespace tavlo::devserver {
namespace {

// Serves stored and generated files, tenant exports and device reports to a client that identifies
// itself with a sync key. Each handler checks the key first under the lock that guards the shared
// model; datei and exportTenant copy what they need and release it before the slow part, sending
// or encrypting. A Source hides whether bytes come from memory or are computed by generatedBytes,
// and streamPlain or streamEncrypted pulls it in pieces of at most k_chunk. The manifest lists the
// paths that datei accepts, while bericht and geraete append what the client reports to the model.
constexpr size_t k_chunk = 64 * 1024;

// One splitmix64 step: distinct inputs give distinct outputs, and neighbouring inputs give values
// that look unrelated. The overflow is intended, as unsigned arithmetic wraps. Changing a constant
// changes the content of the generated files.
uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

uint64_t pathSeed(const std::string& path) {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : path)
        h = (h ^ c) * 1099511628211ULL;
    return h;
}

// A file's plain bytes, piece by piece.
struct Source {
    SyncFile file;
    std::string path;
    uint64_t length() const { return file.length(); }
    // The caller keeps offset plus count within length(), as nothing is checked here. Both
    // branches fill exactly count bytes.
    void read(uint64_t offset, size_t count, char* out) const {
        if (file.generated) {
            generatedBytes(path, offset, count, out);
        } else {
            std::memcpy(out, file.bytes->data() + offset, count);
        }
    }
};

std::vector<std::string> ownedTenants(const User& user) {
    std::vector<std::string> codes;
    for (const auto& [code, role] : user.roles) {
        if (role == Role::Owner)
            codes.push_back(code);
    }
    return codes;
}

Tenant& ownedTenant(App& app, const User& user, const std::string& code) {
    Tenant& tenant = visibleTenant(app, user, code);
    requireRole(user, code, Role::Owner);
    return tenant;
}

void hallo(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    SyncKey* key = nullptr;
    User& user = requireSyncKey(app, ctx, &key);
    Json answer;
    answer["user"] = user.name;
    answer["client"] = key->name;
    answer["tenants"] = ownedTenants(user);
    answer["server"] = "tavlo-devserver (development stand-in, not the Tavlo server)";
    sendJson(ctx, 200, answer);
}

void manifest(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::lock_guard lock(model.mu);
    User& user = requireSyncKey(app, ctx);
    // Written by hand: sizes and times go out as the exact number texts.
    std::string out = "{\"tenants\":[";
    bool firstTenant = true;
    for (const auto& code : ownedTenants(user)) {
        const Tenant* tenant = model.findTenant(code);
        // A role may name a tenant the model lacks. Leaving before the comma logic keeps the list
        // valid JSON.
        if (!tenant)
            continue;
        if (!firstTenant)
            out += ',';
        firstTenant = false;
        out += "{\"code\":" + Json(code).dump() + ",\"name\":" + Json(tenant->name).dump() +
               ",\"files\":[";
        bool firstFile = true;
        for (const auto& [path, file] : tenant->syncFiles) {
            if (!firstFile)
                out += ',';
            firstFile = false;
            // size and mtime are texts put in without quotes, so they must already be valid JSON
            // numbers. dump() quotes and escapes the path.
            out += "{\"path\":" + Json(path).dump() + ",\"size\":" + file.size +
                   ",\"mtime\":" + file.mtime + "}";
        }
        out += "]}";
    }
    out += "]}";
    ctx.res.status = 200;
    ctx.res.set_content(out, "application/json");
}

void streamPlain(Ctx& ctx, std::shared_ptr<Source> source, const std::string& type) {
    // cpp-httplib asks a provider of no bytes for them for ever.
    if (source->length() == 0) {
        ctx.res.set_content("", type);
        return;
    }
    // The provider runs after datei has returned, so it shares ownership of source. A call may
    // send less than asked; cpp-httplib then calls again with the offset moved on. A file of
    // 150000 bytes goes out as 65536, 65536 and 18928.
    ctx.res.set_content_provider(source->length(), type,
                                 [source](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::string buffer(std::min(length, k_chunk), '\0');
                                     source->read(offset, buffer.size(), buffer.data());
                                     return sink.write(buffer.data(), buffer.size());
                                 });
}

void streamEncrypted(Ctx& ctx, std::shared_ptr<Source> source, const std::string& key) {
    // Held in a shared_ptr so that copies of the provider continue one cipher stream. produced
    // counts the encrypted bytes, header and tag included, while plainDone counts the file's own
    // bytes.
    struct State {
        GcmEncryptor encryptor;
        uint64_t produced = 0;
        uint64_t plainDone = 0;
        explicit State(const std::string& k) : encryptor(k) {}
    };
    auto state = std::make_shared<State>(key);
    auto provide = [source, state](size_t offset, size_t, httplib::DataSink& sink) {
        // The cipher can only run forward, so a call at any other offset ends the response instead
        // of sending wrong bytes.
        if (offset != state->produced)
            return false;  // always sequential
        // Header and tag travel with the neighbouring piece: fewer writes.
        std::string piece;
        if (state->produced == 0)
            piece = state->encryptor.header();
        if (state->plainDone < source->length()) {
            const size_t n = static_cast<size_t>(
                std::min<uint64_t>(k_chunk, source->length() - state->plainDone));
            std::string plain(n, '\0');
            source->read(state->plainDone, n, plain.data());
            state->plainDone += n;
            piece += state->encryptor.update(plain.data(), plain.size());
        }
        // finish() must run once, after the last plain byte. For 150000 bytes the pieces hold the
        // header with 65536, then 65536, then 18928 with the tag. An empty file gets header and
        // tag in its first call.
        if (state->plainDone >= source->length())
            piece += state->encryptor.finish();
        state->produced += piece.size();
        return sink.write(piece.data(), piece.size());
    };
    // The length is announced up front, so k_enc_overhead must equal the size of header and tag
    // together, or the response would not match it.
    ctx.res.set_content_provider(source->length() + k_enc_overhead, "application/octet-stream",
                                 provide);
}

void datei(App& app, Ctx& ctx) {
    const std::string path = ctx.req.get_param_value("pfad");
    const std::string encrypted = ctx.req.get_param_value("verschluesselt");
    auto source = std::make_shared<Source>();
    std::string key;
    {
        Model& model = app.model();
        std::lock_guard lock(model.mu);
        User& user = requireSyncKey(app, ctx);
        if (path.empty())
            failValidation({"query", "pfad"}, "Field required", "missing");
        if (encrypted != "true" && encrypted != "false") {
            failValidation({"query", "verschluesselt"}, "Input should be 'true' or 'false'",
                           "literal_error");
        }
        // The first path segment is the tenant code: "acme/2024/a.pdf" belongs to "acme". Without
        // a slash the whole path is taken as the code.
        const std::string code = path.substr(0, path.find('/'));
        Tenant* tenant = model.findTenant(code);
        // An unknown tenant, a tenant not owned and an unknown path give the same 404, so the
        // answer does not tell which it was.
        if (!tenant || user.roleIn(code) != Role::Owner)
            fail(404, "File not found");
        auto it = tenant->syncFiles.find(path);
        if (it == tenant->syncFiles.end())
            fail(404, "File not found");
        source->file = it->second;
        source->path = path;
        key = tenant->backupKey;
    }
    ctx.res.status = 200;
    if (encrypted == "true") {
        streamEncrypted(ctx, source, key);
    } else {
        streamPlain(ctx, source, "application/octet-stream");
    }
}

void exportTenant(App& app, Ctx& ctx) {
    std::string plain;
    std::string key;
    {
        Model& model = app.model();
        std::lock_guard lock(model.mu);
        User& user = requireSyncKey(app, ctx);
        Tenant& tenant = ownedTenant(app, user, ctx.params[0]);
        Json out;
        out["format"] = "tavlo-export";
        out["version"] = 1;
        out["exported_at"] = isoNow();
        out["tenant"] = {{"code", tenant.code}, {"name", tenant.name}};
        out["areas"] = tenant.areas;
        out["correspondents"] = tenant.correspondents;
        out["types"] = tenant.types;
        Json docs = Json::array();
        for (const auto& doc : model.documents) {
            // Only doc.data is exported; file bytes and page texts stay out.
            if (doc.tenant == tenant.code)
                docs.push_back(doc.data);
        }
        out["documents"] = docs;
        Json deadlines = Json::array();
        for (const auto& d : model.deadlines) {
            if (d.value("tenant", "") == tenant.code)
                deadlines.push_back(d);
        }
        out["deadlines"] = deadlines;
        plain = out.dump(1);
        key = tenant.backupKey;
    }
    ctx.res.status = 200;
    ctx.res.set_header("Content-Disposition",
                       "attachment; filename=\"" + ctx.params[0] + "_export.json.enc\"");
    ctx.res.set_content(encryptWhole(key, plain), "application/octet-stream");
}

void bericht(App& app, Ctx& ctx) {
    Model& model = app.model();
    {
        // The key is checked before the body is parsed, and the lock is not held during parsing.
        // Nothing from the model is kept between the two locks.
        std::lock_guard lock(model.mu);
        requireSyncKey(app, ctx);
    }
    BodyReader body(ctx);
    body.done();
    std::lock_guard lock(model.mu);
    model.syncReports.push_back(body.json());
    Json answer;
    answer["ok"] = true;
    answer["received"] = isoNow();
    sendJson(ctx, 200, answer);
}

// Missing and null count as no value; a wrong type also gives no value but adds an error naming
// the device's index. Collecting errors instead of throwing lets one answer list them all.
std::optional<std::string> nullableText(const Json& device, const char* key, size_t index,
                                        Json& errors) {
    if (!device.contains(key) || device[key].is_null())
        return std::nullopt;
    if (!device[key].is_string()) {
        errors.push_back({{"type", "string_type"},
                          {"loc", Json::array({"body", "devices", index, key})},
                          {"msg", "Input should be a valid string"}});
        return std::nullopt;
    }
    return device[key].get<std::string>();
}

void geraete(App& app, Ctx& ctx) {
    Model& model = app.model();
    std::string userName;
    {
        std::lock_guard lock(model.mu);
        // Copied by value, because the lock is released before the name is used again.
        userName = requireSyncKey(app, ctx).name;
    }
    BodyReader body(ctx);
    body.done();
    const Json& devices = body.json().contains("devices") ? body.json()["devices"] : Json();
    if (!devices.is_array()) {
        failValidation({"body", "devices"},
                       devices.is_null() ? "Field required" : "Input should be a valid list",
                       devices.is_null() ? "missing" : "list_type");
    }
    Json errors = Json::array();
    struct Seen {
        std::string key, vendor, product, serial;
    };
    std::vector<Seen> seen;
    for (size_t i = 0; i < devices.size(); ++i) {
        const Json& d = devices[i];
        if (!d.is_object()) {
            errors.push_back({{"type", "dict_type"},
                              {"loc", Json::array({"body", "devices", i})},
                              {"msg", "Input should be a valid dictionary"}});
            continue;
        }
        const auto vendorId = nullableText(d, "vendor_id", i, errors);
        const auto productId = nullableText(d, "product_id", i, errors);
        const auto serial = nullableText(d, "serial", i, errors);
        const auto vendor = nullableText(d, "vendor", i, errors);
        const auto product = nullableText(d, "product", i, errors);
        if (d.contains("capacity") && !d["capacity"].is_null() &&
            !d["capacity"].is_number_integer()) {
            errors.push_back({{"type", "int_type"},
                              {"loc", Json::array({"body", "devices", i, "capacity"})},
                              {"msg", "Input should be a valid integer"}});
        }
        if (!vendorId) {
            errors.push_back({{"type", "missing"},
                              {"loc", Json::array({"body", "devices", i, "vendor_id"})},
                              {"msg", "Field required"}});
            continue;
        }
        // The key joins the three ids with colons, empty where absent: vendor "0951", product
        // "1666" and no serial give "0951:1666:". It must be built just like itemKey below, or
        // known devices would be taken for new ones.
        seen.push_back({*vendorId + ":" + productId.value_or("") + ":" + serial.value_or(""),
                        vendor.value_or(""), product.value_or(""), serial.value_or("")});
    }
    // Nothing has been stored yet, so a request with one bad device leaves the reports and the
    // inbox unchanged.
    if (!errors.empty())
        throw HttpError{422, errors};

    std::lock_guard lock(model.mu);
    // The user is looked up anew, as the account may have gone while the lock was free.
    User* user = model.findUser(userName);
    if (!user)
        fail(401, "Invalid or revoked sync key");
    model.usbReports.push_back({{"user", userName}, {"received", isoNow()}, {"body", body.json()}});
    Json known = Json::array();
    int fresh = 0;
    for (const auto& device : seen) {
        bool matched = false;
        for (const auto& item : model.inventory) {
            const std::string itemKey = item.value("vendor_id", "") + ":" +
                                        item.value("product_id", "") + ":" +
                                        item.value("serial", "");
            if (itemKey != device.key)
                continue;
            // An item in a tenant the user does not own is no match, so the device can still count
            // as new and that tenant is not named in the answer.
            if (user->roleIn(item.value("tenant", "")) != Role::Owner)
                continue;
            matched = true;
            known.push_back({{"name", item.value("name", "")},
                             {"tenant", item.value("tenant", "")},
                             {"url", "/inventar/" + std::to_string(item.value("id", 0))}});
        }
        if (matched)
            continue;
        // The inbox is shared by all users and grows inside this loop, so a device repeated in one
        // report or already sent by someone else is not added again; the first reporter stays
        // recorded.
        const bool inInbox =
            std::any_of(model.deviceInbox.begin(), model.deviceInbox.end(),
                        [&](const Json& e) { return e.value("key", "") == device.key; });
        if (inInbox)
            continue;
        ++fresh;
        model.deviceInbox.push_back({{"key", device.key},
                                     {"vendor", device.vendor},
                                     {"product", device.product},
                                     {"serial", device.serial},
                                     {"first_seen", isoNow()},
                                     {"reported_by", userName}});
    }
    Json answer;
    // found counts repeats too. Three different devices, one matching a single inventory item and
    // one already in the inbox, give found 3, new 1 and one known entry.
    answer["found"] = seen.size();
    answer["new"] = fresh;
    answer["known"] = known;
    sendJson(ctx, 200, answer);
}

}  // namespace

void generatedBytes(const std::string& path, uint64_t offset, size_t count, char* out) {
    const uint64_t seed = pathSeed(path);
    // Each 8-byte word depends only on the seed and its index, so any split into reads gives the
    // same bytes. Offset 13 with count 10 starts at word 1, skips 5 bytes, takes its last 3 and
    // then 7 bytes of word 2.
    uint64_t word = offset / 8;
    size_t skip = static_cast<size_t>(offset % 8);
    size_t written = 0;
    while (written < count) {
        uint64_t value = splitmix(seed ^ (word * 0xD1B54A32D192ED03ULL));
        unsigned char bytes[8];
        // Lowest byte first by shifting, so the content does not depend on the machine's byte
        // order.
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        for (size_t i = skip; i < 8 && written < count; ++i)
            out[written++] = static_cast<char>(bytes[i]);
        skip = 0;
        ++word;
    }
}

void registerSync(App& app) {
    app.route("GET", "/api/v1/sync/hallo", [&app](Ctx& c) { hallo(app, c); });
    app.route("GET", "/api/v1/sync/manifest", [&app](Ctx& c) { manifest(app, c); });
    app.route("GET", "/api/v1/sync/datei", [&app](Ctx& c) { datei(app, c); });
    // The captured segment reaches exportTenant as params[0].
    app.route("GET", "/api/v1/sync/export/([^/]+)", [&app](Ctx& c) { exportTenant(app, c); });
    app.route("POST", "/api/v1/sync/bericht", [&app](Ctx& c) { bericht(app, c); });
    app.route("POST", "/api/v1/sync/geraete", [&app](Ctx& c) { geraete(app, c); });
}

}  // namespace tavlo::devserver
