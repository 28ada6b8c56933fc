#include "exchangefiles.h"
#include "fileowner_win.h"
#include "widetext_win.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <memory>

namespace corvanta::exchange {

char pathSeparator()
{
    return '\\';
}

std::string_view watcherExecutableName()
{
    return "CorvantaWrapper.exe";
}

std::string_view extractorExecutableName()
{
    return "Unzip.exe";
}

// Opened sharing reading, writing and deleting: the front end and the watcher use the same
// files at once, and the front end removes the stop marker the watcher looks for. Appends are
// made with FILE_APPEND_DATA alone, which the system puts at the end whatever the offset, so
// two writers never overwrite each other's lines.
corvanta::base::FileDescriptor openExchangeFile(const std::string& path, ExchangeAccess access,
                                                std::string& error)
{
    const std::wstring wide = base::longPath(path);
    const auto fail = [&](std::string reason, int number) {
        error = path + reason;
        errno = number;
        return corvanta::base::FileDescriptor();
    };
    const auto failWith = [&](DWORD windowsError) {
        const int number = base::errnoOf(windowsError);
        return fail(": " + std::string(std::strerror(number)), number);
    };

    DWORD wanted = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    int descriptorFlags = _O_RDONLY;
    switch (access) {
    case ExchangeAccess::Read:
        break;
    case ExchangeAccess::Append:
        wanted = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
        disposition = OPEN_ALWAYS;
        descriptorFlags = _O_WRONLY | _O_APPEND;
        break;
    case ExchangeAccess::Replace:
        wanted = GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL;
        disposition = OPEN_ALWAYS;
        descriptorFlags = _O_WRONLY;
        break;
    }
    // A folder opens only with backup semantics, and a link must not be followed: both are
    // told apart before the open and again on the handle.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return fail(" is a symbolic link", ELOOP);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return fail(" is not a regular file", EISDIR);
    }
    base::WinHandle file(::CreateFileW(
        wide.c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return failWith(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        return failWith(::GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return fail(" is a symbolic link", ELOOP);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ::GetFileType(file.get()) != FILE_TYPE_DISK)
        return fail(" is not a regular file", EINVAL);
    if (!base::ownedByThisUser(file.get()))
        return fail(" belongs to another user", EPERM);
    if (access == ExchangeAccess::Replace && !::SetEndOfFile(file.get()))
        return failWith(::GetLastError());
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), descriptorFlags);
    if (fd < 0)
        return fail(": " + std::string(std::strerror(EMFILE)), EMFILE);
    file.release();
    return corvanta::base::FileDescriptor(fd);
}

std::vector<std::string_view> helpersInTemporaryFolder()
{
    return {};
}

} // namespace corvanta::exchange
