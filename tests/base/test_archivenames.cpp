/*
 * Checks what is read from an archive's name alone: whether it is one, its format, the subfolder
 * to extract into and its place in a split set. The names are literals and no file is opened.
 * Tables of names run through the parser and the functions that build part names, and two tests
 * also parse the built names again, so reading and building have to agree on the numbering.
 */
#include "archivenames.h"

#include <gtest/gtest.h>

using namespace corvanta::base;

namespace {

struct NameCase
{
    const char* name;
    bool archive;
    const char* folder;    // the new-subfolder name
    const char* firstPart; // "" for a single archive's name
};

} // namespace

TEST(ArchiveNames, EndingsFolderAndFirstPart)
{
    // The first part keeps the digit count and letter case of the name it is made from:
    // film.part0012.rar gives part0001, and Film.PART3.RAR gives PART1.RAR. A plain .zip or .rar
    // gives itself, since it can also belong to a set: disk.z01 leads to disk.zip and old.r00 to
    // old.rar.
    const NameCase cases[] = {
        {"a.zip", true, "a", "a.zip"},
        {"UPPER.ZIP", true, "UPPER", "UPPER.ZIP"},
        {"a.7z", true, "a", ""},
        {"a.rar", true, "a", "a.rar"},
        {"a.tar", true, "a", ""},
        {"photos.tar.gz", true, "photos", ""},
        {"photos.TAR.GZ", true, "photos", ""},
        {"a.tgz", true, "a", ""},
        {"a.tbz", true, "a", ""},
        {"a.tbz2", true, "a", ""},
        {"a.tar.bz2", true, "a", ""},
        {"a.txz", true, "a", ""},
        {"a.tar.xz", true, "a", ""},
        {"a.tzst", true, "a", ""},
        {"a.tar.zst", true, "a", ""},
        {"a.tlz4", true, "a", ""},
        {"a.tar.lz4", true, "a", ""},
        {"my.photos.2024.tar.gz", true, "my.photos.2024", ""},
        {".zip", true, "", ".zip"},
        // Split sets.
        {"film.part1.rar", true, "film", "film.part1.rar"},
        {"film.part2.rar", true, "film", "film.part1.rar"},
        {"film.part07.rar", true, "film", "film.part01.rar"},
        {"film.part0012.rar", true, "film", "film.part0001.rar"},
        {"Film.PART3.RAR", true, "Film", "Film.PART1.RAR"},
        {"film.part0.rar", true, "film.part0", "film.part0.rar"}, // no part 0: a plain name
        {"old.r00", true, "old", "old.rar"},
        {"old.r17", true, "old", "old.rar"},
        {"OLD.R01", true, "OLD", "OLD.RAR"},
        {"old.s00", true, "old", "old.rar"}, // after old.r99
        {"OLD.Y99", true, "OLD", "OLD.RAR"},
        {"backup.7z.001", true, "backup", "backup.7z.001"},
        {"backup.7z.002", true, "backup", "backup.7z.001"},
        {"backup.7Z.0100", true, "backup", "backup.7Z.0001"},
        {"disk.z01", true, "disk", "disk.zip"},
        {"disk.z12", true, "disk", "disk.zip"},
        {"DISK.Z03", true, "DISK", "DISK.ZIP"},
        {"disk.z100", true, "disk", "disk.zip"},
        // Not archives.
        {"a.zipx", false, "", ""},
        {"a.gz", false, "", ""},
        {"a.tar.gz.part", false, "", ""},
        {"a.7z.01", false, "", ""},  // 7-Zip numbers with three digits at least
        {"a.7z.000", false, "", ""}, // and from 1
        {"a.z00", false, "", ""},
        {"a.r1", false, "", ""},
        {"a.r100", false, "", ""}, // past .r99 the letter moves on
        {"a.q00", false, "", ""},
        {"a.z1", false, "", ""},
        {"a.part1.rar.txt", false, "", ""},
        {"zip", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isArchiveName(c.name), c.archive);
        // An absent result and an empty one both compare as "", so the .zip row accepts either.
        EXPECT_EQ(destinationFolderName(c.name).value_or(""), c.folder);
        EXPECT_EQ(firstPartName(c.name).value_or(""), c.firstPart);
    }
}

TEST(ArchiveNames, FormatOfEachEnding)
{
    struct Case
    {
        const char* name;
        ArchiveFormat format;
    };
    // Fifteen rows are whole endings and five are parts of split sets (.z01, .7z.003, .part2.rar,
    // .r05, .s00), which must give the format of their set.
    const Case cases[] = {
        {"a.zip", ArchiveFormat::Zip},        {"a.z01", ArchiveFormat::Zip},
        {"a.7z", ArchiveFormat::SevenZip},    {"a.7z.003", ArchiveFormat::SevenZip},
        {"a.rar", ArchiveFormat::Rar},        {"a.part2.rar", ArchiveFormat::Rar},
        {"a.r05", ArchiveFormat::Rar},        {"a.s00", ArchiveFormat::Rar},
        {"a.tar", ArchiveFormat::Tar},        {"a.tgz", ArchiveFormat::TarGzip},
        {"a.tar.gz", ArchiveFormat::TarGzip}, {"a.tbz", ArchiveFormat::TarBzip2},
        {"a.tbz2", ArchiveFormat::TarBzip2},  {"a.tar.bz2", ArchiveFormat::TarBzip2},
        {"a.txz", ArchiveFormat::TarXz},      {"a.tar.xz", ArchiveFormat::TarXz},
        {"a.tzst", ArchiveFormat::TarZstd},   {"a.tar.zst", ArchiveFormat::TarZstd},
        {"a.tlz4", ArchiveFormat::TarLz4},    {"a.tar.lz4", ArchiveFormat::TarLz4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseArchiveName(c.name);
        // Ends the test on a name that does not parse, before the optional is read.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->format, c.format);
    }
    // Matches the fifteen whole endings in the table; a new ending changes this count and needs a
    // row above.
    EXPECT_EQ(archiveEndings().size(), 15u);
}

// Every part's name is made from any other's, in the set's order.
TEST(ArchiveNames, PartsOfASetInOrder)
{
    struct Case
    {
        const char* from;
        // Holds the names for numbers 1, 2 and 10, not three in a row. Ten shows the padding:
        // part3 and part03 both lead to part10, but to part1 and part01 for number 1. In an old
        // RAR set .rar is number 1 and .r00 number 2, so number 10 is .r08.
        std::vector<std::string> parts; // from number 1 on
        std::string last;               // name.zip of a split ZIP (number 0)
    };
    const Case cases[] = {
        {"film.part3.rar", {"film.part1.rar", "film.part2.rar", "film.part10.rar"}, ""},
        {"film.part03.rar", {"film.part01.rar", "film.part02.rar", "film.part10.rar"}, ""},
        {"old.r05", {"old.rar", "old.r00", "old.r08"}, ""},
        {"old.rar", {"old.rar", "old.r00", "old.r08"}, ""},
        {"b.7z.002", {"b.7z.001", "b.7z.002", "b.7z.010"}, ""},
        {"d.zip", {"d.z01", "d.z02", "d.z10"}, "d.zip"},
        {"D.Z02", {"D.Z01", "D.Z02", "D.Z10"}, "D.ZIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        // The "-" stands for no name and equals none of the expected parts, so a missing result
        // fails.
        EXPECT_EQ(splitPartName(c.from, 1).value_or("-"), c.parts[0]);
        EXPECT_EQ(splitPartName(c.from, 2).value_or("-"), c.parts[1]);
        EXPECT_EQ(splitPartName(c.from, 10).value_or("-"), c.parts[2]);
        // Only the ZIP rows have a number 0; for the others no name is expected, which compares as
        // "".
        EXPECT_EQ(splitPartName(c.from, 0).value_or(""), c.last);
        // The way back: parsing the built name must give the number it was built from.
        for (std::uint32_t number : {1u, 2u, 10u}) {
            const auto name = splitPartName(c.from, number).value_or("-");
            const auto parsed = parseArchiveName(name);
            ASSERT_TRUE(parsed.has_value()) << name;
            EXPECT_EQ(parsed->part, number) << name;
        }
    }
    // Unlike old.rar and d.zip above, these names belong to no split set, so no part can be
    // derived from them.
    EXPECT_FALSE(splitPartName("a.7z", 1).has_value());
    EXPECT_FALSE(splitPartName("a.tar.gz", 1).has_value());
}

// Old-style RAR volumes move to the next letter after .r99, and stop before z, which split
// ZIPs use.
TEST(ArchiveNames, OldRarVolumesPastR99)
{
    struct Case
    {
        std::uint32_t part;
        const char* name;
    };
    // Each letter covers 100 volumes starting from r00 as part 2: s00 is 2 + 100 = 102, and y99 is
    // 2 + 700 + 99 = 801. Part 802 would need z00, so no name is given.
    const Case cases[] = {
        {2, "old.r00"},   {101, "old.r99"}, {102, "old.s00"},
        {103, "old.s01"}, {801, "old.y99"}, {802, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(splitPartName("old.rar", c.part).value_or("-"), c.name);
        // The "-" row has no name to parse back, so its checks are left out.
        if (const auto parsed = parseArchiveName(c.name); std::string_view(c.name) != "-") {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->part, c.part);
            EXPECT_EQ(parsed->naming, SplitNaming::RarOld);
        }
    }
    // Starting from a later volume in capitals gives the same numbering, with the new letter in
    // capitals too.
    EXPECT_EQ(splitPartName("OLD.R05", 102).value_or("-"), "OLD.S00");
    EXPECT_EQ(parseArchiveName("old.z01")->naming, SplitNaming::ZipParts);
}
