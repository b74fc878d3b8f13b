// Uploads into a tenant's inbox: multipart parts named "files". Each file
// gives one result per document it holds (a bank statement file may hold
// several statements): accepted, or duplicate by its SHA-256. A file of an
// unsupported type refuses the whole request with 415.

#include "archive.h"
#include "crypto.h"

namespace tavlo::devserver {
namespace {

// Takes the files of one upload request, works out each type from the content and stores what is
// new as documents awaiting review. detect returns a Kind with the type and the bytes of each
// document inside, and statements does the splitting for bank files. upload works in two passes:
// it classifies all files without touching the model, then stores them under the lock, pairing
// files and kinds by index. Access is checked before the body is parsed.
struct Kind {
    std::string contentType;
    std::vector<std::string> documents;  // the file's documents' bytes
};

bool startsWith(const std::string& data, const std::string& magic) {
    return data.compare(0, magic.size(), magic) == 0;
}

// Splits an MT940 statement file at each ":20:" record.
std::vector<std::string> statements(const std::string& data) {
    std::vector<std::string> out;
    // Anything before the first ":20:" is dropped. A record at the very start has no line break
    // before it, hence the separate test. The three lines ":20:A", ":61:x" and ":20:B" give two
    // statements, the first two lines and the last.
    size_t pos = data.rfind(":20:", 0) == 0 ? 0 : data.find("\n:20:");
    while (pos != std::string::npos) {
        if (data[pos] == '\n')
            ++pos;
        size_t next = data.find("\n:20:", pos);
        out.push_back(data.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        pos = next;
    }
    return out;
}

std::optional<Kind> detect(const std::string& data) {
    if (startsWith(data, "%PDF-"))
        return Kind{"application/pdf", {data}};
    if (startsWith(data, "\x89PNG\r\n\x1a\n"))
        return Kind{"image/png", {data}};
    if (startsWith(data, "\xFF\xD8\xFF"))
        return Kind{"image/jpeg", {data}};
    // The explicit length keeps the zero byte, at which a plain literal would end. The two forms
    // are TIFF's little-endian and big-endian byte orders.
    if (startsWith(data, std::string("II*\0", 4)) || startsWith(data, std::string("MM\0*", 4))) {
        return Kind{"image/tiff", {data}};
    }
    size_t first = 0;
    if (startsWith(data, "\xEF\xBB\xBF"))
        first = 3;
    while (first < data.size() && std::isspace(static_cast<unsigned char>(data[first])))
        ++first;
    if (data.compare(first, 5, "<?xml") == 0)
        return Kind{"application/xml", {data}};
    auto parts = statements(data);
    // A ":20:" line alone is not enough: the file must also hold ":60F:", the opening balance
    // field of MT940.
    if (!parts.empty() && data.find(":60F:") != std::string::npos) {
        return Kind{"text/plain", parts};
    }
    return std::nullopt;
}

void upload(App& app, Ctx& ctx) {
    Model& model = app.model();
    {
        std::lock_guard lock(model.mu);
        User& user = requireSession(app, ctx);
        Tenant& tenant = visibleTenant(app, user, ctx.params[0]);
        requireRole(user, tenant.code, Role::Editor);
    }
    if (ctx.contentType.rfind("multipart/form-data", 0) != 0) {
        failValidation({"body", "files"}, "Expected multipart/form-data with files", "missing");
    }
    const auto parts = parseMultipart(ctx.contentType, ctx.req.body);
    if (!parts)
        failValidation({"body"}, "Malformed multipart body", "value_error");
    std::vector<const FormPart*> files;
    for (const auto& part : *parts) {
        if (part.name == "files")
            files.push_back(&part);
    }
    if (files.empty())
        failValidation({"body", "files"}, "Field required", "missing");

    std::vector<Kind> kinds;
    Json refused = Json::array();
    for (const auto* file : files) {
        auto kind = detect(file->data);
        if (!kind) {
            refused.push_back({{"file", file->filename},
                               {"reason",
                                "Unsupported file type: PDF, images (PNG, JPEG, TIFF), "
                                "XML e-invoices and MT940 statements are accepted."}});
            continue;
        }
        kinds.push_back(std::move(*kind));
    }
    // Thrown before anything is stored, so one bad file keeps out the good ones too. Past this
    // point no file was skipped, and kinds[i] belongs to files[i].
    if (!refused.empty())
        throw HttpError{415, refused};

    std::lock_guard lock(model.mu);
    // Looked up again, because the lock was free while the body was parsed and the tenant may have
    // gone.
    Tenant* tenant = model.findTenant(ctx.params[0]);
    if (!tenant)
        fail(404, "Tenant not found");
    Json results = Json::array();
    for (size_t i = 0; i < files.size(); ++i) {
        const FormPart& file = *files[i];
        for (const auto& bytes : kinds[i].documents) {
            const std::string hash = sha256Hex(bytes);
            const Document* existing = nullptr;
            // Documents added earlier in this request are searched too, so the same new file sent
            // twice gives accepted, then duplicate. Copies in other tenants do not count.
            for (const auto& doc : model.documents) {
                if (doc.tenant == tenant->code && doc.sha256 == hash)
                    existing = &doc;
            }
            Json result;
            result["file"] = file.filename;
            result["sha256"] = hash;
            if (existing) {
                result["outcome"] = "duplicate";
                result["document_id"] = existing->id;
                result["reason"] = "Already in the archive as document " + existing->id + ".";
                results.push_back(result);
                continue;
            }
            Document doc;
            doc.id = std::to_string(model.nextDocumentId++);
            doc.tenant = tenant->code;
            doc.contentType = kinds[i].contentType;
            doc.sha256 = hash;
            doc.file = std::make_shared<const std::string>(bytes);
            doc.mtime = std::to_string(epochNow());
            if (doc.contentType == "text/plain" || doc.contentType == "application/xml") {
                // The first 20000 bytes serve as the only page, which lets search find the text at
                // once; PDFs and images start without pages.
                doc.pages = {bytes.substr(0, 20000)};
            }
            Json d;
            d["id"] = doc.id;
            d["tenant"] = tenant->code;
            d["status"] = "review";
            // Unknown values are set to null rather than left out: search reads doc_date and
            // correspondent_name with operator[] on a const object, which requires the keys to
            // exist.
            d["correspondent"] = nullptr;
            d["correspondent_name"] = nullptr;
            d["type"] = nullptr;
            d["doc_date"] = nullptr;
            d["number"] = nullptr;
            d["title"] = nullptr;
            d["area"] = nullptr;
            d["original_filename"] = file.filename;
            d["language"] = nullptr;
            d["fields"] = Json::object();
            d["tags"] = Json::array();
            d["checks"] =
                Json::array({{{"kind", "new"},
                              {"message", "Uploaded from the desktop; recognition pending."}}});
            d["path"] = nullptr;
            d["uploaded"] = isoNow();
            doc.data = d;
            result["outcome"] = "accepted";
            result["document_id"] = doc.id;
            result["reason"] = nullptr;
            results.push_back(result);
            // doc must not be read after the move, so result takes its id first.
            model.documents.push_back(std::move(doc));
        }
    }
    sendJson(ctx, 200, results);
}

}  // namespace

void registerUpload(App& app) {
    app.route("POST", "/api/v1/tenants/([^/]+)/inbox", [&app](Ctx& c) { upload(app, c); });
}

}  // namespace tavlo::devserver
