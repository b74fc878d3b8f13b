#pragma once
// The in-memory archive: users, tenants, documents, sessions, sync files and
// everything else the stand-in answers from. One mutex guards all of it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavlo::devserver {

using Json = nlohmann::ordered_json;
using Blob = std::shared_ptr<const std::string>;
using Clock = std::chrono::steady_clock;

enum class Role { None = 0, Reader = 1, Editor = 2, Owner = 3 };
Role roleFromText(const std::string& text);
const char* roleText(Role role);

struct User {
    std::string name;
    std::string fullName;
    std::string email;
    std::string passwordSalt;  // hex
    std::string passwordHash;  // PBKDF2-HMAC-SHA256, hex
    int passwordIterations = 0;
    bool admin = false;
    std::string totpSecret;  // raw bytes; empty: no second factor
    struct RecoveryCode {
        std::string hash;  // SHA-256 hex of the code
        bool used = false;
    };
    std::vector<RecoveryCode> recoveryCodes;
    long long lastTotpStep = -1;                      // a code is accepted once only
    std::vector<std::pair<std::string, Role>> roles;  // tenant code to role, in order
    Role roleIn(const std::string& tenant) const;
    Json tenantsJson() const;
};

// A file of the sync manifest: real bytes, or bytes generated from the path
// on the fly (benchmarks ask for thousands of them).
struct SyncFile {
    std::string size;   // exact JSON number text
    std::string mtime;  // exact JSON number text
    Blob bytes;
    bool generated = false;
    uint64_t generatedSize = 0;
    uint64_t length() const { return generated ? generatedSize : (bytes ? bytes->size() : 0); }
};

struct Document {
    std::string id;
    std::string tenant;
    Json data;  // the document object as answered
    Blob file;
    std::string contentType;  // "application/pdf", "image/png"
    std::string sha256;
    std::vector<std::string> pages;  // text of each page; also what search reads
    std::string mtime;               // number text for the sync manifest
    Json pageData = Json::object();  // tax, employer, paper, gobd of the page answer
    bool inReview() const;
    std::string syncPath() const;  // "haus/2024/…pdf", empty while in review
};

struct Tenant {
    std::string code;
    std::string name;
    std::string backupKey;  // 32 raw bytes
    Json correspondents = Json::array();
    Json types = Json::array();
    Json areas = Json::array();
    Json taxCategories = Json::array();
    Json employers = Json::array();
    Json knownTags = Json::array();
    Json fieldNames = Json::array();
    Json languages = Json::array();
    Json paperLocations = Json::array();
    int nextPaperLabel = 1;
    Json backup = Json::object();               // last backup, pending requests
    std::map<std::string, SyncFile> syncFiles;  // by manifest path
};

struct Session {
    std::string user;
    Clock::time_point lastUsed;
};

struct SyncKey {
    int id = 0;
    std::string user;
    std::string name;
    std::string created;
};

struct AppLogin {
    std::string userCode;
    std::string pollHash;  // SHA-256 of the poll token
    std::string device;
    Clock::time_point created;
    int expiresIn = 600;
    std::string approvedBy;  // user name once approved
    bool denied = false;
};

// Everything the archive holds, apart from the lock that guards it; a reset
// of the test hooks assigns a fresh one.
struct ModelData {
    std::vector<User> users;
    std::vector<Tenant> tenants;
    std::vector<Document> documents;
    Json deadlines = Json::array();
    Json serverStatus = Json::object();
    Json inventory = Json::array();    // known USB items: name, tenant, vendor_id, …
    Json deviceInbox = Json::array();  // "Erkannte Geräte"
    Json usbReports = Json::array();   // every report as received
    Json syncReports = Json::array();
    std::string syncKeyPrefix = "tsk_";
    int nextDocumentId = 5000;
    int nextSyncKeyId = 1;

    // Keyed by the SHA-256 of the secret, so no token is kept in the clear.
    std::unordered_map<std::string, Session> sessions;
    std::unordered_map<std::string, Session> webSessions;
    std::unordered_map<std::string, SyncKey> syncKeys;
    std::unordered_map<std::string, std::string> deviceTokens;  // to user name
    std::vector<AppLogin> appLogins;
};

struct Model : ModelData {
    std::mutex mu;

    User* findUser(const std::string& name);
    Tenant* findTenant(const std::string& code);
    Document* findDocument(const std::string& id);
    // Adds or moves the document's file in its tenant's sync files.
    void syncDocument(Document& doc, const std::string& oldSyncPath);
};

// Reads the demo data file and builds the model; throws std::runtime_error
// with a clear message on any problem.
void loadModel(Model& model, const std::string& path);
// Puts the model back to the data file's contents, as at start; the caller
// holds the lock.
void resetModel(Model& model, const std::string& path);

// The text of a JSON number for a time: "1700000000" or "1700000000.50".
std::string mtimeText(long long seconds, int hundredths);

}  // namespace tavlo::devserver
