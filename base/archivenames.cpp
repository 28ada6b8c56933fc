/*
 * Takes archive names apart and builds the names of other parts of the same set. parseArchiveName
 * is the centre: it tries the split-part patterns, then the single endings sorted at compile time
 * from kFormats. The other name functions start from its result, and firstPartName goes on through
 * splitPartName. The parsed stem is a view into the caller's name, so the name must outlive it.
 * Only the name is looked at, never a file.
 */
#include "archivenames.h"

#include "archiveformats.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvanta::base {
namespace {

struct Ending
{
    std::string_view text;
    ArchiveFormat format;
};

// Counted first because the array's size must be a constant; a new ending in kFormats changes it
// without an edit here.
constexpr std::size_t kEndingCount = [] {
    std::size_t count = 0;
    for (const auto& facts : kFormats) {
        for (const auto& text : facts.endings)
            count += text.empty() ? 0 : 1;
    }
    return count;
}();

// Longest first, so ".tar.gz" is found before a shorter ending could be.
constexpr auto kEndings = [] {
    std::array<Ending, kEndingCount> endings{};
    std::size_t at = 0;
    for (const auto& facts : kFormats) {
        for (const auto& text : facts.endings) {
            if (text.empty())
                continue;
            // Insertion after every ending at least as long.
            std::size_t to = at++;
            // Shorter endings move one place right until the new one fits. The strict comparison
            // keeps endings of equal length in the table's order.
            for (; to > 0 && endings[to - 1].text.size() < text.size(); --to)
                endings[to] = endings[to - 1];
            endings[to] = Ending{text, facts.format};
        }
    }
    return endings;
}();

// The texts alone, in the order of kEndings. Being static, they stay valid behind the span that
// archiveEndings hands out.
constexpr auto kEndingTexts = [] {
    std::array<std::string_view, kEndings.size()> texts{};
    for (std::size_t i = 0; i < kEndings.size(); ++i)
        texts[i] = kEndings[i].text;
    return texts;
}();

// ASCII letters only and independent of the locale, so the bytes of UTF-8 characters pass
// unchanged.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Only the name's side is lowered, so ending must already be in lower case.
bool endsWithIgnoringCase(std::string_view name, std::string_view ending)
{
    return name.size() >= ending.size() &&
           std::equal(ending.begin(), ending.end(), name.end() - ending.size(),
                      [](char a, char b) { return a == lower(b); });
}

// The digits at the end of text: how many, and their value (nothing when too large).
struct TrailingNumber
{
    std::size_t digits = 0;
    std::optional<std::uint32_t> value;
};

TrailingNumber trailingNumber(std::string_view text)
{
    TrailingNumber number;
    while (number.digits < text.size() && isDigit(text[text.size() - 1 - number.digits]))
        ++number.digits;
    std::uint32_t value = 0;
    const char* first = text.data() + text.size() - number.digits;
    // A number beyond 32 bits is reported as an error here, so value stays empty while digits
    // still holds the count.
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (number.digits > 0 && error == std::errc())
        number.value = value;
    return number;
}

// name ends in prefix + at least minDigits digits (prefix in lower case).
std::optional<ArchiveName> numberedEnding(std::string_view name, std::string_view prefix,
                                          std::size_t minDigits, std::string_view suffix)
{
    // Works from the back: suffix, digits, then prefix. With ".part" and ".rar", "film.PART03.rar"
    // gives stem "film", part 3 and digits 2.
    if (!endsWithIgnoringCase(name, suffix))
        return std::nullopt;
    const auto withoutSuffix = name.substr(0, name.size() - suffix.size());
    const auto number = trailingNumber(withoutSuffix);
    if (number.digits < minDigits || !number.value)
        return std::nullopt;
    const auto beforeNumber = withoutSuffix.substr(0, withoutSuffix.size() - number.digits);
    if (!endsWithIgnoringCase(beforeNumber, prefix))
        return std::nullopt;
    ArchiveName parsed;
    parsed.stem = beforeNumber.substr(0, beforeNumber.size() - prefix.size());
    parsed.part = *number.value;
    parsed.digits = number.digits;
    return parsed;
}

// Old-style RAR volumes after name.rar: name.r00 … name.r99, then name.s00 … name.s99 and on
// through the letters up to y (z and two digits are a split ZIP's).
constexpr char kFirstOldRarLetter = 'r';
constexpr char kLastOldRarLetter = 'y';
constexpr std::uint32_t kOldRarVolumesPerLetter = 100;

std::optional<ArchiveName> oldRarVolume(std::string_view name)
{
    // The length test comes first because the later ones index back from the end.
    if (name.size() < 4 || name[name.size() - 4] != '.' || !isDigit(name[name.size() - 2]) ||
        !isDigit(name[name.size() - 1]))
        return std::nullopt;
    const char letter = lower(name[name.size() - 3]);
    if (letter < kFirstOldRarLetter || letter > kLastOldRarLetter)
        return std::nullopt;
    // For "name.s05" the letter is one past r, so the part is 2 + 1 * 100 + 5 = 107.
    ArchiveName parsed;
    parsed.stem = name.substr(0, name.size() - 4);
    // name.rar comes first, then name.r00
    parsed.part =
        2 + static_cast<std::uint32_t>(letter - kFirstOldRarLetter) * kOldRarVolumesPerLetter +
        static_cast<std::uint32_t>((name[name.size() - 2] - '0') * 10 +
                                   (name[name.size() - 1] - '0'));
    parsed.digits = 2;
    return parsed;
}

// Pads but never cuts: 7 at width 3 gives "007", 1000 gives "1000".
std::string padded(std::uint32_t value, std::size_t width)
{
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

} // namespace

std::span<const std::string_view> archiveEndings()
{
    return kEndingTexts;
}

std::optional<ArchiveName> parseArchiveName(std::string_view name)
{
    // Split patterns go before the plain endings, because "film.part2.rar" also ends in ".rar" and
    // would keep ".part2" in its stem. Part 0 is refused, so "film.part0.rar" falls through and is
    // read as a plain ".rar" name with the stem "film.part0".
    if (auto parsed = numberedEnding(name, ".7z.", 3, {}); parsed && parsed->part >= 1) {
        parsed->format = ArchiveFormat::SevenZip;
        parsed->naming = SplitNaming::SevenZipParts;
        return parsed;
    }
    if (auto parsed = numberedEnding(name, ".part", 1, ".rar"); parsed && parsed->part >= 1) {
        parsed->format = ArchiveFormat::Rar;
        parsed->naming = SplitNaming::RarParts;
        return parsed;
    }
    if (auto parsed = oldRarVolume(name)) {
        parsed->format = ArchiveFormat::Rar;
        parsed->naming = SplitNaming::RarOld;
        return parsed;
    }
    if (auto parsed = numberedEnding(name, ".z", 2, {}); parsed && parsed->part >= 1) {
        parsed->format = ArchiveFormat::Zip;
        parsed->naming = SplitNaming::ZipParts;
        return parsed;
    }
    for (const auto& ending : kEndings) {
        if (!endsWithIgnoringCase(name, ending.text))
            continue;
        ArchiveName parsed;
        parsed.format = ending.format;
        parsed.stem = name.substr(0, name.size() - ending.text.size());
        // A plain .rar or .zip may belong to a set, so both get a naming. The .rar keeps the
        // default part 1, while other endings here leave naming unset.
        if (ending.format == ArchiveFormat::Rar) {
            parsed.naming = SplitNaming::RarOld;
        } else if (ending.format == ArchiveFormat::Zip) {
            parsed.naming = SplitNaming::ZipParts;
            parsed.part = 0;
        }
        return parsed;
    }
    return std::nullopt;
}

bool isArchiveName(std::string_view name)
{
    return parseArchiveName(name).has_value();
}

std::optional<std::string> destinationFolderName(std::string_view name)
{
    const auto parsed = parseArchiveName(name);
    if (!parsed)
        return std::nullopt;
    return std::string(parsed->stem);
}

std::optional<std::string> splitPartName(std::string_view name, std::uint32_t part)
{
    const auto parsed = parseArchiveName(name);
    if (!parsed || !parsed->naming)
        return std::nullopt;
    // The ending as written, so the new name keeps its case.
    const auto ending = name.substr(parsed->stem.size());
    // One capital anywhere in the ending makes the newly written letters upper case: from
    // "name.Rar", part 2 is "name.R00".
    const bool upper =
        std::any_of(ending.begin(), ending.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const auto letters = [upper](std::string_view text) {
        std::string result(text);
        if (upper)
            std::transform(result.begin(), result.end(), result.begin(), [](char c) {
                return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            });
        return result;
    };
    std::string result(parsed->stem);
    switch (*parsed->naming) {
    case SplitNaming::SevenZipParts:
        if (part < 1)
            return std::nullopt;
        // The first four characters are ".7z." as written, and the number keeps its width:
        // "backup.7z.001" with part 12 gives "backup.7z.012".
        return result + std::string(ending.substr(0, 4)) + padded(part, parsed->digits);
    case SplitNaming::RarParts:
        if (part < 1)
            return std::nullopt;
        // Keeps the ".part" and ".rar" as written around the new number, so "Film.Part01.RAR" with
        // part 12 gives "Film.Part12.RAR".
        return result + std::string(ending.substr(0, 5)) + padded(part, parsed->digits) +
               std::string(ending.substr(ending.size() - 4));
    case SplitNaming::RarOld:
        if (part < 1)
            return std::nullopt;
        if (part == 1)
            return result + letters(".rar");
        // Undoes the numbering of oldRarVolume: part 107 is volume 105, which gives s and 05.
        // Eight letters of 100 volumes make 801, name.y99, the last part accepted.
        if (const auto volume = part - 2;
            volume < (kLastOldRarLetter - kFirstOldRarLetter + 1) * kOldRarVolumesPerLetter) {
            const char letter =
                static_cast<char>(kFirstOldRarLetter + volume / kOldRarVolumesPerLetter);
            return result + letters(std::string{'.', letter}) +
                   padded(volume % kOldRarVolumesPerLetter, 2);
        }
        return std::nullopt;
    case SplitNaming::ZipParts:
        if (part == 0)
            return result + letters(".zip");
        // A name.zip has no digits to copy, so the width is at least 2: part 1 gives "name.z01",
        // part 100 "name.z100".
        return result + letters(".z") + padded(part, std::max<std::size_t>(parsed->digits, 2));
    }
    return std::nullopt;
}

std::optional<std::string> firstPartName(std::string_view name)
{
    const auto parsed = parseArchiveName(name);
    if (!parsed || !parsed->naming)
        return std::nullopt;
    // Case and number width carry over: "film.part07.rar" gives "film.part01.rar", and
    // "PHOTOS.Z03" gives "PHOTOS.ZIP". A plain "photos.zip" gives itself, as its name alone cannot
    // rule out a set.
    return splitPartName(name, *parsed->naming == SplitNaming::ZipParts ? 0 : 1);
}

} // namespace corvanta::base
