#pragma once

// The names of the archives the program handles: one list of endings shared by the watcher,
// the monitor and the headless program, the new-subfolder name an archive gets, and the
// naming of sets split into parts. Plain C++ (no Qt). Names are bytes; letters of an ending
// match in any case and keep their case where a name is made from another.

#include "archiveformats.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::base {

// The endings of single archives, lower case.
std::span<const std::string_view> archiveEndings();

// How parts of a split set are named.
enum class SplitNaming
{
    RarParts,      // name.part1.rar, name.part2.rar … (any number of digits, same width)
    RarOld,        // name.rar, name.r00 … name.r99, name.s00 … and on up to name.y99
    SevenZipParts, // name.7z.001, name.7z.002 …
    ZipParts,      // name.z01, name.z02 … and name.zip last
};

struct ArchiveName
{
    ArchiveFormat format = ArchiveFormat::Zip;
    std::string_view stem; // the name without its whole ending
    // Set when the ending is one a part of a split set may have. The names name.rar,
    // name.zip and name.part1.rar are also those of single archives: only the content says
    // which they are. A part's number counts from 1 in the set's order (name.rar is 1 and
    // name.r00 is 2; name.z01 is 1 and name.zip comes after the last .zNN).
    std::optional<SplitNaming> naming;
    std::uint32_t part = 1; // 0 for name.zip of ZipParts: the last part, number unknown
    std::size_t digits = 0; // the width of the part's number as written
};

// What the name says, or nothing when it has none of the recognised endings.
std::optional<ArchiveName> parseArchiveName(std::string_view name);

// Whether the name ends in one of the recognised endings, a split set's part endings
// included.
bool isArchiveName(std::string_view name);

// The folder an archive is extracted into in the new-subfolder mode: its name without the
// whole ending ("photos.tar.gz" → "photos", "film.part1.rar" → "film", "backup.7z.001" →
// "backup"). Nothing for a name that is no archive's.
std::optional<std::string> destinationFolderName(std::string_view name);

// The name of the part numbered part (counted as in ArchiveName; 0 is name.zip of ZipParts)
// of the set that the part called name belongs to, written like name. Nothing when name is
// no split part's or part is out of range.
std::optional<std::string> splitPartName(std::string_view name, std::uint32_t part);

// The first part of the set that the part called name belongs to: the set is extracted from
// it and reported under its name. For a split ZIP that is name.zip, although its numbering
// puts it last: it holds the directory, and readers open the set there. Nothing when name
// is no split part's.
std::optional<std::string> firstPartName(std::string_view name);

} // namespace corvanta::base
