#pragma once

// A library the extractor loads the first time an archive needs it (unarr, uchardet): most runs
// never do, and every run would otherwise pay for loading it at start-up.

#include <dlfcn.h>

namespace corvanta::extractor {

class LoadedLibrary
{
public:
    explicit LoadedLibrary(const char* name) : m_handle(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}

    // Sets function to the library's symbol of that name; false where there is none.
    template <typename Function> bool take(Function& function, const char* name) const
    {
        function =
            m_handle != nullptr ? reinterpret_cast<Function>(dlsym(m_handle, name)) : nullptr;
        return function != nullptr;
    }

private:
    // Never closed: the functions taken from it are used until the process ends.
    void* m_handle;
};

} // namespace corvanta::extractor
