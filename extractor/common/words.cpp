#include "common/words.h"

#include <cstring>

namespace corvanta::extractor {

std::string megabytes(uint64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

std::string systemWords(int error)
{
    char buffer[128];
    return strerror_r(error, buffer, sizeof buffer);
}

} // namespace corvanta::extractor
