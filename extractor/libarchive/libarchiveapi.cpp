/*
 * Opens the library at run time and fills one table of function pointers, or a reason why it
 * cannot be used; the table is handed out only when each listed function was found.
 */
#include "libarchive/libarchiveapi.h"

#include "common/loadedlibrary.h"

namespace corvanta::extractor {

namespace {

constexpr const char* kLibrary = CORVANTA_LIBARCHIVE_LIBRARY;

struct Loaded
{
    LibarchiveApi api;
    std::string reason; // empty when loaded
};

Loaded load()
{
    Loaded loaded;
    const LoadedLibrary library(kLibrary);
    if (!library.loaded()) {
        loaded.reason =
            "cannot read this kind of archive: " + library.failure() + CORVANTA_LIBARCHIVE_HINT;
        return loaded;
    }
// The first function missing gives the reason; later ones leave it as it is.
#define CORVANTA_LIBARCHIVE_RESOLVE(name)                                                          \
    if (!library.take(loaded.api.name, #name) && loaded.reason.empty())                            \
        loaded.reason =                                                                            \
            std::string("cannot read this kind of archive: ") + kLibrary + " lacks " #name;
    CORVANTA_LIBARCHIVE_FUNCTIONS(CORVANTA_LIBARCHIVE_RESOLVE)
#undef CORVANTA_LIBARCHIVE_RESOLVE
    return loaded;
}

} // namespace

const LibarchiveApi* libarchive(std::string& reason)
{
    // Loaded once; a failure is kept too, so later calls give the same reason without trying
    // again.
    static const Loaded loaded = load();
    if (!loaded.reason.empty()) {
        reason = loaded.reason;
        return nullptr;
    }
    return &loaded.api;
}

} // namespace corvanta::extractor
