/*
 * Answers the file questions through Win32 handles and maps system errors to errno values, so
 * callers find the reason in one place. pathStatus opens a handle of its own just for the query
 * and closes it before judging the answers; readAt and tryLockExclusively borrow the handle behind
 * a C runtime descriptor and leave it open.
 */
#include "pathstatus.h"

#include <QDir>
#include <cerrno>
#include <io.h>
#include <windows.h>

namespace corvanta::core {

namespace {

// FILETIME's 100 ns ticks since 1601 as nanoseconds since 1970.
qint64 nanosecondsSinceEpoch(LARGE_INTEGER ticks)
{
    // The ticks from 1601 to 1970; a time one tick later gives 100 ns.
    constexpr qint64 kEpochTicks = 116444736000000000LL;
    return (ticks.QuadPart - kEpochTicks) * 100;
}

int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    default:
        return EIO;
    }
}

} // namespace

std::optional<PathStatus> pathStatus(const QByteArray& path, bool followLink)
{
    const std::wstring wide = QDir::toNativeSeparators(QString::fromUtf8(path)).toStdWString();
    // CreateFileW opens a folder only with this flag.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLink)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Only attributes are asked for and all sharing is allowed, so the query does not stop other
    // programs from reading, writing or deleting the file meanwhile.
    const HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoOf(::GetLastError());
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    const bool told = ::GetFileInformationByHandle(file, &info) &&
                      ::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times);
    const DWORD type = ::GetFileType(file);
    ::CloseHandle(file);
    if (!told) {
        errno = EIO;
        return std::nullopt;
    }
    using Kind = PathStatus::Kind;
    // The order matters: a junction has both the reparse point and the directory attribute and
    // must come out as a link.
    const Kind kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::Link
                      : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? Kind::Folder
                      : type == FILE_TYPE_PIPE                               ? Kind::NamedPipe
                      : type == FILE_TYPE_DISK                               ? Kind::Regular
                                                                             : Kind::Other;
    return PathStatus{kind,
                      info.dwVolumeSerialNumber,
                      (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                      nanosecondsSinceEpoch(times.LastWriteTime),
                      nanosecondsSinceEpoch(times.ChangeTime)};
}

qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset)
{
    OVERLAPPED at{};
    // The offset travels in two halves: 0x100000005 becomes 5 here and 1 in OffsetHigh.
    at.Offset = DWORD(quint64(offset));
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD read = 0;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // One call asks for at most 1 GiB, which keeps the size within a DWORD; a larger request
    // simply gets a smaller count back.
    if (::ReadFile(handle, buffer, DWORD(qMin<qint64>(size, 1 << 30)), &read, &at))
        return read;
    // A read at an offset past the last byte is reported as an error here, but to callers it is
    // the normal end of the file.
    if (::GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    errno = EIO;
    return -1;
}

bool tryLockExclusively(int fd, bool& busy)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED whole{};
    // The range starts at offset 0 and has the greatest possible length, so it covers the file
    // however far it grows.
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole))
        return true;
    busy = ::GetLastError() == ERROR_LOCK_VIOLATION;
    errno = busy ? EWOULDBLOCK : EIO;
    return false;
}

void wipeSecret(char* data, std::size_t size)
{
    ::SecureZeroMemory(data, size);
}

} // namespace corvanta::core
