#include "filehelpers.h"

#include "exchangefiles.h"
#include "runtimeerror.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace corvanta {

namespace {

void writeLine(const QString& path, const QString& text, QIODevice::OpenMode mode)
{
    QFile file(path);
    if (!file.open(mode))
        throw RuntimeError(
            QStringLiteral("Cannot open \"%1\" for writing: %2").arg(path, file.errorString()));
    QByteArray bytes = text.toUtf8();
    bytes.append(exchange::kLineEnd.data(), qsizetype(exchange::kLineEnd.size()));
    const bool written = file.write(bytes) == bytes.size();
    const bool flushed = written && file.flush();
    file.close();
    if (!flushed)
        throw RuntimeError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
}

} // namespace

void deleteFileQuietly(const QString& path)
{
    QCoreApplication::processEvents();
    QFile::remove(path);
}

void writeTextFile(const QString& path, const QString& text)
{
    writeLine(path, text, QIODevice::WriteOnly | QIODevice::Truncate);
}

void appendTextLine(const QString& path, const QString& text)
{
    writeLine(path, text, QIODevice::WriteOnly | QIODevice::Append);
}

bool pathExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool folderExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString exchangeFilePath(const QString& folder, std::string_view name)
{
    return QString::fromStdString(exchange::filePath(folder.toStdString(), name));
}

} // namespace corvanta
