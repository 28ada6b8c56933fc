/*
 * Turns the raw bytes of an archive entry's name into text that can serve as a path or be shown in
 * a message. Decoding picks an encoding and gives UTF-8; cleaning then works on single ASCII bytes
 * such as '/', which is sound because no byte of a multi-byte UTF-8 sequence is below 0x80.
 * Nothing here touches the disk or keeps state between calls.
 */
#include "entryname.h"

#include <cstdint>

namespace corvanta::extractor {

namespace {

constexpr std::string_view kLeaves = "path leaves the destination";

// Bytes 0x80 to 0xFF of code page 437.
// clang-format off
constexpr const char* kCp437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç",
    "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù",
    "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",
    "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖",
    "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟",
    "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫",
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ",
    "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈",
    "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};
// clang-format on

std::string cp437ToUtf8(std::string_view raw)
{
    // The reserve is a first guess, since box-drawing characters take three bytes each and the
    // string may still grow. The cast to unsigned matters where char is signed: byte 0x82 must
    // give index 2, "é", not a negative one.
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80)
            out += c;
        else
            out += kCp437High[u - 0x80];
    }
    return out;
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t length;
        uint32_t code;
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII, so the
        // check after the loop needs no case for length 2.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads up to p[length - 1].
        if (static_cast<size_t>(end - p) < length)
            return false;
        for (size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (p[i] & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return false;
        p += length;
    }
    return true;
}

Result<std::string> decodeEntryName(std::string_view raw, bool utf8Flag,
                                    const std::optional<std::string>& unicodePath)
{
    if (utf8Flag) {
        if (!isValidUtf8(raw))
            return Failure{"name is not valid UTF-8"};
        return std::string(raw);
    }
    // An invalid Unicode Path is not an error; the raw name is tried next.
    if (unicodePath && isValidUtf8(*unicodePath))
        return *unicodePath;
    if (isValidUtf8(raw))
        return std::string(raw);
    return cp437ToUtf8(raw);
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
    // Tested after the backslashes are swapped, so "\x" is refused as absolute too. "C:x" is
    // refused even without a separator.
    const bool driveLetter =
        text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (text.front() == '/' || driveLetter) {
        result.refusal = kLeaves;
        return result;
    }
    result.isFolder = text.back() == '/';

    // rest and part are views into text, which must not change while the loop runs. "a//./b/"
    // gives "a/b" with isFolder set.
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // Drops the components gathered so far, so a refused name carries no partial path.
            result.path.clear();
            result.refusal = kLeaves;
            return result;
        }
        if (!result.path.empty())
            result.path += '/';
        result.path += part;
    }
    // "." is refused here, but "./" passes as a folder with an empty path, so callers must expect
    // that pair.
    if (result.path.empty() && !result.isFolder)
        result.refusal = "empty name";
    return result;
}

std::string printableName(std::string_view name)
{
    std::string out(name);
    // Judged once for the whole name: a single invalid byte turns each byte from 0x80 up into '?'.
    const bool utf8 = isValidUtf8(name);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && !utf8))
            c = '?';
    }
    return out;
}

} // namespace corvanta::extractor
