/*
 * Turns UTF-8 into UTF-16LE one sequence at a time, low byte first; malformed input never fails
 * the conversion.
 */
#include "common/passwordtext.h"

namespace corvanta::extractor {

std::vector<uint8_t> utf16LittleEndian(std::string_view password)
{
    std::vector<uint8_t> out;
    const auto put = [&out](uint32_t unit) {
        out.push_back(uint8_t(unit));
        out.push_back(uint8_t(unit >> 8));
    };
    for (size_t i = 0; i < password.size();) {
        const uint8_t lead = uint8_t(password[i]);
        const size_t length = lead < 0x80         ? 1
                              : (lead >> 5) == 6  ? 2
                              : (lead >> 4) == 14 ? 3
                              : (lead >> 3) == 30 ? 4
                                                  : 0;
        uint32_t point = lead;
        bool valid = length != 0 && i + length <= password.size();
        if (valid && length > 1) {
            // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3
            // and 4.
            point = lead & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) {
                const uint8_t next = uint8_t(password[i + k]);
                valid = valid && (next >> 6) == 2;
                point = (point << 6) | (next & 0x3F);
            }
        }
        if (!valid) {
            // Only this byte is used up, and the next is tried afresh: a lone 0xE9 gives E9 00.
            put(lead);
            ++i;
            continue;
        }
        // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, giving 0xD83D and
        // 0xDE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            put(0xD800 + (point >> 10));
            put(0xDC00 + (point & 0x3FF));
        } else {
            put(point);
        }
        i += length;
    }
    return out;
}

} // namespace corvanta::extractor
