#include "common/cores.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace corvanta::extractor {

unsigned usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0)
            return static_cast<unsigned>(count);
    }
    // A mask larger than cpu_set_t (over 1024 processors) or none to be had.
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

unsigned smallFileWriterThreads()
{
    return std::clamp(usableCores(), 2u, 4u);
}

} // namespace corvanta::extractor
