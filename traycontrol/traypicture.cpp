/*
 * Picks one of two SVG resources by monitoring state and lets scalableIcon build the icon.
 */
#include "traypicture.h"

namespace corvanta::tray {

QIcon trayPicture(TrayPicture which)
{
    return scalableIcon(which == TrayPicture::Active ? QStringLiteral(":/icons/tray-on.svg")
                                                     : QStringLiteral(":/icons/tray-off.svg"));
}

} // namespace corvanta::tray
