/*
 * Reads a file in one go and turns its bytes into text. readFileBytes takes a missing path as
 * empty but a failed read as an error, and decodeWholeFile picks the encoding from the first byte
 * alone.
 */
#include "wholefile.h"

#include "filehelpers.h"
#include "runtimeerror.h"

#include <QFile>
#include <QStringDecoder>

namespace corvanta::core {

QString decodeWholeFile(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    // Where char is signed, 0xFF would be -1 and never match the comparison below.
    const auto first = static_cast<unsigned char>(bytes.front());
    if (first == 0xFF || first == 0xFE) {
        QStringDecoder utf16(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless |
                                                          QStringDecoder::Flag::ConvertInitialBom);
        return utf16(bytes);
    }
    return QString::fromUtf8(bytes);
}

QByteArray readFileBytes(const QString& path)
{
    if (!pathExists(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw RuntimeError(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll gives no separate sign of failure, so a partly read file is noticed only through
    // error().
    if (file.error() != QFileDevice::NoError)
        throw RuntimeError(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    return bytes;
}

QString readWholeFile(const QString& path)
{
    return decodeWholeFile(readFileBytes(path));
}

} // namespace corvanta::core
