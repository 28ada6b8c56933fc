#include "common/words.h"

#include <system_error>

namespace corvanta::extractor {

std::string megabytes(uint64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

std::string systemWords(int error)
{
    return std::generic_category().message(error);
}

} // namespace corvanta::extractor
