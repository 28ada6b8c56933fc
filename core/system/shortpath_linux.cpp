/*
 * Gives an existing path back unchanged, a missing one as empty text.
 */
#include "filehelpers.h"
#include "shortpath.h"

namespace corvanta::core {

QString toShortPath(const QString& path)
{
    return pathExists(path) ? path : QString();
}

} // namespace corvanta::core
