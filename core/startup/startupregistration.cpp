#include "startupregistration.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace corvanta::core::startup {

namespace {

QString ownExecutable()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace

bool registerThisProgram()
{
    const QString program = ownExecutable();
    return !program.isEmpty() &&
           addEntry(QFileInfo(program).fileName(), program, {kAutostartArgument});
}

bool unregisterThisProgram()
{
    const QString program = ownExecutable();
    return !program.isEmpty() && removeEntry(QFileInfo(program).fileName());
}

} // namespace corvanta::core::startup
