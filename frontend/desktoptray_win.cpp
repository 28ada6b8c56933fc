#include "desktoptray.h"

namespace corvanta::frontend {

// Shell_NotifyIcon's balloons (QSystemTrayIcon::showMessage) are Windows' notifications.
std::unique_ptr<tray::TrayShell> makeBalloonShell(tray::TrayShell&)
{
    return nullptr;
}

} // namespace corvanta::frontend
