#include "libarchive/libarchiveapi.h"

#include <dlfcn.h>

namespace corvanta::extractor {

namespace {

constexpr const char* kLibrary = "libarchive.so.13";

struct Loaded
{
    LibarchiveApi api;
    std::string reason; // empty when loaded
};

Loaded load()
{
    Loaded loaded;
    // Never unloaded: the process ends soon after the archive is read.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        loaded.reason = std::string("cannot read this kind of archive: ") +
                        (why != nullptr ? why : kLibrary) + " (install libarchive13)";
        return loaded;
    }
#define CORVANTA_LIBARCHIVE_RESOLVE(name)                                                          \
    loaded.api.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                   \
    if (loaded.api.name == nullptr && loaded.reason.empty())                                       \
        loaded.reason =                                                                            \
            std::string("cannot read this kind of archive: ") + kLibrary + " lacks " #name;
    CORVANTA_LIBARCHIVE_FUNCTIONS(CORVANTA_LIBARCHIVE_RESOLVE)
#undef CORVANTA_LIBARCHIVE_RESOLVE
    return loaded;
}

} // namespace

const LibarchiveApi* libarchive(std::string& reason)
{
    static const Loaded loaded = load();
    if (!loaded.reason.empty()) {
        reason = loaded.reason;
        return nullptr;
    }
    return &loaded.api;
}

} // namespace corvanta::extractor
