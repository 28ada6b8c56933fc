/*
 * Answers questions about files with single system calls and turns the results into the
 * platform-neutral types. A failing call leaves its errno for the caller, and reading and locking
 * start again when a signal interrupts them.
 */
#include "pathstatus.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::core {

namespace {

qint64 nanoseconds(const timespec& t)
{
    // 2 s and 5 ns give 2000000005.
    return qint64(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

} // namespace

std::optional<PathStatus> pathStatus(const QByteArray& path, bool followLink)
{
    struct stat st
    {
    };
    if ((followLink ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) != 0)
        return std::nullopt;
    using Kind = PathStatus::Kind;
    const Kind kind = S_ISREG(st.st_mode)    ? Kind::Regular
                      : S_ISDIR(st.st_mode)  ? Kind::Folder
                      : S_ISLNK(st.st_mode)  ? Kind::Link
                      : S_ISFIFO(st.st_mode) ? Kind::NamedPipe
                                             : Kind::Other;
    return PathStatus{kind,
                      quint64(st.st_dev),
                      quint64(st.st_ino),
                      qint64(st.st_size),
                      nanoseconds(st.st_mtim),
                      nanoseconds(st.st_ctim)};
}

qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool tryLockExclusively(int fd, bool& busy)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EINTR)
            break;
    }
    // EWOULDBLOCK means that the lock is held through another open of the file; with any other
    // error busy becomes false and errno tells why.
    busy = errno == EWOULDBLOCK;
    return false;
}

void wipeSecret(char* data, std::size_t size)
{
    // A plain memset on memory that is not read again may be optimized away; this call is not.
    explicit_bzero(data, size);
}

} // namespace corvanta::core
