#include "archivetrash.h"

#include <QFileInfo>

namespace corvanta::core {

// No inode through Qt here: the size and the times of the last write and change tell a
// rewrite.
std::optional<FileIdentity> fileIdentity(const QByteArray& path)
{
    const QFileInfo info(QString::fromUtf8(path));
    if (!info.isFile() || info.isSymLink())
        return std::nullopt;
    return FileIdentity{0, 0, info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000,
                        info.metadataChangeTime().toMSecsSinceEpoch() * 1000000};
}

} // namespace corvanta::core

namespace corvanta::core {

// The recycle bin is always there.
void prepareHomeTrash() {}

} // namespace corvanta::core
