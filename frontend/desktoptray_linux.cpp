#include "desktoptray.h"
#include "notificationtrayshell.h"
#include "product.h"

namespace corvanta::frontend {

std::unique_ptr<tray::TrayShell> makeBalloonShell(tray::TrayShell& iconShell)
{
    return std::make_unique<tray::NotificationTrayShell>(iconShell, core::kProductName,
                                                         QStringLiteral("corvanta-archive-watch"));
}

} // namespace corvanta::frontend
