/*
 * Loads libzip at run time and gives callers one shared table of its functions. The first call
 * does the loading; later calls get the same table, or the same reason for its absence.
 */
#include "zip/libzipapi.h"

#include "common/loadedlibrary.h"

namespace corvanta::extractor {

namespace {

struct Loaded
{
    LibzipApi api;
    std::string reason; // empty when loaded
};

Loaded load()
{
    Loaded loaded;
    const LoadedLibrary library(CORVANTA_LIBZIP_LIBRARY);
    if (!library.loaded()) {
        loaded.reason = "cannot read this archive: " + library.failure() + " (install libzip4)";
        return loaded;
    }
// Each function is looked up even after one is missing, but the reason names only the first.
#define CORVANTA_LIBZIP_RESOLVE(name)                                                              \
    if (!library.take(loaded.api.name, #name) && loaded.reason.empty())                            \
        loaded.reason = "cannot read this archive: " CORVANTA_LIBZIP_LIBRARY " lacks " #name;
    CORVANTA_LIBZIP_FUNCTIONS(CORVANTA_LIBZIP_RESOLVE)
#undef CORVANTA_LIBZIP_RESOLVE
    return loaded;
}

} // namespace

const LibzipApi* libzip(std::string& reason)
{
    // A failure is kept too, so a libzip installed later is found only by a new process.
    static const Loaded loaded = load();
    if (!loaded.reason.empty()) {
        reason = loaded.reason;
        return nullptr;
    }
    return &loaded.api;
}

} // namespace corvanta::extractor
