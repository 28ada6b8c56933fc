#pragma once

#include <cstdint>
#include <string>

namespace corvanta::extractor {

// "12 MB": a size in reasons, rounded up to whole megabytes.
std::string megabytes(uint64_t bytes);

// The C library's text for an errno value (thread-safe).
std::string systemWords(int error);

} // namespace corvanta::extractor
