#pragma once

// Windows speaks UTF-16; every text of ours is UTF-8. The conversions, the long-path form and
// the errno of a Windows error, in one place for the Windows files of every program.

#include <cerrno>
#include <string>
#include <string_view>
#include <windows.h>

namespace corvanta::base {

// Invalid UTF-8 gives an empty text (a name made of such bytes cannot be asked for anyway).
inline std::wstring toWide(std::string_view text)
{
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// A lone surrogate (a name no Windows program can type) becomes U+FFFD.
inline std::string fromWide(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              length, nullptr, nullptr);
    return text;
}

// The \\?\ form of an absolute path, which no 260-character limit and no name rewriting
// (trailing dots and spaces dropped, "/" read as "\") applies to; a relative path stays as it
// is, since the form has no current folder.
inline std::wstring longPath(std::string_view path)
{
    std::wstring wide = toWide(path);
    for (auto& c : wide) {
        if (c == L'/')
            c = L'\\';
    }
    if (wide.starts_with(L"\\\\?\\"))
        return wide;
    if (wide.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + wide.substr(2);
    if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\')
        return L"\\\\?\\" + wide;
    return wide;
}

// The errno nearest to a Windows error, for callers that report with strerror.
inline int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_PRIVILEGE_NOT_HELD:
        return EPERM;
    default:
        return EIO;
    }
}

// Owns a Windows handle: closed once, when its owner goes.
class WinHandle
{
public:
    WinHandle() = default;
    explicit WinHandle(HANDLE handle) : m_handle(handle) {}
    ~WinHandle() { reset(); }
    WinHandle(WinHandle&& other) noexcept : m_handle(other.release()) {}
    WinHandle& operator=(WinHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    WinHandle(const WinHandle&) = delete;
    WinHandle& operator=(const WinHandle&) = delete;

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    HANDLE release()
    {
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (valid())
            ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

} // namespace corvanta::base
