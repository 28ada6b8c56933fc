#include "exchangefiles.h"
#include "helperprograms.h"
#include "qttext.h"

#include <QDir>
#include <QFileInfo>

namespace corvanta::core {

namespace {

// Beside the program, where the installer puts them (and where a build tree has them too).
HelperProgram locate(const QString& executableFolder, std::string_view name)
{
    HelperProgram helper;
    helper.name = qtText(name);
    const QString path =
        QDir::toNativeSeparators(QDir::cleanPath(executableFolder + u'/' + helper.name));
    const QFileInfo file(path);
    if (!file.exists()) {
        helper.problem =
            QStringLiteral("The helper program %1 is missing (reinstall the program)").arg(path);
        helper.failure = HelperProgram::Failure::NotFound;
    } else if (!file.isFile() || file.isSymLink() || file.isJunction()) {
        helper.problem = QStringLiteral("The helper program %1 cannot be run: it is not an "
                                        "executable file")
                             .arg(path);
        helper.failure = HelperProgram::Failure::NotFound;
    } else {
        helper.path = path;
    }
    return helper;
}

} // namespace

std::vector<HelperProgram> prepareHelpers(const QString& executableFolder,
                                          const QString& temporaryFolder)
{
    // Nothing is written: TEMP holds the exchange files only, so nobody can plant a helper.
    Q_UNUSED(temporaryFolder);
    std::vector<HelperProgram> helpers;
    for (const std::string_view name : exchange::helperFileNames())
        helpers.push_back(locate(executableFolder, name));
    return helpers;
}

} // namespace corvanta::core
