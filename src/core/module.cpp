/*
 * Loads shared libraries by file name and resolves entry points in them. The handle map and its
 * mutex are shared by all callers: a library is opened on the first request for it, and later
 * requests go straight to the symbol lookup.
 */
#include "core/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "core/error.h"

namespace fs = std::filesystem;

namespace parlaverse {

namespace {

fs::path program_directory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

void* module_entry(const std::string& file_name, const std::string& symbol, const std::string& kind) {
    static std::mutex mutex;
    // Handles stay open for the life of the process: code from them may run
    // until the end.
    static std::map<std::string, void*> handles;
    std::lock_guard lock(mutex);
    auto it = handles.find(file_name);
    if (it == handles.end()) {
        std::vector<fs::path> candidates = {program_directory() / file_name};
#ifdef PARLAVERSE_MODULE_DIR
        candidates.push_back(fs::path(PARLAVERSE_MODULE_DIR) / file_name);
#endif
        void* handle = nullptr;
        std::string failure = file_name + " not found";
        for (const auto& path : candidates) {
            std::error_code ec;
            if (!fs::exists(path, ec)) continue;
            // RTLD_NOW makes unresolved symbols fail here rather than in a later call; RTLD_LOCAL
            // keeps the module's symbols from serving libraries loaded afterwards.
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle) break;
            failure = dlerror();
        }
        // Thrown before the map is touched, so a failed load is not remembered and the next call
        // searches again.
        if (!handle) throw Error(kind, "cannot load " + file_name + ": " + failure);
        it = handles.emplace(file_name, handle).first;
    }
    void* entry = dlsym(it->second, symbol.c_str());
    if (!entry) throw Error(kind, "no " + symbol + " in " + file_name);
    return entry;
}

}  // namespace parlaverse
