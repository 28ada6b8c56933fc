#include "entryname.h"

namespace extractor {

namespace {
constexpr std::string_view kLeaves = "path leaves the destination";
}

CleanedName cleanEntryName(std::string_view name)
{
    CleanedName result;
    if (name.empty()) {
        result.refusal = "empty name";
        return result;
    }
    std::string text(name);
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    if (text.find('\0') != std::string::npos) {
        result.refusal = "name contains a NUL character";
        return result;
    }
    const bool driveLetter =
        text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (text.front() == '/' || driveLetter) {
        result.refusal = kLeaves;
        return result;
    }
    result.isFolder = text.back() == '/';

    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            result.path.clear();
            result.refusal = kLeaves;
            return result;
        }
        if (!result.path.empty())
            result.path += '/';
        result.path += part;
    }
    if (result.path.empty() && !result.isFolder)
        result.refusal = "empty name";
    return result;
}

std::string printableName(std::string_view name)
{
    std::string out(name);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return out;
}

} // namespace extractor
