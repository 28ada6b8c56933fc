#pragma once

// An extracted archive to the desktop's trash (the freedesktop trash through Qt, so the user
// can restore it), never deleted outright. Only the file the watcher reported goes: one that
// changed since (rewritten, replaced, still being written, even in place with its times set
// back) stays where it is.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace corvanta::core {

// What tells one file from its successor or a rewrite of it. The modification time can be
// set back by anyone who writes the file; the change time cannot, so a write in place shows
// even then.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of a regular file (links not followed); nothing for anything else or a
// missing one.
std::optional<FileIdentity> fileIdentity(const QByteArray& path);

// Makes the home trash when it is not there yet ($XDG_DATA_HOME/Trash, for the user alone):
// without it Qt puts a file in a "files" folder beside the working folder instead.
void prepareHomeTrash();

struct ArchivePart
{
    QByteArray path;
    FileIdentity identity;
};

// The archive as it is now and, for the first part of a split set, every other part of the
// set that is there. Empty when the archive itself is no regular file.
std::vector<ArchivePart> archiveParts(const QByteArray& archivePath);

struct TrashResult
{
    bool moved = false;
    // Why the archive (or a part of it) stays where it is, when !moved.
    QString reason;
};

// Moves every part to the trash when each is still the file recorded; a part that changed
// keeps all of them where they are.
TrashResult moveArchiveToTrash(const std::vector<ArchivePart>& parts);

} // namespace corvanta::core
