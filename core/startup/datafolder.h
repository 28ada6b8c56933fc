#pragma once

// Where the program's data files lie: the hand pointer HAND-M.CUR and the "Samples" folder.

#include <QString>

namespace corvanta::core {

// The data folder of the program whose executable lies in `applicationFolder`: the installed
// share/corvanta-archive-watch beside its bin/ folder when there is one, otherwise the
// application folder itself (a build tree, where the data lie beside the executable).
QString dataFolder(const QString& applicationFolder);

} // namespace corvanta::core
