#include "runandwait.h"

#include <QFileInfo>

namespace corvanta {

int effectiveWindowStyle(std::optional<int> style)
{
    if (!style || *style < 0 || *style > 6)
        return 6;
    return *style;
}

int startErrorNumber(const QString& program)
{
    return QFileInfo::exists(program) ? kErrorPermissionDenied : kErrorFileNotFound;
}

} // namespace corvanta
