#include "batch.h"

#include <filesystem>
#include <set>

#include "atomic_file.h"
#include "files.h"

namespace syncstick {

Batch::Batch(const OpenFolder& stick) : stick_(stick) {}

Batch::~Batch() = default;

void Batch::add(std::unique_ptr<AtomicFile> file, Stored what) {
    // A folder on the stick could be another file system mounted there; the
    // stick's flush would not reach it, nor the folders created on it.
    if (file->device() != stick_.device()) {
        elsewhere_.try_emplace(file->device(),
                               std::filesystem::path(file->tempPath()).parent_path().string());
    }
    file->close();  // keeps open descriptors few however large the batch
    if (files_.empty())
        started_ = std::chrono::steady_clock::now();
    bytes_ += what.bytes;
    files_.push_back({std::move(file), std::move(what)});
}

bool Batch::full() const {
    return files_.size() >= k_batch_files || bytes_ >= k_batch_bytes ||
           (!files_.empty() && std::chrono::steady_clock::now() - started_ >= k_batch_age);
}

void Batch::commit(const Record& record) {
    std::vector<Pending> files;
    files.swap(files_);
    std::map<dev_t, std::string> elsewhere;
    elsewhere.swap(elsewhere_);
    bytes_ = 0;
    if (files.empty())
        return;
    // Leaving early destroys `files`, which removes every temporary file
    // that was not renamed yet.
    stick_.syncFileSystem();
    for (const auto& [device, folder] : elsewhere)
        OpenFolder(folder).syncFileSystem();
    std::set<std::string> folders;
    for (auto& pending : files) {
        pending.file->rename();
        folders.insert(std::filesystem::path(pending.file->destination()).parent_path());
    }
    for (const auto& folder : folders)
        syncFolder(folder);
    for (const auto& pending : files)
        record(pending.what);
}

}  // namespace syncstick
