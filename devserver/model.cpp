/*
 * Looks up entries of the in-memory archive by linear search and keeps each tenant's sync files in
 * step with its documents. The find functions return pointers into the model's vectors, which hold
 * only until that vector grows or is replaced. syncDocument takes the path a document had before a
 * change, drops that entry and adds one for the path syncPath gives now. Nothing here locks the
 * mutex; that is left to the caller.
 */
#include "model.h"

namespace tavlo::devserver {

Role roleFromText(const std::string& text) {
    if (text == "reader")
        return Role::Reader;
    if (text == "editor")
        return Role::Editor;
    if (text == "owner")
        return Role::Owner;
    return Role::None;
}

const char* roleText(Role role) {
    switch (role) {
        case Role::Reader:
            return "reader";
        case Role::Editor:
            return "editor";
        case Role::Owner:
            return "owner";
        case Role::None:
            break;
    }
    return "none";
}

Role User::roleIn(const std::string& tenant) const {
    for (const auto& [code, role] : roles) {
        if (code == tenant)
            return role;
    }
    return Role::None;
}

Json User::tenantsJson() const {
    Json out = Json::object();
    for (const auto& [code, role] : roles)
        out[code] = roleText(role);
    return out;
}

bool Document::inReview() const {
    return data.value("status", "") == "review";
}

// An empty result keeps the document out of the sync files. Otherwise the tenant code goes in
// front: tenant "haus" with path "2024/a.pdf" gives "haus/2024/a.pdf".
std::string Document::syncPath() const {
    if (inReview())
        return {};
    const Json& path = data["path"];
    if (!path.is_string() || path.get<std::string>().empty())
        return {};
    return tenant + "/" + path.get<std::string>();
}

User* Model::findUser(const std::string& name) {
    for (auto& user : users) {
        if (user.name == name)
            return &user;
    }
    return nullptr;
}

Tenant* Model::findTenant(const std::string& code) {
    for (auto& tenant : tenants) {
        if (tenant.code == code)
            return &tenant;
    }
    return nullptr;
}

Document* Model::findDocument(const std::string& id) {
    for (auto& doc : documents) {
        if (doc.id == id)
            return &doc;
    }
    return nullptr;
}

void Model::syncDocument(Document& doc, const std::string& oldSyncPath) {
    Tenant* tenant = findTenant(doc.tenant);
    if (!tenant)
        return;
    // The old entry goes even if no new one follows, so a document put back into review leaves the
    // manifest.
    if (!oldSyncPath.empty())
        tenant->syncFiles.erase(oldSyncPath);
    const std::string path = doc.syncPath();
    if (path.empty() || !doc.file)
        return;
    SyncFile file;
    // Shares the document's bytes rather than copying them.
    file.bytes = doc.file;
    file.size = std::to_string(doc.file->size());
    file.mtime = doc.mtime;
    tenant->syncFiles[path] = std::move(file);
}

// Hundredths of 0 give no fraction at all; 1700000000 with 5 gives "1700000000.05", as the format
// pads to two digits.
std::string mtimeText(long long seconds, int hundredths) {
    std::string text = std::to_string(seconds);
    if (hundredths > 0) {
        char frac[8];
        snprintf(frac, sizeof frac, ".%02d", hundredths % 100);
        text += frac;
    }
    return text;
}

}  // namespace tavlo::devserver
