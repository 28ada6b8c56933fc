/*
 * Asks QStorageInfo for the volume's free and total bytes, answering nullopt for an empty path or
 * unready volume.
 */
#include "nesting.h"

#include <QStorageInfo>

namespace corvanta::core {

std::optional<DiskSpace> systemDiskSpace(const QString& folder)
{
    const QStorageInfo storage(folder);
    if (folder.isEmpty() || !storage.isValid() || !storage.isReady())
        return std::nullopt;
    return DiskSpace{storage.bytesAvailable(), storage.bytesTotal()};
}

} // namespace corvanta::core
