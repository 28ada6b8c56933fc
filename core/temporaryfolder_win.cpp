/*
 * Takes TEMP as it stands, or Qt's temporary folder in native spelling when TEMP is empty.
 */
#include "temporaryfolder.h"

#include <QDir>

namespace corvanta {

QString resolveTemporaryFolder()
{
    const QString temp = qEnvironmentVariable("TEMP");
    return temp.isEmpty() ? QDir::toNativeSeparators(QDir::tempPath()) : temp;
}

} // namespace corvanta
