#include "common/loadedlibrary.h"
#include "widetext_win.h"

namespace corvanta::extractor {

namespace {

std::string systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text != nullptr ? text : L"", length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return base::fromWide(message);
}

} // namespace

// A DLL beside Unzip.exe, where the installer puts it, or the system's; never one planted in
// the current folder (the folder of the archive being extracted).
LoadedLibrary::LoadedLibrary(const char* name)
{
    if (*name == '\0') {
        m_handle = ::GetModuleHandleW(nullptr);
        return;
    }
    const std::wstring wide = base::toWide(name);
    HMODULE module = ::LoadLibraryExW(
        wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        m_failure = std::string(name) + ": " + systemMessage(::GetLastError());
    m_handle = module;
}

void* LoadedLibrary::symbol(const char* name) const
{
    if (m_handle == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

} // namespace corvanta::extractor
