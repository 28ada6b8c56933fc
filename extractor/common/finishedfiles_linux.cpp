/*
 * Checks what already stands on disk: contents by reading two open files piece by piece, a
 * symbolic link by its stored text, a hard link by device and inode. A system call that fails,
 * other than an interrupted read, gives the same false as a real difference.
 */
#include "common/finishedfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::extractor {

namespace {

constexpr size_t kComparePiece = 128 * 1024;

// All of size bytes at offset, or false.
bool readFully(int fd, char* buffer, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = pread(fd, buffer, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before size bytes came, as when it shrank after fstat; without
        // this the loop would never end.
        if (n <= 0)
            return false;
        buffer += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

bool sameFileContent(int a, int b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    if (fstat(a, &first) != 0 || fstat(b, &second) != 0 || !S_ISREG(first.st_mode) ||
        !S_ISREG(second.st_mode) || first.st_size != second.st_size)
        return false;
    const auto buffers = std::make_unique<char[]>(2 * kComparePiece);
    char* const left = buffers.get();
    char* const right = left + kComparePiece;
    // A file of 300 KiB is compared in pieces of 128, 128 and 44 KiB; two empty files skip the
    // loop and count as the same.
    for (off_t offset = 0; offset < first.st_size;) {
        const auto piece =
            static_cast<size_t>(std::min<off_t>(off_t(kComparePiece), first.st_size - offset));
        if (!readFully(a, left, piece, offset) || !readFully(b, right, piece, offset) ||
            std::memcmp(left, right, piece) != 0)
            return false;
        offset += off_t(piece);
    }
    return true;
}

bool isSymbolicLinkTo(int folder, const std::string& leaf, const std::string& target)
{
    // The extra byte shows up a longer link, since readlinkat cuts without an error: for target
    // "lib" a link to "library" fills 4 bytes, and 4 is not 3.
    std::string text(target.size() + 1, '\0');
    const ssize_t n = readlinkat(folder, leaf.c_str(), text.data(), text.size());
    return n >= 0 && static_cast<size_t>(n) == target.size() &&
           text.compare(0, target.size(), target) == 0;
}

bool isSameFile(int folder, const std::string& leaf, int targetFolder,
                const std::string& targetLeaf)
{
    struct stat linked
    {
    };
    struct stat target
    {
    };
    return fstatat(folder, leaf.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(targetFolder, targetLeaf.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(linked.st_mode) && linked.st_dev == target.st_dev &&
           linked.st_ino == target.st_ino;
}

} // namespace corvanta::extractor
