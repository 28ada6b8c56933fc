#pragma once

// Names in a code page read as UTF-8, one file per platform: iconv on Linux, the system's own
// tables on Windows.

#include <optional>
#include <string>
#include <string_view>

namespace corvanta::extractor {

// The bytes read in the code page (iconv's names: "CP866", "KOI8-R", "ISO-8859-5", "EUC-JP"…),
// as UTF-8; nothing when the code page is unknown or cannot read them (a byte it leaves
// undefined, a sequence cut short).
std::optional<std::string> codePageToUtf8(std::string_view raw, std::string_view codePage);

} // namespace corvanta::extractor
