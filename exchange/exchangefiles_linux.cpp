#include "exchangefiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::exchange {

char pathSeparator()
{
    return '/';
}

std::string_view watcherExecutableName()
{
    return "CorvantaWrapper";
}

std::string_view extractorExecutableName()
{
    return "Unzip";
}

corvanta::base::FileDescriptor openExchangeFile(const std::string& path, ExchangeAccess access,
                                                std::string& error)
{
    // O_TRUNC waits until the file is known to be ours; O_NONBLOCK keeps a FIFO from
    // stalling the open.
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    switch (access) {
    case ExchangeAccess::Read:
        flags |= O_RDONLY;
        break;
    case ExchangeAccess::Append:
        flags |= O_WRONLY | O_APPEND | O_CREAT;
        break;
    case ExchangeAccess::Replace:
        flags |= O_WRONLY | O_CREAT;
        break;
    }
    corvanta::base::FileDescriptor file(::open(path.c_str(), flags, 0600));
    if (!file) {
        const int openError = errno;
        struct stat st
        {
        };
        // O_NOFOLLOW reports a final link as ELOOP, a FIFO opened for writing with no reader
        // as ENXIO, and a folder opened for writing as EISDIR.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            error = path + " is a symbolic link";
        else if (openError == ENXIO || openError == EISDIR)
            error = path + " is not a regular file";
        else
            error = path + ": " + std::strerror(openError);
        errno = openError;
        return {};
    }
    struct stat st
    {
    };
    if (::fstat(file.get(), &st) != 0) {
        const int statError = errno;
        error = path + ": " + std::strerror(statError);
        errno = statError;
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        errno = EINVAL;
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        error = path + " belongs to another user";
        errno = EPERM;
        return {};
    }
    if (access == ExchangeAccess::Replace && ::ftruncate(file.get(), 0) != 0) {
        const int cutError = errno;
        error = path + ": " + std::strerror(cutError);
        errno = cutError;
        return {};
    }
    // Reads and writes of a regular file never block; later calls need not expect EAGAIN.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

std::vector<std::string_view> helpersInTemporaryFolder()
{
    return {};
}

} // namespace corvanta::exchange
