#pragma once

// What the extractor asks of its own process, one file per platform: start-up, secrets kept out
// of crash dumps, and the handle limit.

#include "filedescriptor.h"

#include <cstddef>
#include <ctime>
#include <string>

namespace corvanta::extractor {

// Called first in main: the time zone read once, and a mapped archive that fails under us (it
// shrank, or the disk ran full) ends the run with a clear message instead of a crash.
void prepareProcess();

// A crash while passwords are in memory must not leave them in a dump file.
void keepSecretsOutOfCoreFiles();

// Lifts the soft limit on open handles as far as allowed, so folder handles can stay open; gives
// how many may be kept.
size_t raiseHandleLimit();

// The processors this process may run on.
unsigned affinityCores();

// Zeros that the compiler may not leave out, for a secret about to go.
void wipeSecret(void* data, size_t size);

// The local time of a moment; false when it has none.
bool localTime(std::time_t when, std::tm& local);

// errno's words, safe to call from any thread.
std::string errorText(int error);

// Makes freed memory of a megabyte and more go back to the system at once (the threaded xz
// decoder's blocks); where the allocator does that already, nothing.
void returnLargeBuffersWhenFreed();

// Standard error sent to the null device while this lives: unarr tells there of each CRC that
// does not match, which a pass that only looks for the CRC expects. Only while one thread runs
// (the encrypted entries are written before the workers start).
class SilencedStandardError
{
public:
    SilencedStandardError();
    ~SilencedStandardError();
    SilencedStandardError(const SilencedStandardError&) = delete;
    SilencedStandardError& operator=(const SilencedStandardError&) = delete;

private:
    base::FileDescriptor m_saved;
    base::FileDescriptor m_null;
};

} // namespace corvanta::extractor
