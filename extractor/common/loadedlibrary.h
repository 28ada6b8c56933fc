#pragma once

// A library the extractor loads the first time an archive needs it (unarr, uchardet,
// libarchive): most runs never do, and every run would otherwise pay for loading it at
// start-up. Linux: dlopen (loadedlibrary_linux.cpp); Windows: LoadLibraryExW from the
// program's own folder and the system's, never the current one (loadedlibrary_win.cpp).

#include <string>

namespace corvanta::extractor {

class LoadedLibrary
{
public:
    // An empty name: the program itself, where the library is linked in (Windows).
    explicit LoadedLibrary(const char* name);

    bool loaded() const { return m_handle != nullptr; }
    // The system's words for why it could not be loaded; empty when it was.
    const std::string& failure() const { return m_failure; }

    // Sets function to the library's symbol of that name; false where there is none.
    template <typename Function> bool take(Function& function, const char* name) const
    {
        function = reinterpret_cast<Function>(symbol(name));
        return function != nullptr;
    }

private:
    void* symbol(const char* name) const;

    // Never closed: the functions taken from it are used until the process ends.
    void* m_handle = nullptr;
    std::string m_failure;
};

} // namespace corvanta::extractor
