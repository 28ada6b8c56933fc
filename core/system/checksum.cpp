/*
 * Folds bytes into a 16-bit word sum, adds their count, and gives the result as text for a buffer
 * or for a file read whole into memory.
 */
#include "checksum.h"

#include <QFile>

namespace corvanta::core {

std::uint32_t imageChecksum(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    std::uint32_t s = 0;
    qsizetype i = 0;
    for (; i + 1 < n; i += 2) {
        s += std::uint32_t(data[i]) | (std::uint32_t(data[i + 1]) << 8);
        // The carry goes back in at once, so s stays within 0xFFFF and cannot overflow. Bytes 01
        // 02 03 give 0x0201 + 3 = 516, plus the count 3, 519.
        s = (s & 0xFFFF) + (s >> 16);
    }
    if (i < n) {
        s += data[i];
        s = (s & 0xFFFF) + (s >> 16);
    }
    s = ((s >> 16) + s) & 0xFFFF;
    return s + std::uint32_t(n);
}

QString checksumText(QByteArrayView bytes)
{
    // Kept as the platform routine gives it: a signed 32-bit number.
    return QString::number(static_cast<std::int32_t>(imageChecksum(bytes)));
}

QString fileChecksum(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("0");
    return checksumText(file.readAll());
}

} // namespace corvanta::core
