#include "filesystemtype.h"
#include "widetext_win.h"

#include <algorithm>
#include <vector>

namespace corvanta::watcher {

// On Windows the type is GetDriveType's: a mapped or UNC network share (SMB, WebDAV) tells its
// folder's changes made from this computer only, as Linux's network file systems do.
std::optional<std::string_view> blindFileSystemName(std::uint64_t magic)
{
    if (magic == DRIVE_REMOTE)
        return std::string_view("SMB");
    return std::nullopt;
}

std::optional<std::uint64_t> fileSystemTypeOf(const std::string& path)
{
    const std::wstring wide = base::longPath(path);
    if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        errno = base::errnoOf(::GetLastError());
        return std::nullopt;
    }
    // The plain form: a volume named "\\?\C:\" or "\\?\UNC\..." is no drive to GetDriveType.
    std::wstring plain = base::toWide(path);
    std::replace(plain.begin(), plain.end(), L'/', L'\\');
    std::vector<wchar_t> root(plain.size() + 2, L'\0');
    if (!::GetVolumePathNameW(plain.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        errno = base::errnoOf(::GetLastError());
        return std::nullopt;
    }
    return ::GetDriveTypeW(root.data());
}

} // namespace corvanta::watcher
