#pragma once

// What the watcher, the extractor and the front end know of archive formats beyond their names
// (archivenames.h): the bytes a format's files start with, and the words for a split set that
// lacks a part. Plain C++ (no Qt).

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta::base {

// The bytes every 7z archive starts with.
inline constexpr std::string_view kSevenZipSignature{"7z\xBC\xAF\x27\x1C", 6};

// Why a split set is not read while one of its parts is not there: "part 3 of the set is
// missing (name.part3.rar)". partName is the missing part's file name as it is shown.
std::string missingPartReason(std::uint32_t part, std::string_view partName);

} // namespace corvanta::base
