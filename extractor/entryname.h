#pragma once

#include "result.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvanta::extractor {

// An archive entry name turned into a path below the destination, or the reason it is refused.
struct CleanedName
{
    std::string path; // components joined by '/', without empty or "." components
    bool isFolder = false;
    std::string refusal; // empty when the name is usable
};

// Backslashes count as separators (archives made on Windows use them), so "..\x" is caught
// like "../x". Absolute paths, drive letters and ".." components are refused outright, even
// where ".." would stay inside: a plain rule is easier to trust than path arithmetic.
CleanedName cleanEntryName(std::string_view name);

// The entry's name as UTF-8. With the UTF-8 flag the name must be valid UTF-8. Without it, an
// Info-ZIP Unicode Path (passed only when its checksum matched) wins; then a name that is valid
// UTF-8 is taken as such (Linux zip and macOS write UTF-8 without the flag), and anything else
// is read as CP437, the code page ZIP names default to.
Result<std::string> decodeEntryName(std::string_view raw, bool utf8Flag,
                                    const std::optional<std::string>& unicodePath);

bool isValidUtf8(std::string_view text);

// The name as shown in a message: control characters become '?', so a crafted name cannot
// fake extra lines in the output; a name that is not UTF-8
// shows its other bytes as '?' too, so the output stays UTF-8.
std::string printableName(std::string_view name);

} // namespace corvanta::extractor
