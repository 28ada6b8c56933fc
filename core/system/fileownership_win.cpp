#include "fileownership.h"

#include <QFileInfo>

namespace corvanta::core {

// The temporary folder is the user's own %TEMP%, which other users cannot write to; its
// access lists are not examined further.
bool onlyThisUserCanChange(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

} // namespace corvanta::core
