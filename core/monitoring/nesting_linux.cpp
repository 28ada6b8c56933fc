#include "nesting.h"

#include <QFile>
#include <sys/statvfs.h>

namespace corvanta::core {

// The file system's figures alone: QStorageInfo would also read the whole mount table and look
// for the device's label, twice for every archive extracted.
std::optional<DiskSpace> systemDiskSpace(const QString& folder)
{
    struct statvfs figures
    {
    };
    if (folder.isEmpty() || statvfs(QFile::encodeName(folder).constData(), &figures) != 0)
        return std::nullopt;
    const auto bytes = [&figures](fsblkcnt_t blocks) {
        return static_cast<qint64>(blocks) * static_cast<qint64>(figures.f_frsize);
    };
    return DiskSpace{bytes(figures.f_bavail), bytes(figures.f_blocks)};
}

} // namespace corvanta::core
