#pragma once

// What the watcher, the extractor and the front end know of archive formats beyond their names
// (archivenames.h): the bytes a format's files start with, and the words for a split set that
// lacks a part. Plain C++ (no Qt).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::base {

// The bytes every 7z archive starts with.
inline constexpr std::string_view kSevenZipSignature{"7z\xBC\xAF\x27\x1C", 6};

// The bytes every RAR archive (4 and before) and every RAR 5 archive starts with.
inline constexpr std::array<std::uint8_t, 7> kRar4Signature{'R', 'a', 'r', '!', 0x1a, 0x07, 0x00};
inline constexpr std::array<std::uint8_t, 8> kRar5Signature{'R',  'a',  'r',  '!',
                                                            0x1a, 0x07, 0x01, 0x00};

// A ZIP archive's end record: 22 bytes, then a comment of up to 65,535.
inline constexpr std::size_t kZipEndRecordSize = 22;
inline constexpr std::size_t kZipLongestComment = 0xffff;

// Where in tail (the last bytes of a file, up to its end) the ZIP end record lies whose
// comment reaches exactly to the end of the file; nothing when there is none. The last such
// record is taken, as readers take it.
std::optional<std::size_t> zipEndRecordIn(std::span<const std::uint8_t> tail);

// Why a split set is not read while one of its parts is not there: "part 3 of the set is
// missing (name.part3.rar)". partName is the missing part's file name as it is shown.
std::string missingPartReason(std::uint32_t part, std::string_view partName);

} // namespace corvanta::base
