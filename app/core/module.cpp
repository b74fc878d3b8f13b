#include "core/module.h"

#include <dlfcn.h>
#include <glib.h>

#include <map>
#include <mutex>
#include <utility>

namespace tavlo::core {

namespace {

// The folder of the binary this function was linked into.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    gchar* folder = g_path_get_dirname(info.dli_fname);
    std::string text(folder);
    g_free(folder);
    return text;
}

}  // namespace

ModuleMissing::ModuleMissing(std::string file, const std::string& reason)
    : std::runtime_error(file + ": " + reason), file_(std::move(file)) {}

std::string moduleFolder() {
    const char* named = g_getenv("TAVLO_MODULE_DIR");
    if (named != nullptr && *named != '\0')
        return named;
    return ownFolder();
}

void* moduleEntry(const std::string& file, const char* entry) {
    const std::string folder = moduleFolder();
    if (folder.empty())
        throw ModuleMissing(file, "the folder of the app's modules is unknown");
    const std::string path = folder + "/" + file;
    // Workers ask for modules and may still do so while the process exits,
    // so the table is never destroyed. Every file opened so far, by path. A
    // failed open is tried again next time: the installation may have been
    // repaired meanwhile.
    static auto* const lock = new std::mutex;
    static auto* const opened = new std::map<std::string, void*>;
    std::lock_guard<std::mutex> hold(*lock);
    void*& handle = (*opened)[path];
    if (handle == nullptr) {
        // Local: a module's symbols never stand in for the app's or another
        // module's. It stays loaded: what it handed out lives as long as the
        // process.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) {
            const char* reason = dlerror();
            throw ModuleMissing(file, reason != nullptr ? reason : "cannot be opened: " + path);
        }
    }
    void* symbol = dlsym(handle, entry);
    if (symbol == nullptr)
        throw ModuleMissing(file, std::string("has no entry point ") + entry);
    return symbol;
}

}  // namespace tavlo::core
