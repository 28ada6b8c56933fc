#pragma once

#include <QString>

namespace corvanta::core {

// Shell folder identifiers that the program asks for.
inline constexpr int kDesktopFolderId = 0;

// The path of a shell folder, or empty text when it cannot be found.
QString specialFolderPath(int folderId);

// The desktop folder followed by one path separator. Throws RuntimeError when the desktop
// folder cannot be found.
QString desktopFolder();

} // namespace corvanta::core
