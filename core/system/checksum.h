#pragma once

// The result file's fingerprint: the image checksum of a file that is not an executable image,
// computed here so every platform gives the same text.

#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace corvanta::core {

// Sum of the little-endian 16-bit words (an odd last byte is a word of its own), folded to
// 16 bits after every word, plus the byte count. Empty input gives 0.
std::uint32_t imageChecksum(QByteArrayView bytes);

// The checksum as signed decimal text; "0" for a missing, empty or unreadable file.
QString checksumText(QByteArrayView bytes);
QString fileChecksum(const QString& path);

} // namespace corvanta::core
