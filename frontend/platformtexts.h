#pragma once

// The few texts of the window that name the platform's own facility; everything else is the
// same on every platform.

#include <QString>

namespace corvanta::frontend {

// The start-up box's caption, with its mnemonic.
QString loadAtStartupCaption();

} // namespace corvanta::frontend
