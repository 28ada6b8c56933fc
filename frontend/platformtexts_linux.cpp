#include "platformtexts.h"

namespace corvanta::frontend {

// Linux has no "Windows startup": the session's autostart is when the user logs in.
QString loadAtStartupCaption()
{
    return QStringLiteral("&Load this software when I log in");
}

} // namespace corvanta::frontend
