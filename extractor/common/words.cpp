/*
 * Turns byte counts and errno values into the text used in messages; each function works on its
 * argument alone.
 */
#include "common/words.h"

#include <cstdio>
#include <iterator>
#include <system_error>

namespace corvanta::extractor {

std::string megabytes(uint64_t bytes)
{
    // Adding 2^20 - 1 before the shift rounds up: 1 byte gives "1 MB", 0 bytes stay "0 MB".
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

std::string sizeWords(uint64_t bytes)
{
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

std::string systemWords(int error)
{
    return std::generic_category().message(error);
}

} // namespace corvanta::extractor
