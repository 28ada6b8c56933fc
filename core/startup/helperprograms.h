#pragma once

// Where the watcher and the extractor run from. On Linux they are installed beside the
// program's other files (libexec/corvanta-archive-watch) or lie beside the executable in a
// build tree, and are run from there: never from the temporary folder, which others may be
// able to write to or which may be mounted noexec. On Windows they lie beside the program,
// where the installer puts them, and nothing is written into TEMP either.

#include <QString>
#include <vector>

namespace corvanta::core {

struct HelperProgram
{
    enum class Failure
    {
        None,
        NotFound,   // not installed, or not runnable where it lies
        NotWritten, // carried, but could not be written out as the program's own
    };

    QString name;    // as exchange::helperFileNames() names it
    QString path;    // what to run; empty when it failed
    QString problem; // one line naming the path and the reason; empty when usable
    Failure failure = Failure::None;
};

// Every helper, in exchange::helperFileNames() order, made ready for the program whose
// executable lies in executableFolder. Never throws: a helper that cannot be used says why.
std::vector<HelperProgram> prepareHelpers(const QString& executableFolder,
                                          const QString& temporaryFolder);

} // namespace corvanta::core
