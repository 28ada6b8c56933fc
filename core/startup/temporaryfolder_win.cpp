#include "temporaryfolder.h"

#include <QDir>

namespace corvanta::core {

// %TEMP% is the user's own folder there.
TemporaryFolder resolveTemporaryFolder()
{
    const QString temp = qEnvironmentVariable("TEMP");
    return {temp.isEmpty() ? QDir::toNativeSeparators(QDir::tempPath()) : temp, {}};
}

} // namespace corvanta::core
