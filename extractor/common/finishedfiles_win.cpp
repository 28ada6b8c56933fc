/*
 * Compares files through their Windows handles: sizes first and then bytes for content, volume and
 * file index for identity. Both checks pass through regularFile, so a folder, a reparse point or a
 * handle that is not on a disk never matches, and a failed call gives false.
 */
#include "common/finishedfiles.h"
#include "common/ntfiles_win.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace corvanta::extractor {

using namespace nt;

namespace {

constexpr DWORD kComparePiece = 128 * 1024;

// All of size bytes at offset, or false; the handle's own position is left alone.
bool readFully(HANDLE file, char* buffer, DWORD size, ULONGLONG offset)
{
    while (size > 0) {
        OVERLAPPED at{};
        // The offset travels in two 32-bit halves, so files over 4 GiB work: 0x100020000 becomes
        // Offset 0x20000 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        // ReadFile may give less than asked, hence the loop; the end of the file before size bytes
        // have come is a failure.
        if (!::ReadFile(file, buffer, size, &read, &at) || read == 0)
            return false;
        buffer += read;
        size -= read;
        offset += read;
    }
    return true;
}

bool regularFile(HANDLE file, BY_HANDLE_FILE_INFORMATION& info)
{
    // The first call fills info, so it must come before the test of the attributes; callers use
    // info only after true.
    return ::GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           ::GetFileType(file) == FILE_TYPE_DISK;
}

} // namespace

bool sameFileContent(int a, int b)
{
    const HANDLE first = handleOf(a);
    const HANDLE second = handleOf(b);
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION two{};
    if (!regularFile(first, one) || !regularFile(second, two) ||
        one.nFileSizeHigh != two.nFileSizeHigh || one.nFileSizeLow != two.nFileSizeLow)
        return false;
    const ULONGLONG size = (ULONGLONG(one.nFileSizeHigh) << 32) | one.nFileSizeLow;
    const auto buffers = std::make_unique<char[]>(2 * kComparePiece);
    char* const left = buffers.get();
    char* const right = left + kComparePiece;
    for (ULONGLONG offset = 0; offset < size;) {
        // The minimum is taken in 64 bits before the cast, so a remainder over 4 GiB is not cut;
        // the result is at most kComparePiece.
        const auto piece = static_cast<DWORD>(std::min<ULONGLONG>(kComparePiece, size - offset));
        if (!readFully(first, left, piece, offset) || !readFully(second, right, piece, offset) ||
            std::memcmp(left, right, piece) != 0)
            return false;
        offset += piece;
    }
    return true;
}

// The extractor makes no symbolic link on Windows (it needs a privilege or developer mode, and
// Wine makes none): nothing there is one of ours.
bool isSymbolicLinkTo(int, const std::string&, const std::string&)
{
    return false;
}

bool isSameFile(int folder, const std::string& leaf, int targetFolder,
                const std::string& targetLeaf)
{
    WinHandle linked;
    WinHandle target;
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION two{};
    // An NTSTATUS below zero is a failure. openRelative opens a reparse point as itself, which
    // regularFile then refuses. Both handles are still open when the indexes are compared, so
    // neither index can have passed to another file in between.
    return openRelative(handleOf(folder), base::toWide(leaf), FILE_READ_ATTRIBUTES, kOpen, 0,
                        linked) >= 0 &&
           openRelative(handleOf(targetFolder), base::toWide(targetLeaf), FILE_READ_ATTRIBUTES,
                        kOpen, 0, target) >= 0 &&
           regularFile(linked.get(), one) && regularFile(target.get(), two) &&
           one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
           one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
}

} // namespace corvanta::extractor
