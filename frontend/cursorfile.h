#pragma once

// Mouse pointers from Windows cursor files (.cur), as the program ships and users supply them.

#include <QCursor>
#include <QString>

namespace corvanta::frontend {

// Loads the first picture of a cursor file with the hot spot that the file gives for it.
// Throws RuntimeError when the file cannot be read or is no cursor.
QCursor loadCursorFile(const QString& path);

} // namespace corvanta::frontend
