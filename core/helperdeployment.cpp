#include "helperdeployment.h"

#include "filehelpers.h"
#include "fileownership.h"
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

namespace corvanta {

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

} // namespace

QByteArray fetchHelper(std::string_view name)
{
    static const bool initialised = (initHelperResources(), true);
    Q_UNUSED(initialised);

    const QString resource =
        QStringLiteral(":/helpers/") + QString::fromUtf8(name.data(), qsizetype(name.size()));
    const QResource carried(resource);
    if (!carried.isValid())
        throw RuntimeError(QStringLiteral("The program carries no helper \"%1\"")
                               .arg(QString::fromUtf8(name.data(), qsizetype(name.size()))));
    // Stored uncompressed: the bytes are used where they lie, never copied.
    if (carried.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char*>(carried.data()),
                                       qsizetype(carried.size()));
    return carried.uncompressedData();
}

DeployOutcome deployHelper(const QString& folder, std::string_view name, const QByteArray& content)
{
    const QString path = exchangeFilePath(folder, name);
    const QFileInfo existing(path);
    const bool present = existing.isFile();
    // A copy that another user owns, or may write to, is replaced even when it is identical:
    // it could be changed between this check and the start.
    if (present && onlyThisUserCanChange(path) && holdsExactly(path, content))
        return DeployOutcome::Unchanged;

    // QSaveFile writes through a link to its target, which may be any file of the user's: the
    // link itself goes, and the helper is written in its place.
    if (existing.isSymLink() && !QFile::remove(path))
        throw RuntimeError(QStringLiteral("Cannot replace the link \"%1\"").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw RuntimeError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    if (file.write(content) != content.size() || !file.setPermissions(kUserOnly) || !file.commit())
        throw RuntimeError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    return present ? DeployOutcome::Replaced : DeployOutcome::Written;
}

} // namespace corvanta
