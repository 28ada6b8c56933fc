/*
 * Writes lines of text to files and answers small questions about paths. Both writers go through
 * writeLine and differ only in the access they pass it; a refused open, a failed write or a failed
 * close becomes a RuntimeError with the path and the reason. The path questions return plain
 * values, where an empty path counts as absent.
 */
#include "filehelpers.h"

#include "exchangefiles.h"
#include "runtimeerror.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace corvanta::core {

namespace {

void writeLine(const QString& path, const QString& text, exchange::ExchangeAccess access)
{
    std::string refusal;
    base::FileDescriptor file =
        exchange::openExchangeFile(QFile::encodeName(path).toStdString(), access, refusal);
    if (!file)
        throw RuntimeError(QStringLiteral("Cannot open \"%1\" for writing: %2")
                               .arg(path, QString::fromStdString(refusal)));
    // Text and line end are joined in one buffer so that a single write call can carry both: "abc"
    // goes out as 5 bytes.
    QByteArray bytes = text.toUtf8();
    bytes.append(exchange::kLineEnd.data(), qsizetype(exchange::kLineEnd.size()));
    // One write: a line appended to the log is never cut by another writer's line.
    qsizetype done = 0;
    // A write may take fewer bytes than offered: if 6 of 10 are taken, the next round offers the
    // remaining 4.
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(file.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw RuntimeError(QStringLiteral("Cannot write \"%1\": %2")
                                   .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        done += n;
    }
    // Some file systems report a failed write only at closing, so the result counts here too.
    if (!file.close())
        throw RuntimeError(QStringLiteral("Cannot write \"%1\": %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

void deleteFileQuietly(const QString& path)
{
    QFile::remove(path);
}

void writeTextFile(const QString& path, const QString& text)
{
    writeLine(path, text, exchange::ExchangeAccess::Replace);
}

void appendTextLine(const QString& path, const QString& text)
{
    writeLine(path, text, exchange::ExchangeAccess::Append);
}

bool pathExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool folderExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString folderReadProblem(const QString& path)
{
    // Reading lists the names in a folder; the execute bit is what lets them be looked up.
    if (::access(QFile::encodeName(path).constData(), R_OK | X_OK) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString exchangeFilePath(const QString& folder, std::string_view name)
{
    return QString::fromStdString(exchange::filePath(folder.toStdString(), name));
}

} // namespace corvanta::core
