/*
 * Serves the link maker through two kinds of call. Type queries and time changes open the leaf
 * relative to the folder's handle, while hard links and removals need a full path, which nameIn
 * builds from that handle at the time of the call. Failures the callers act on are reported
 * through errno, as on Linux.
 */
#include "common/destination.h"
#include "common/filemodes.h"
#include "common/ntfiles_win.h"
#include "libarchive/linkfiles.h"
#include "widetext_win.h"

#include <cerrno>
#include <windows.h>

namespace corvanta::extractor {

using namespace nt;

namespace {

// The full name of leaf in folder, from the folder's own handle: the Win32 calls for hard links
// and times take names, not a folder's handle.
std::wstring nameIn(int folder, const std::string& leaf)
{
    const HANDLE at = handleOf(folder);
    std::wstring path(MAX_PATH, L'\0');
    // The call returns the length without the terminator when the name fits, but the size
    // including it when it does not. A name of 300 characters first gives 301, the buffer grows to
    // 302, and the second call returns 300.
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(at, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    return path + L'\\' + base::toWide(leaf);
}

} // namespace

unsigned leafType(int folder, const std::string& leaf)
{
    WinHandle opened;
    const NTSTATUS status =
        openRelative(handleOf(folder), base::toWide(leaf), FILE_READ_ATTRIBUTES, kOpen, 0, opened);
    if (status < 0) {
        errno = errnoOfStatus(status);
        return 0;
    }
    const DWORD attributes = attributesOf(opened.get());
    // The reparse test has to come first: a junction carries the directory attribute too and would
    // otherwise pass for a folder.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? S_IFLNK
           : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? S_IFDIR
                                                            : S_IFREG;
}

unsigned pathType(int root, const std::string& path)
{
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        return leafType(root, path);
    // For a/b/c this opens a/b, then asks for c in it. An open stopped by a link on the way counts
    // as a link; other failures answer 0.
    const corvanta::base::FileDescriptor folder(openFolderBeneath(root, path.substr(0, cut)));
    if (!folder.valid())
        return errno == ELOOP || errno == EXDEV ? S_IFLNK : 0;
    return leafType(folder.get(), path.substr(cut + 1));
}

int makeHardLink(int fromFolder, const std::string& fromLeaf, int folder, const std::string& leaf)
{
    const std::wstring existing = nameIn(fromFolder, fromLeaf);
    const std::wstring made = nameIn(folder, leaf);
    if (existing.empty() || made.empty()) {
        errno = base::errnoOf(::GetLastError());
        return -1;
    }
    // Win32 takes the new name first, the reverse of this function's order.
    if (::CreateHardLinkW(made.c_str(), existing.c_str(), nullptr))
        return 0;
    const DWORD error = ::GetLastError();
    // FAT and exFAT hold no hard links; nor do some network shares.
    errno = error == ERROR_NOT_SAME_DEVICE ? EXDEV
            : error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED
                ? EPERM
                : base::errnoOf(error);
    return -1;
}

int removeLeaf(int folder, const std::string& leaf)
{
    const std::wstring name = nameIn(folder, leaf);
    if (!name.empty() && ::DeleteFileW(name.c_str()))
        return 0;
    errno = base::errnoOf(::GetLastError());
    return -1;
}

void setLinkTime(int folder, const std::string& leaf, int64_t mtime)
{
    WinHandle opened;
    if (openRelative(handleOf(folder), base::toWide(leaf), FILE_WRITE_ATTRIBUTES, kOpen, 0,
                     opened) < 0)
        return;
    // 100-nanosecond intervals since 1601.
    const uint64_t ticks = static_cast<uint64_t>(mtime + 11644473600LL) * 10000000ULL;
    // For mtime 0 the count is 116444736000000000, stored as two 32-bit halves.
    const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ::SetFileTime(opened.get(), nullptr, nullptr, &written);
}

} // namespace corvanta::extractor
