#pragma once

#include <QString>

namespace corvanta::core {

struct TemporaryFolder
{
    QString path;
    // Why no folder can be used, naming it; empty when path is usable.
    QString refusal;
};

// The folder that holds the exchange and log files and the lock: never one that another user
// can write, since everything in it is trusted. TEMP as given when it is the user's own folder
// that nobody else can write (or does not exist yet: whoever uses it says so); when others can
// write it or it is not the user's, a private subfolder corvanta-archive-watch-<uid> in it.
// Without TEMP, $XDG_CACHE_HOME/corvanta-archive-watch. A private folder is created for the
// user alone when missing, and its owner and permissions are checked on every start: one of
// another user, a link, or one that others may use is refused, never used.
TemporaryFolder resolveTemporaryFolder();

} // namespace corvanta::core
