/*
 * Checks that a format is told from an archive's leading bytes and that the format table agrees
 * with the name parser. One test feeds hand-made heads to formatOfHead; the other sends the
 * endings in kFormats through parseArchiveName.
 */
#include "archiveformats.h"
#include "archivenames.h"

#include <gtest/gtest.h>
#include <string>

using namespace corvanta::base;
using namespace std::string_literals;

namespace {

// The span takes the string's own size, so NUL bytes inside a head still count.
std::optional<ArchiveFormat> formatOf(std::string head)
{
    return formatOfHead(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
}

std::string tarHead(std::string_view firstName)
{
    // Each replace below swaps as many bytes as it puts in, so the block stays 512 long and the
    // magic stays at offset 257.
    std::string head(512, '\0');
    head.replace(0, firstName.size(), firstName);
    head.replace(257, 5, "ustar");
    return head;
}

} // namespace

// The first bytes real writers put down name the format; the order settles a tar whose first
// member's name starts like a ZIP.
TEST(ArchiveFormats, FormatOfFirstBytes)
{
    struct Case
    {
        const char* what;
        std::string head;
        std::optional<ArchiveFormat> format;
    };
    // Heads holding NUL bytes need the s suffix, as a plain literal would end at the first one.
    // The skippable zstd frame gives its length as 02 00 00 00, so two bytes (ab) are passed over
    // and the real magic follows at offset 10.
    const Case cases[] = {
        {"zip", "PK\x03\x04", ArchiveFormat::Zip},
        {"7z", std::string(kSevenZipSignature) + "\0\x04"s, ArchiveFormat::SevenZip},
        {"rar 5", "Rar!\x1A\x07\x01\x00"s, ArchiveFormat::Rar},
        {"rar 4", "Rar!\x1A\x07\x00"s, ArchiveFormat::Rar},
        {"ustar", tarHead("a.txt"), ArchiveFormat::Tar},
        {"ustar member named PK…", tarHead("PKnotes"), ArchiveFormat::Zip},
        {"gzip", "\x1F\x8B\x08", ArchiveFormat::TarGzip},
        {"bzip2", "BZh91AY", ArchiveFormat::TarBzip2},
        {"xz",
         "\xFD"
         "7zXZ\0\0"s,
         ArchiveFormat::TarXz},
        {"zstd", "\x28\xB5\x2F\xFD\x04", ArchiveFormat::TarZstd},
        {"zstd behind a skippable frame", "\x50\x2A\x4D\x18\x02\0\0\0ab\x28\xB5\x2F\xFD"s,
         ArchiveFormat::TarZstd},
        {"lz4", "\x04\x22\x4D\x18", ArchiveFormat::TarLz4},
        {"lz4 legacy", "\x02\x21\x4C\x18", ArchiveFormat::TarLz4},
        {"text", "hello", std::nullopt},
        {"short gzip", "\x1F", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formatOf(c.head), c.format);
    }
}

// Every format has its row, its endings parse back to it, and it has words for its kind.
TEST(ArchiveFormats, EveryFormatHasARow)
{
    for (const auto& facts : kFormats) {
        SCOPED_TRACE(facts.kindWords);
        EXPECT_EQ(formatFacts(facts.format).format, facts.format);
        EXPECT_FALSE(facts.kindWords.empty());
        // Without a first ending, the loop could skip nothing but blanks and pass unchecked.
        ASSERT_FALSE(facts.endings[0].empty());
        for (const auto& ending : facts.endings) {
            if (ending.empty())
                continue;
            const auto parsed = parseArchiveName("a" + std::string(ending));
            ASSERT_TRUE(parsed.has_value()) << ending;
            EXPECT_EQ(parsed->format, facts.format) << ending;
        }
    }
}
