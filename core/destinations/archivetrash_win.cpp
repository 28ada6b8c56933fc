#include "archivetrash.h"

#include <QDir>
#include <windows.h>

namespace corvanta::core {

namespace {

// FILETIME's 100 ns ticks since 1601 as nanoseconds since 1970.
qint64 nanosecondsSinceEpoch(LARGE_INTEGER ticks)
{
    constexpr qint64 kEpochTicks = 116444736000000000LL;
    return (ticks.QuadPart - kEpochTicks) * 100;
}

class Handle
{
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

} // namespace

// The volume's serial number and the file's index stand for the device and the inode; the
// change time (FILE_BASIC_INFO), which no program can set back, tells a rewrite in place.
std::optional<FileIdentity> fileIdentity(const QByteArray& path)
{
    const std::wstring wide = QDir::toNativeSeparators(QString::fromUtf8(path)).toStdWString();
    const Handle file(::CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
        nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (file.get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file.get(), &info) ||
        !::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &times, sizeof times) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        ::GetFileType(file.get()) != FILE_TYPE_DISK)
        return std::nullopt;
    return FileIdentity{
        info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        nanosecondsSinceEpoch(times.LastWriteTime), nanosecondsSinceEpoch(times.ChangeTime)};
}

// The Recycle Bin is always there: QFile::moveToTrash puts a file into it (IFileOperation).
void prepareHomeTrash() {}

} // namespace corvanta::core
