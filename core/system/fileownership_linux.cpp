/*
 * Checks with one lstat that a path names this user's own regular file, unwritable for others:
 * mode 0644 passes, 0664 fails.
 */
#include "fileownership.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::core {

bool onlyThisUserCanChange(const QString& path)
{
    struct stat st
    {
    };
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace corvanta::core
