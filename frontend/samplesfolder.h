#pragma once

// The "Samples" folder that "Load Sample/Example Folder" shows and monitors.

#include <QString>

namespace corvanta::frontend {

// The samples beside the program in a build tree. An installed copy keeps its samples in a
// data folder the user cannot write to, where nothing could be extracted; it uses a per-user
// copy instead, $XDG_DATA_HOME/corvanta-archive-watch/Samples, made from the installed samples
// when it does not exist yet. The copy appears whole or not at all. Throws RuntimeError, naming
// the file and the reason, when it cannot be made.
QString samplesFolder(const QString& applicationFolder);

// Where an installed copy keeps the user's samples.
QString userSamplesFolder();

} // namespace corvanta::frontend
