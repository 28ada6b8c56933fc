#pragma once

// The few file-system calls the core makes below Qt, one file per platform: what a path names
// (a final link not followed), reading at an offset, an exclusive lock, and wiping a secret.

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <optional>

namespace corvanta::core {

struct PathStatus
{
    enum class Kind
    {
        Regular,
        Folder,
        Link, // a symbolic link (Windows: any reparse point, a junction too)
        NamedPipe,
        Other, // a socket or a device
    };
    Kind kind = Kind::Other;
    quint64 device = 0; // Windows: the volume's serial number
    quint64 inode = 0;  // Windows: the file's index on its volume
    qint64 size = 0;
    qint64 modifiedNs = 0; // since the epoch
    qint64 changedNs = 0;  // the change time, which no program sets back
};

// What the path names, a final link followed only with followLink; nothing (errno set) when
// it cannot be told.
std::optional<PathStatus> pathStatus(const QByteArray& path, bool followLink = false);

// Up to size bytes at offset into buffer, the file's own position left alone: the count read,
// 0 at the end, -1 with errno on failure.
qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset);

// An exclusive lock on the open file, not waiting: true when taken (it goes when the file is
// closed); otherwise busy says whether another holder has it, and errno why.
bool tryLockExclusively(int fd, bool& busy);

// Overwrites memory that held a password, in a way the compiler keeps.
void wipeSecret(char* data, std::size_t size);

} // namespace corvanta::core
