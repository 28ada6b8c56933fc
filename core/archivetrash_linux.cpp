/*
 * Identifies a regular file by device, inode, size and modification time in nanoseconds, all from
 * one lstat, which does not follow a link.
 */
#include "archivetrash.h"

#include <sys/stat.h>

namespace corvanta {

std::optional<FileIdentity> fileIdentity(const QByteArray& path)
{
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

} // namespace corvanta
