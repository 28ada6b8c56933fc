#pragma once

#include "libarchive/parts.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvanta::extractor {

// The Unix modes a split ZIP's central directory records. Its place is given per disk; disk n
// is part n + 1 (in a ZIP64 set, as its ZIP64 record gives). Left empty for damaged
// directories: the entries then get the default permissions, and the streaming reader reports
// any damage in the data itself.
std::unordered_map<std::string, uint32_t> splitZipModes(const std::vector<Part>& parts);

} // namespace corvanta::extractor
