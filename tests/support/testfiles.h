#pragma once

// Small file helpers shared by the tests that drive the monitor without a window.

#include <QByteArray>
#include <QFile>
#include <QLatin1String>
#include <QString>
#include <string_view>

namespace corvanta::test {

// A name from the exchange files (UTF-8) as a QString.
inline QString name(std::string_view n)
{
    return QString::fromUtf8(n.data(), qsizetype(n.size()));
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The bytes of an archive under tests/data: folder is the module's ("monitor", "headless").
inline QByteArray fixture(const char* folder, const char* file)
{
    return readAll(QStringLiteral(CORVANTA_TEST_DATA "/") + QLatin1String(folder) + u'/' +
                   QLatin1String(file));
}

} // namespace corvanta::test
