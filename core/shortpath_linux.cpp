/*
 * Returns the path unchanged when FileExists accepts it, otherwise an empty string.
 */
#include "filehelpers.h"
#include "shortpath.h"

namespace corvanta {

QString ConvertToShortPath(const QString& path)
{
    return FileExists(path) ? path : QString();
}

} // namespace corvanta
