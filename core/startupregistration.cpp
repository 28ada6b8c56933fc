#include "startupregistration.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace corvanta::startup {

namespace {

QString ownExecutable()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace

bool RegisterThisProgram()
{
    const QString program = ownExecutable();
    return !program.isEmpty() &&
           AddEntry(QFileInfo(program).fileName(), program, {kAutostartArgument});
}

bool UnregisterThisProgram()
{
    const QString program = ownExecutable();
    return !program.isEmpty() && RemoveEntry(QFileInfo(program).fileName());
}

} // namespace corvanta::startup
