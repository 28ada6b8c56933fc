#pragma once

// A library the extractor loads the first time an archive needs it (unarr, uchardet): most runs
// never do, and every run would otherwise pay for loading it at start-up.

#include <dlfcn.h>
#include <string>

namespace corvanta::extractor {

class LoadedLibrary
{
public:
    explicit LoadedLibrary(const char* name) : m_handle(dlopen(name, RTLD_NOW | RTLD_LOCAL))
    {
        if (m_handle == nullptr) {
            const char* why = dlerror();
            m_error = why != nullptr ? why : name;
        }
    }

    bool loaded() const { return m_handle != nullptr; }
    // Why it could not be loaded, as the loader says it (the name and the cause).
    const std::string& error() const { return m_error; }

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
    std::string m_error;
};

} // namespace corvanta::extractor
