#include "mstartup.h"

#include "regstuff.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The value is named after the program's own executable file.
QString ownExecutableName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

} // namespace

namespace mStartUp {

bool RegisterStartup()
{
    const QString name = ownExecutableName();
    return !name.isEmpty() && RegStuff::AddRunValue(name);
}

bool UnregisterStartup()
{
    const QString name = ownExecutableName();
    return !name.isEmpty() && RegStuff::RemoveRunValue(name);
}

} // namespace mStartUp
