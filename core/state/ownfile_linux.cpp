#include "ownfile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace corvanta::core {

OwnFile openOwnFile(const QString& path, int flags)
{
    OwnFile file;
    file.fd = base::FileDescriptor(::open(QFile::encodeName(path).constData(),
                                          flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.fd) {
        file.error = errno;
        file.problem = file.error == ENOENT  ? OwnFile::Problem::Missing
                       : file.error == ELOOP ? OwnFile::Problem::Link
                                             : OwnFile::Problem::CannotOpen;
        // A folder opened for writing says EISDIR: the same as any folder in its place.
        if (file.error == EISDIR) {
            file.problem = OwnFile::Problem::NotRegular;
            file.status.st_mode = S_IFDIR;
        }
        return file;
    }
    if (::fstat(file.fd.get(), &file.status) != 0) {
        file.error = errno;
        file.problem = OwnFile::Problem::CannotOpen;
    } else if (!S_ISREG(file.status.st_mode)) {
        file.problem = OwnFile::Problem::NotRegular;
    } else if (file.status.st_uid != ::geteuid()) {
        file.problem = OwnFile::Problem::OtherOwner;
    } else {
        // Read as any file from now on: only the opening was not to wait.
        ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
        return file;
    }
    file.fd.reset();
    return file;
}

} // namespace corvanta::core
