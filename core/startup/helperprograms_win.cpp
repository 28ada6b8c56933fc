#include "exchangefiles.h"
#include "filehelpers.h"
#include "fileownership.h"
#include "helperprograms.h"
#include "qttext.h"
#include "runtimeerror.h"

#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QSaveFile>

// Outside any namespace, as the resource initialiser requires.
static void initHelperResources()
{
    Q_INIT_RESOURCE(corvanta_helpers);
}

namespace corvanta::core {

namespace {

constexpr QFile::Permissions kUserOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

bool holdsExactly(const QString& path, const QByteArray& content)
{
    QFile existing(path);
    if (existing.size() != content.size() || !existing.open(QIODevice::ReadOnly))
        return false;
    // In pieces: a helper is megabytes, and the heap would keep them.
    constexpr qsizetype kPiece = 64 * 1024;
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (qsizetype offset = 0; offset < content.size();) {
        const qint64 read = existing.read(piece.data(), kPiece);
        if (read <= 0 || QByteArrayView(piece.constData(), read) !=
                             QByteArrayView(content.constData() + offset, read))
            return false;
        offset += read;
    }
    return true;
}

// The carried bytes of one helper; empty when the front end carries no such helper.
QByteArray fetchHelper(std::string_view name)
{
    static const bool initialised = (initHelperResources(), true);
    Q_UNUSED(initialised);

    const QResource carried(QStringLiteral(":/helpers/") + qtText(name));
    if (!carried.isValid())
        return {};
    // Stored uncompressed: the bytes are used where they lie, never copied.
    if (carried.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char*>(carried.data()),
                                       qsizetype(carried.size()));
    return carried.uncompressedData();
}

// Writes the helper into folder, runnable by the user only. A file that exists with other
// content, or that someone else owns or may write to, is replaced atomically (written beside,
// renamed over), so a damaged or foreign program is never run in its place; an identical one
// of our own is left untouched.
void deployHelper(const QString& path, const QByteArray& content)
{
    const QFileInfo existing(path);
    // A copy that another user owns, or may write to, is replaced even when it is identical:
    // it could be changed between this check and the start.
    if (existing.isFile() && onlyThisUserCanChange(path) && holdsExactly(path, content))
        return;

    // QSaveFile writes through a link to its target, which may be any file of the user's: the
    // link itself goes, and the helper is written in its place.
    if (existing.isSymLink() && !QFile::remove(path))
        throw RuntimeError(QStringLiteral("Cannot replace the link \"%1\"").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw RuntimeError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    if (file.write(content) != content.size() || !file.setPermissions(kUserOnly) || !file.commit())
        throw RuntimeError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
}

} // namespace

std::vector<HelperProgram> prepareHelpers(const QString& executableFolder,
                                          const QString& temporaryFolder)
{
    Q_UNUSED(executableFolder);
    std::vector<HelperProgram> helpers;
    for (const std::string_view name : exchange::helperFileNames()) {
        HelperProgram helper;
        helper.name = qtText(name);
        const QString path = exchangeFilePath(temporaryFolder, name);
        const QByteArray carried = fetchHelper(name);
        if (carried.isEmpty()) {
            helper.problem = QStringLiteral("This program carries no %1").arg(helper.name);
            helper.failure = HelperProgram::Failure::NotFound;
        } else {
            try {
                deployHelper(path, carried);
                helper.path = path;
            } catch (const std::exception& error) {
                // A file there that is not ours (planted in a shared folder) is never run.
                helper.problem = QStringLiteral("%1 is not this program's own and cannot be "
                                                "replaced (%2)")
                                     .arg(path, QString::fromUtf8(error.what()));
                helper.failure = HelperProgram::Failure::NotWritten;
            }
        }
        helpers.push_back(helper);
    }
    return helpers;
}

} // namespace corvanta::core
