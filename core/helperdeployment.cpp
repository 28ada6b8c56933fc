#include "helperdeployment.h"

#include "filehelpers.h"
#include "runtimeerror.h"

#include <QFile>
#include <QFileInfo>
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
    return existing.readAll() == content;
}

} // namespace

QByteArray FetchHelper(std::string_view name)
{
    static const bool initialised = (initHelperResources(), true);
    Q_UNUSED(initialised);

    const QString resource =
        QStringLiteral(":/helpers/") + QString::fromUtf8(name.data(), qsizetype(name.size()));
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw RuntimeError(QStringLiteral("The program carries no helper \"%1\"")
                               .arg(QString::fromUtf8(name.data(), qsizetype(name.size()))));
    return file.readAll();
}

DeployOutcome DeployHelper(const QString& folder, std::string_view name, const QByteArray& content)
{
    const QString path = ExchangeFilePath(folder, name);
    const bool present = QFileInfo(path).isFile();
    if (present && holdsExactly(path, content))
        return DeployOutcome::Unchanged;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw RuntimeError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    if (file.write(content) != content.size() || !file.setPermissions(kUserOnly) || !file.commit())
        throw RuntimeError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    return present ? DeployOutcome::Replaced : DeployOutcome::Written;
}

} // namespace corvanta
