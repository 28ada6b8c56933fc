#pragma once

#include <QProcessEnvironment>

namespace corvanta::frontend {

// Whether the window can have a screen under this environment. Asked before the application
// object exists, because Qt aborts the process when its platform plugin finds no display.
bool displayAvailable(const QProcessEnvironment& environment);

} // namespace corvanta::frontend
