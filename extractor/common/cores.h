#pragma once

namespace corvanta::extractor {

// The cores this process may run on: its affinity mask (two under taskset -c 0,1), not the
// machine's count, which std::thread::hardware_concurrency gives. At least 1.
unsigned usableCores();

// Threads that write small files, read whole, beside the reading thread: one per usable core,
// 2 to 4. More contend for the file system's locks on the folders they write in: 30,000 small
// files took twice the processor time with 15 writers, and no less wall time, than with 4.
unsigned smallFileWriterThreads();

} // namespace corvanta::extractor
