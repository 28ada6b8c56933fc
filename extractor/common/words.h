#pragma once

#include <cstdint>
#include <string>

namespace corvanta::extractor {

// "1.7 MB", "900 bytes": a size as the free-space reasons give it, in units of 1000.
std::string sizeWords(uint64_t bytes);

// "12 MB": a size in reasons, rounded up to whole megabytes.
std::string megabytes(uint64_t bytes);

// The C library's text for an errno value (thread-safe).
std::string systemWords(int error);

} // namespace corvanta::extractor
