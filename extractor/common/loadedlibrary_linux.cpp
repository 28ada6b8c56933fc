/*
 * Loads a shared library with dlopen, resolving its symbols at once and privately, and keeps
 * dlerror's words when that fails.
 */
#include "common/loadedlibrary.h"

#include <dlfcn.h>

namespace corvanta::extractor {

LoadedLibrary::LoadedLibrary(const char* name) : m_handle(dlopen(name, RTLD_NOW | RTLD_LOCAL))
{
    if (m_handle == nullptr) {
        const char* why = dlerror();
        m_failure = why != nullptr ? why : name;
    }
}

void* LoadedLibrary::symbol(const char* name) const
{
    return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}

} // namespace corvanta::extractor
