#include "common/destination.h"

#include "extractorprotocol.h"

#include <algorithm>
#include <array>

// What every platform's destination shares: the temporary names, and the names Windows cannot
// hold.

namespace corvanta::extractor {

namespace {

constexpr std::string_view kTemporaryPrefix = exchange::kExtractorTemporaryPrefix;
constexpr std::string_view kTemporarySuffix = exchange::kExtractorTemporarySuffix;

// Device names Windows gives every folder: "CON" or "con.txt" opens the console, not a file.
constexpr std::array<std::string_view, 22> kReservedNames{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool isReservedName(std::string_view name)
{
    // The device is named by what comes before the first dot, spaces before it ignored.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    return std::any_of(
        kReservedNames.begin(), kReservedNames.end(), [&](std::string_view reserved) {
            return std::equal(base.begin(), base.end(), reserved.begin(), reserved.end(),
                              [](char a, char b) {
                                  return (a >= 'a' && a <= 'z' ? char(a - 'a' + 'A') : a) == b;
                              });
        });
}

} // namespace

std::string windowsSafeName(std::string_view name)
{
    std::string safe(name);
    // ':' would name a stream of the file before it; the others are refused by Windows.
    for (char& c : safe) {
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            c = '_';
    }
    // Windows drops trailing dots and spaces, so "a." would become "a".
    for (auto it = safe.rbegin(); it != safe.rend() && (*it == '.' || *it == ' '); ++it)
        *it = '_';
    if (isReservedName(safe))
        safe.insert(0, 1, '_');
    return safe;
}

bool isTemporaryName(const std::string& name, long* pid)
{
    const size_t fixed = kTemporaryPrefix.size() + kTemporarySuffix.size();
    if (name.size() <= fixed || name.compare(0, kTemporaryPrefix.size(), kTemporaryPrefix) != 0 ||
        name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(),
                     kTemporarySuffix) != 0)
        return false;
    const std::string middle = name.substr(kTemporaryPrefix.size(), name.size() - fixed);
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == middle.size() ||
        middle.find_first_not_of("0123456789-") != std::string::npos ||
        middle.find('-', dash + 1) != std::string::npos)
        return false;
    if (pid != nullptr)
        *pid = std::stol(middle.substr(0, dash));
    return true;
}

} // namespace corvanta::extractor
