#pragma once

#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::extractor {

// An archive entry name turned into a path below the destination, or the reason it is refused.
struct CleanedName
{
    std::string path; // components joined by '/', without empty or "." components
    bool isFolder = false;
    // The name was absolute (a leading '/', or a drive letter and a separator): that part was
    // removed, as every other reader removes it, so the entry lands inside the destination.
    bool wasAbsolute = false;
    // A part of it cannot be held by this platform's file systems (Windows: holdableName) and
    // was changed into one that can.
    bool madeHoldable = false;
    std::string refusal; // empty when the name is usable
};

// Backslashes count as separators (archives made on Windows use them), so "..\x" is caught
// like "../x". Leading separators and a drive letter with its separator ("C:\") are removed.
// ".." components, and a drive letter without a separator ("C:x", relative to that drive's
// current folder), are refused outright, even where ".." would stay inside: a plain rule is
// easier to trust than path arithmetic.
CleanedName cleanEntryName(std::string_view name);

// The code page ZIP names default to.
inline constexpr std::string_view kDefaultNameCodePage = "CP437";

// Whether a name without the UTF-8 flag needs a code page to be read: it is neither valid
// UTF-8 (which Linux zip and macOS write without the flag) nor covered by a Unicode Path.
bool needsCodePage(std::string_view raw, bool utf8Flag,
                   const std::optional<std::string>& unicodePath);

// The code page in which this archive's names that need one are read, decided once for all of
// them together (a handful of short names says little one by one). forced, when not empty, is
// the user's choice and wins. Otherwise the names are given to uchardet: a code page of a
// non-Latin script (Cyrillic, Chinese, Japanese, Korean, Thai) that reads every name is taken.
// Where it is not sure (no answer, or a script whose DOS code page it cannot tell), the code
// page Windows writes ZIP names in for the user's language (locale, as in LANG) is taken when
// it reads every name; else, and where uchardet sees Latin letters, CP437.
std::string chooseNameCodePage(const std::vector<std::string_view>& names, std::string_view forced,
                               std::string_view locale);

// The locale that names the user's language: LC_ALL, LC_CTYPE or LANG, the first one set.
std::string userLocale();

// Whether --name-encoding may name the code page: the C library can convert it, and it keeps
// ASCII as it is (as every code page of ZIP names does).
bool isUsableCodePage(std::string_view codePage);

// The entry's name as UTF-8. With the UTF-8 flag the name must be valid UTF-8. Without it, an
// Info-ZIP Unicode Path (passed only when its checksum matched) wins; then a name that is valid
// UTF-8 is taken as such, and anything else is read in codePage (chooseNameCodePage); a name
// that code page cannot read is read as CP437, where every byte is a letter.
Result<std::string> decodeEntryName(std::string_view raw, bool utf8Flag,
                                    const std::optional<std::string>& unicodePath,
                                    std::string_view codePage = kDefaultNameCodePage);

bool isValidUtf8(std::string_view text);

// The name as shown in a message: control characters become '?', so a crafted name cannot
// fake extra lines in the output; bytes that are not UTF-8 become U+FFFD (one for each
// broken sequence), as the front end shows such names, so the output stays UTF-8.
std::string printableName(std::string_view name);

} // namespace corvanta::extractor
