#include "cursorfile.h"

#include "runtimeerror.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

namespace corvanta::frontend {

namespace {

// An icon directory: reserved 0, type (1 icon, 2 cursor), count; then 16-byte entries whose
// bytes 4..7 are, for a cursor, the hot spot's x and y.
constexpr qsizetype kDirectorySize = 6;
constexpr qsizetype kEntrySize = 16;
constexpr quint16 kCursorType = 2;

quint16 word(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

} // namespace

QCursor loadCursorFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw core::RuntimeError(
            QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();

    const bool isCursor = bytes.size() >= kDirectorySize + kEntrySize && word(bytes, 0) == 0 &&
                          word(bytes, 2) == kCursorType && word(bytes, 4) >= 1;
    if (!isCursor)
        throw core::RuntimeError(
            QStringLiteral("Invalid picture: \"%1\" is no cursor file").arg(path));

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "cur");
    const QImage picture = reader.read();
    if (picture.isNull())
        throw core::RuntimeError(
            QStringLiteral("Invalid picture: \"%1\": %2").arg(path, reader.errorString()));

    // The hot spot must lie on the picture; the first entry is the picture that was read.
    const int hotX = word(bytes, kDirectorySize + 4);
    const int hotY = word(bytes, kDirectorySize + 6);
    if (hotX >= picture.width() || hotY >= picture.height())
        throw core::RuntimeError(
            QStringLiteral("Invalid picture: the hot spot of \"%1\" lies outside it").arg(path));
    return QCursor(QPixmap::fromImage(picture), hotX, hotY);
}

} // namespace corvanta::frontend
