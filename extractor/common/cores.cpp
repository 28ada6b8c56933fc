#include "common/cores.h"

#include "common/process.h"

#include <algorithm>

namespace corvanta::extractor {

unsigned usableCores()
{
    return affinityCores();
}

unsigned smallFileWriterThreads()
{
    return std::clamp(usableCores(), 2u, 4u);
}

} // namespace corvanta::extractor
