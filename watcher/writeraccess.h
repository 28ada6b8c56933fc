#pragma once

// Whether another program still holds an open file for writing: a copy in progress. Linux: a
// read lease cannot be taken then (writeraccess_linux.cpp). Windows gives no close notice, so
// there it is the only sign: opening the file again without sharing write access fails while a
// writer has it (writeraccess_win.cpp).

namespace corvanta::watcher {

// fd is open for reading. False when nobody writes, or when it cannot be told.
bool heldOpenForWriting(int fd);

// Whether the system tells when a writer closes a file (Linux: inotify's close notice); where
// it does not, an archive is whole only once no writer holds it, whatever its structure says.
bool writerCloseIsTold();

} // namespace corvanta::watcher
