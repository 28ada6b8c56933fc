#include "runandwait.h"

#include <QFileInfo>

namespace corvanta {

int EffectiveWindowStyle(std::optional<int> style)
{
    if (!style || *style < 0 || *style > 6)
        return 6;
    return *style;
}

int StartErrorNumber(const QString& program)
{
    return QFileInfo::exists(program) ? kErrorPermissionDenied : kErrorFileNotFound;
}

} // namespace corvanta
