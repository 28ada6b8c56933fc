#pragma once

// Reading text files whole: UTF-8 (our "ANSI") unless the first byte is 0xFF or 0xFE, which
// marks UTF-16 little-endian text.

#include <QByteArray>
#include <QString>

namespace corvanta::core {

// The bytes as text by the rule above; a byte-order mark is kept as the first character.
QString decodeWholeFile(const QByteArray& bytes);

// The file's bytes; empty for a missing path. Throws RuntimeError when an existing file
// cannot be read.
QByteArray readFileBytes(const QString& path);

// The whole content as text. A missing or empty file gives empty text: there is nothing to
// read. Throws RuntimeError when an existing file cannot be read.
QString readWholeFile(const QString& path);

} // namespace corvanta::core
