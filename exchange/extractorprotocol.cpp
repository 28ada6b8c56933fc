/*
 * Turns the extractor's text output into values a caller can act on. Progress travels as one line,
 * written by formatProgressLine and read back by parseProgressLine, which gives nothing unless the
 * whole line fits. A failure is told from its reason text by walking the phrase table in order,
 * the first match deciding.
 */
#include "extractorprotocol.h"

#include <charconv>

namespace corvanta::exchange {

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

// The end check refuses trailing characters, so "12x" gives nothing, as do empty text, a leading
// space and a value beyond signed 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string formatProgressLine(std::uint64_t done, std::uint64_t total)
{
    return std::string(kExtractorProgressWord) + ' ' + std::to_string(done) + ' ' +
           std::to_string(total);
}

std::optional<ExtractorProgress> parseProgressLine(std::string_view line)
{
    const size_t first = line.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return std::nullopt;
    line = line.substr(first, line.find_last_not_of(kSpace) + 1 - first);
    if (!line.starts_with(kExtractorProgressWord) ||
        line.substr(kExtractorProgressWord.size(), 1) != " ")
        return std::nullopt;
    line.remove_prefix(kExtractorProgressWord.size() + 1);
    const size_t between = line.find(' ');
    if (between == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::int64_t> done = wholeNumber(line.substr(0, between));
    const std::optional<std::int64_t> total = wholeNumber(line.substr(between + 1));
    // A negative total needs no test of its own: done is at least 0 here and not beyond total.
    // "PROGRESS 0 0" passes.
    if (!done || !total || *done < 0 || *done > *total)
        return std::nullopt;
    return ExtractorProgress{*done, *total};
}

ExtractorFailure extractorFailureOf(std::string_view reason)
{
    for (const ExtractorFailurePhrase& row : kExtractorFailurePhrases) {
        if (!row.ofEntries) {
            if (reason.starts_with(row.phrase))
                return row.failure;
            continue;
        }
        // An entry's name may hold anything, so the phrase is looked for after any separator,
        // as the summary's "(first: ENTRY: reason)" puts it.
        const std::string afterName =
            std::string(kExtractorReasonSeparator) + std::string(row.phrase);
        // A reason ending in "a.txt: wrong password, or damaged data)" also holds ": wrong
        // password", so only the table's order keeps the two failures apart.
        if (reason == row.phrase || reason.find(afterName) != std::string_view::npos)
            return row.failure;
    }
    return ExtractorFailure::Other;
}

} // namespace corvanta::exchange
