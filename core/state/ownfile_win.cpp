/*
 * Opens a path through CreateFileW and hands back a C runtime descriptor only when the handle
 * proves to be a disk file of this user. The checks question the opened handle, not the path, so
 * what was checked is what is later read or written. Every other outcome sets a problem and leaves
 * the descriptor unset.
 */
#include "fileowner_win.h"
#include "ownfile.h"

#include <QDir>
#include <cerrno>
#include <io.h>

namespace corvanta::core {

// Opened sharing reading and writing (another copy of the program may read its state at the
// same time; its lock is a lock of its own, not a sharing mode), a reparse point not followed.
OwnFile openOwnFile(const QString& path, int flags)
{
    OwnFile file;
    const std::wstring wide = base::longPath(QDir::toNativeSeparators(path).toStdString());
    const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    // Appending asks for FILE_APPEND_DATA without the general right to write, so the system puts
    // each write at the end. The two rights added to write access serve the attribute and owner
    // queries below.
    const DWORD wanted = access == O_RDONLY ? GENERIC_READ
                         : access == O_WRONLY
                             ? ((flags & O_APPEND) ? FILE_APPEND_DATA : GENERIC_WRITE) |
                                   FILE_READ_ATTRIBUTES | READ_CONTROL
                             : GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = (flags & O_CREAT) ? OPEN_ALWAYS : OPEN_EXISTING;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened at all, and would be
    // reported as CannotOpen instead of NotRegular.
    base::WinHandle handle(::CreateFileW(
        wide.c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        disposition, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        file.error = base::errnoOf(::GetLastError());
        file.problem =
            file.error == ENOENT ? OwnFile::Problem::Missing : OwnFile::Problem::CannotOpen;
        return file;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
        file.error = base::errnoOf(::GetLastError());
        file.problem = OwnFile::Problem::CannotOpen;
        return file;
    }
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    file.status.st_size = decltype(file.status.st_size)(size);
    // Asked before the folder test: a junction carries both attributes and must count as a link.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        file.problem = OwnFile::Problem::Link;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        file.status.st_mode = S_IFDIR;
        file.problem = OwnFile::Problem::NotRegular;
    } else if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
        file.problem = OwnFile::Problem::NotRegular;
    } else if (!base::ownedByThisUser(handle.get())) {
        file.problem = OwnFile::Problem::OtherOwner;
    } else {
        file.status.st_mode = S_IFREG;
        file.fd = base::FileDescriptor(::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()),
                                                         access == O_RDONLY   ? _O_RDONLY
                                                         : (flags & O_APPEND) ? _O_APPEND
                                                                              : 0));
        if (!file.fd) {
            file.error = EMFILE;
            file.problem = OwnFile::Problem::CannotOpen;
            return file;
        }
        // The descriptor now owns the handle and closes it; released only after success, so a
        // failed conversion leaves it to WinHandle.
        handle.release();
    }
    return file;
}

} // namespace corvanta::core
