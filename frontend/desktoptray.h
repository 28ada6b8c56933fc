#pragma once

// Who shows the program's balloons: on Linux the desktop's notification service, wrapping the
// tray icon's shell; on Windows the tray icon itself.

#include "trayshell.h"

#include <memory>

namespace corvanta::frontend {

// The shell that shows balloons around iconShell (not owned); null where iconShell shows them
// itself.
std::unique_ptr<tray::TrayShell> makeBalloonShell(tray::TrayShell& iconShell);

} // namespace corvanta::frontend
