/*
 * Builds the names, paths and text lines used in the exchange, and reads such lines back.
 * Watch-list lines and skip lines each have a formatter and a parser here, so a change to one side
 * must be matched in the other. Text is split in two ways: splitAnyLineEnds accepts any line end
 * and keeps an unfinished last line, while takeCompleteLines returns finished lines and reports
 * how far it got.
 */
#include "exchangefiles.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace corvanta::exchange {

std::vector<std::string_view> helperFileNames()
{
    return {watcherExecutableName(), extractorExecutableName()};
}

std::vector<std::string_view> closingDeletionOrder()
{
    std::vector<std::string_view> names{kStopMarkerName, kWatchListName, kResultName};
    for (auto helper : helpersInTemporaryFolder())
        names.push_back(helper);
    return names;
}

std::string filePath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    path += pathSeparator();
    path += name;
    return path;
}

std::string formatWatchListLine(std::string_view folder, bool subfolders)
{
    std::string line(folder);
    line += '|';
    // "/data" with subfolders becomes "/data|1".
    line += subfolders ? '1' : '0';
    return line;
}

std::vector<std::string> splitAnyLineEnds(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        // CR LF counts as one end, while two ends in a row give an empty line: "a\r\n\nb" splits
        // into "a", "" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A last line without an end is kept; text that finishes with a line end adds no empty line
    // after it.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::optional<WatchEntry> parseWatchListLine(std::string_view line)
{
    if (line.find_first_not_of(' ') == std::string_view::npos)
        return std::nullopt;

    // The flag never holds a bar, the folder may: Linux allows "|" in names.
    const auto bar = line.rfind('|');
    WatchEntry entry;
    entry.folder = std::string(line.substr(0, bar));
    // Without a bar, substr has already taken the whole line as the folder, and subfolders keeps
    // its default.
    if (bar == std::string_view::npos)
        return entry;

    const auto flag = line.substr(bar + 1);
    long long value = 0;
    const auto* first = flag.data();
    const auto* last = flag.data() + flag.size();
    // from_chars does not accept a leading plus, so it is stepped over here.
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    // The flag must be the number 1 up to its last character: "1", "+1" and "01" turn subfolders
    // on; "2", "1x" and an empty flag do not.
    entry.subfolders = ec == std::errc() && end == last && first != last && value == 1;
    return entry;
}

std::string formatReportLine(std::string_view watchedFolder, std::string_view relativePath)
{
    std::string line(watchedFolder);
    // A folder that already ends in a separator, such as the root "/", gets no second one.
    if (line.empty() || line.back() != pathSeparator())
        line += pathSeparator();
    // The tree joins components with '/'; the report is in the system's own spelling.
    for (const char c : relativePath)
        line += c == '/' ? pathSeparator() : c;
    return line;
}

std::string escapeLineBreaks(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // The backslash itself is doubled, so a name that really holds a backslash and an "n"
        // stays distinct from one with a line break.
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::optional<std::string> unescapeLineBreaks(std::string_view text)
{
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            plain += text[i];
            continue;
        }
        // A lone backslash at the end, like an unknown letter after one, makes the whole text
        // invalid instead of yielding a guessed path.
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
            plain += '\\';
            break;
        case 'r':
            plain += '\r';
            break;
        case 'n':
            plain += '\n';
            break;
        default:
            return std::nullopt;
        }
    }
    return plain;
}

std::string formatSkipLine(SkipReason reason, std::string_view fullPath)
{
    std::string line(kWatcherSkipPrefix);
    // The enum value is the index into the words, and parseSkipLine turns the index back into the
    // value: the two orders must stay the same.
    line += kSkipReasonWords[static_cast<std::size_t>(reason)];
    line += ' ';
    line += escapeLineBreaks(fullPath);
    return line;
}

std::optional<SkippedItem> parseSkipLine(std::string_view line)
{
    if (!line.starts_with(kWatcherSkipPrefix))
        return std::nullopt;
    line.remove_prefix(kWatcherSkipPrefix.size());
    // LF goes first, then CR, so a line may come with CR LF, either one alone or none. Breaks
    // within the path are escaped and not touched.
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // The first space ends the reason word, so the words must hold none; later spaces belong to
    // the path.
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view word = line.substr(0, space);
    const auto known = std::find(std::begin(kSkipReasonWords), std::end(kSkipReasonWords), word);
    auto path = unescapeLineBreaks(line.substr(space + 1));
    if (known == std::end(kSkipReasonWords) || !path || path->empty())
        return std::nullopt;
    return SkippedItem{static_cast<SkipReason>(known - std::begin(kSkipReasonWords)),
                       std::move(*path)};
}

CompleteLines takeCompleteLines(std::string_view text)
{
    CompleteLines result;
    std::size_t start = 0;
    for (;;) {
        // Only a full kLineEnd finishes a line: with CR LF, "a\r\nb\r" gives "a" and consumed 3,
        // and "b\r" is left until its LF has come.
        const auto end = text.find(kLineEnd, start);
        if (end == std::string_view::npos)
            break;
        result.lines.emplace_back(text.substr(start, end - start));
        start = end + kLineEnd.size();
    }
    result.consumed = start;
    return result;
}

} // namespace corvanta::exchange
