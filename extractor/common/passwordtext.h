#pragma once

// Passwords as the key derivations of some formats hash them.

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvanta::extractor {

// The password, given as UTF-8, in UTF-16LE (RAR 3 and 4, and 7z, hash it so); bytes that are
// not UTF-8 are taken one for one, as Latin-1.
std::vector<uint8_t> utf16LittleEndian(std::string_view password);

} // namespace corvanta::extractor
