/*
 * Finds each helper program on disk and reports, per helper, either a path to run or a problem
 * text with its failure kind. prepareHelpers calls locate once per name and keeps the order of the
 * names, so one unusable helper does not stop the search for the others. Nothing is copied or
 * started here.
 */
#include "exchangefiles.h"
#include "helperprograms.h"
#include "qttext.h"

#include <QDir>
#include <QFileInfo>

namespace corvanta::core {

namespace {

HelperProgram locate(const QString& executableFolder, std::string_view name)
{
    HelperProgram helper;
    helper.name = qtText(name);
    // The installed layout first; a build tree puts every program into one folder.
    const QString installed = QDir::cleanPath(
        executableFolder + u'/' + QStringLiteral(CORVANTA_HELPERS_FROM_BIN) + u'/' + helper.name);
    const QString beside = QDir::cleanPath(executableFolder + u'/' + helper.name);
    // The first candidate that exists decides. An installed file that cannot be run ends the
    // search with a problem, even if a good one lies beside the executable.
    for (const QString& candidate : {installed, beside}) {
        const QFileInfo file(candidate);
        if (!file.exists())
            continue;
        if (!file.isFile() || !file.isExecutable()) {
            helper.problem = QStringLiteral("The helper program %1 cannot be run: it is not an "
                                            "executable file")
                                 .arg(candidate);
            helper.failure = HelperProgram::Failure::NotFound;
            return helper;
        }
        helper.path = candidate;
        return helper;
    }
    // Reached when neither place has the file; the text names both paths.
    helper.problem = QStringLiteral("The helper program %1 is missing (reinstall the program; "
                                    "in a build tree it lies at %2)")
                         .arg(installed, beside);
    helper.failure = HelperProgram::Failure::NotFound;
    return helper;
}

} // namespace

std::vector<HelperProgram> prepareHelpers(const QString& executableFolder,
                                          const QString& temporaryFolder)
{
    // Nothing is written: the temporary folder holds the exchange files only.
    Q_UNUSED(temporaryFolder);
    std::vector<HelperProgram> helpers;
    for (const std::string_view name : exchange::helperFileNames())
        helpers.push_back(locate(executableFolder, name));
    return helpers;
}

} // namespace corvanta::core
