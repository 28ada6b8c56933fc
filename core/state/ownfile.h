#pragma once

// Opening a file that the program keeps for the user, or that the user names to it, without
// being led elsewhere or held up: a link is not followed, a named pipe (or a device) is never
// waited on, and only the user's own regular file is taken. Reading it is bounded, so a file
// far larger than any the program writes never fills its memory.

#include "filedescriptor.h"

#include <QByteArray>
#include <QString>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace corvanta::core {

struct OwnFile
{
    enum class Problem
    {
        None,
        Missing,    // nothing at the path
        Link,       // a symbolic link
        NotRegular, // a folder, a named pipe, a socket, a device
        OtherOwner, // another user's
        CannotOpen, // error says why
    };
    base::FileDescriptor fd; // open when problem is None
    struct stat status
    {
    };
    Problem problem = Problem::None;
    int error = 0;

    // The problem in words, to follow the file's name ("is a symbolic link"); empty for None.
    QString why() const;
};

// flags: O_RDONLY, or with O_CREAT the file is made with mode 0600.
OwnFile openOwnFile(const QString& path, int flags = O_RDONLY);

// The rest of the file, when it holds at most limit bytes; nothing (problem says why) when it
// holds more or cannot be read.
std::optional<QByteArray> readAtMost(int fd, qint64 limit, QString* problem);

} // namespace corvanta::core
