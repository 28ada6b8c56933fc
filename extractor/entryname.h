#pragma once

#include <string>
#include <string_view>

namespace extractor {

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

// The name as shown in a message: control characters become '?', so a crafted name cannot
// fake extra lines in the output.
std::string printableName(std::string_view name);

} // namespace extractor
