#pragma once

namespace corvanta::extractor {

// The cores this process may run on: its affinity mask (two under taskset -c 0,1), not the
// machine's count, which std::thread::hardware_concurrency gives. At least 1.
unsigned usableCores();

} // namespace corvanta::extractor
