#include "common/entryname.h"

#include "common/codepage.h"
#include "common/destination.h"
#include "common/loadedlibrary.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <uchardet.h>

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

// How many bytes the UTF-8 sequence at p takes, and whether it is valid. An invalid one counts
// as its maximal subpart (the bytes that could still begin a valid sequence, at least one), so
// that each broken sequence is replaced once, as Unicode recommends.
size_t utf8SequenceAt(const unsigned char* p, const unsigned char* end, bool& valid)
{
    const unsigned char c = *p;
    valid = true;
    if (c < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf; // the second byte's range: it rules out overlong forms,
                               // surrogates and values past U+10FFFF
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        valid = false;
        return 1;
    }
    size_t taken = 1;
    for (; taken < length; ++taken) {
        if (p + taken >= end) {
            valid = false;
            return taken;
        }
        const unsigned char next = p[taken];
        const unsigned char min = taken == 1 ? low : 0x80;
        const unsigned char max = taken == 1 ? high : 0xbf;
        if (next < min || next > max) {
            valid = false;
            return taken;
        }
    }
    return length;
}

// uchardet, loaded the first time an archive has names that need it: most archives never do,
// and every run would otherwise pay for its start-up (it brings the C++ library with it).
struct Uchardet
{
    decltype(&uchardet_new) create = nullptr;
    decltype(&uchardet_delete) destroy = nullptr;
    decltype(&uchardet_handle_data) handleData = nullptr;
    decltype(&uchardet_data_end) dataEnd = nullptr;
    decltype(&uchardet_get_charset) charset = nullptr;
};

// Null where the library cannot be loaded: the names are then read without its opinion.
const Uchardet* uchardet()
{
    static Uchardet functions;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        const LoadedLibrary library(CORVANTA_UCHARDET_LIBRARY);
        loaded = library.take(functions.create, "uchardet_new") &&
                 library.take(functions.destroy, "uchardet_delete") &&
                 library.take(functions.handleData, "uchardet_handle_data") &&
                 library.take(functions.dataEnd, "uchardet_data_end") &&
                 library.take(functions.charset, "uchardet_get_charset");
    });
    return loaded ? &functions : nullptr;
}

// uchardet's name for the text's character set; empty when it has none (below its own
// confidence threshold) or cannot be loaded.
std::string detectCharset(std::string_view text)
{
    const Uchardet* api = uchardet();
    if (api == nullptr)
        return {};
    const auto destroy = [api](uchardet_t detector) { api->destroy(detector); };
    const std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(destroy)> detector(
        api->create(), destroy);
    if (!detector || api->handleData(detector.get(), text.data(), text.size()) != 0)
        return {};
    api->dataEnd(detector.get());
    const char* name = api->charset(detector.get());
    return name != nullptr ? name : "";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The bytes read in the code page, as UTF-8; nothing when the code page is unknown or cannot
// read them (a byte it leaves undefined, a sequence cut short).
std::optional<std::string> decodeStrictly(std::string_view raw, std::string_view codePage)
{
    if (equalsIgnoringCase(codePage, kDefaultNameCodePage))
        return cp437ToUtf8(raw);
    return codePageToUtf8(raw, codePage);
}

// The code page for uchardet's answer where it names a non-Latin script that ZIP writers use:
// the Windows code page of that language, a superset of the standard one it names.
std::string_view trustedCodePage(std::string_view charset)
{
    static constexpr std::pair<std::string_view, std::string_view> kPages[] = {
        {"IBM866", "CP866"},    {"WINDOWS-1251", "CP1251"},   {"KOI8-R", "KOI8-R"},
        {"IBM855", "CP855"},    {"ISO-8859-5", "ISO-8859-5"}, {"MAC-CYRILLIC", "MAC-CYRILLIC"},
        {"SHIFT_JIS", "CP932"}, {"EUC-JP", "EUC-JP"},         {"GB18030", "GB18030"},
        {"BIG5", "CP950"},      {"EUC-TW", "EUC-TW"},         {"UHC", "CP949"},
        {"EUC-KR", "CP949"},    {"TIS-620", "CP874"},
    };
    for (const auto& [name, page] : kPages) {
        if (equalsIgnoringCase(charset, name))
            return page;
    }
    return {};
}

// Whether uchardet's answer names a code page of Latin letters: the names are then Western
// ones, which ZIP writers put in CP437 (or CP850, the same letters but for a few).
bool isLatinVote(std::string_view charset)
{
    const auto startsWith = [&](std::string_view prefix) {
        return charset.size() > prefix.size() &&
               equalsIgnoringCase(charset.substr(0, prefix.size()), prefix);
    };
    if (startsWith("ISO-8859-")) {
        const std::string_view part = charset.substr(9);
        return part != "5" && part != "6" && part != "7" && part != "8" && part != "11";
    }
    if (startsWith("WINDOWS-125")) {
        const char last = charset.back();
        return last != '1' && last != '3' && last != '5' && last != '6';
    }
    return equalsIgnoringCase(charset, "IBM852") || equalsIgnoringCase(charset, "IBM865") ||
           equalsIgnoringCase(charset, "MAC-CENTRALEUROPE") ||
           equalsIgnoringCase(charset, "VISCII");
}

// The code page Windows writes ZIP names in (its DOS code page) for the locale's language;
// empty where that is CP437 or one with the same letters.
std::string_view localeCodePage(std::string_view locale)
{
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    std::string_view territory;
    if (const size_t cut = locale.find('_'); cut != std::string_view::npos) {
        territory = locale.substr(cut + 1);
        territory = territory.substr(0, territory.find_first_of(".@"));
    }
    static constexpr std::pair<std::string_view, std::string_view> kPages[] = {
        {"ru", "CP866"}, {"uk", "CP866"}, {"be", "CP866"}, {"bg", "CP866"}, {"ja", "CP932"},
        {"ko", "CP949"}, {"el", "CP737"}, {"he", "CP862"}, {"iw", "CP862"}, {"tr", "CP857"},
        {"th", "CP874"}, {"pl", "CP852"}, {"cs", "CP852"}, {"sk", "CP852"}, {"hu", "CP852"},
        {"sl", "CP852"}, {"hr", "CP852"}, {"ro", "CP852"}, {"bs", "CP852"}, {"lt", "CP775"},
        {"lv", "CP775"}, {"et", "CP775"},
    };
    if (language == "zh")
        return territory == "TW" || territory == "HK" || territory == "MO" ? "CP950" : "CP936";
    for (const auto& [name, page] : kPages) {
        if (language == name)
            return page;
    }
    return {};
}

bool readsEvery(const std::vector<std::string_view>& names, std::string_view codePage)
{
    return std::all_of(names.begin(), names.end(), [&](std::string_view name) {
        return decodeStrictly(name, codePage).has_value();
    });
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        bool valid = false;
        p += utf8SequenceAt(p, end, valid);
        if (!valid)
            return false;
    }
    return true;
}

bool needsCodePage(std::string_view raw, bool utf8Flag,
                   const std::optional<std::string>& unicodePath)
{
    return !utf8Flag && !(unicodePath && isValidUtf8(*unicodePath)) && !isValidUtf8(raw);
}

std::string userLocale()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

bool isUsableCodePage(std::string_view codePage)
{
    std::string ascii;
    for (char c = ' '; c < 0x7f; ++c)
        ascii += c;
    const std::optional<std::string> read = decodeStrictly(ascii, codePage);
    return read && *read == ascii;
}

std::string chooseNameCodePage(const std::vector<std::string_view>& names, std::string_view forced,
                               std::string_view locale)
{
    if (!forced.empty())
        return std::string(forced);
    if (names.empty())
        return std::string(kDefaultNameCodePage);
    // Each distinct name component once: a folder named in front of every file would
    // otherwise weigh as much as all of them together.
    std::set<std::string_view> components;
    for (const std::string_view name : names) {
        for (size_t start = 0; start <= name.size();) {
            const size_t cut = std::min(name.find_first_of("/\\", start), name.size());
            if (cut > start)
                components.insert(name.substr(start, cut - start));
            start = cut + 1;
        }
    }
    std::string text;
    for (const std::string_view component : components) {
        text += component;
        text += '\n';
    }
    const std::string charset = detectCharset(text);
    if (const std::string_view page = trustedCodePage(charset);
        !page.empty() && readsEvery(names, page))
        return std::string(page);
    if (const std::string_view page = localeCodePage(locale);
        !page.empty() && !isLatinVote(charset) && readsEvery(names, page))
        return std::string(page);
    return std::string(kDefaultNameCodePage);
}

Result<std::string> decodeEntryName(std::string_view raw, bool utf8Flag,
                                    const std::optional<std::string>& unicodePath,
                                    std::string_view codePage)
{
    if (utf8Flag) {
        if (!isValidUtf8(raw))
            return Failure{"name is not valid UTF-8"};
        return std::string(raw);
    }
    if (unicodePath && isValidUtf8(*unicodePath))
        return *unicodePath;
    if (isValidUtf8(raw))
        return std::string(raw);
    if (std::optional<std::string> read = decodeStrictly(raw, codePage))
        return std::move(*read);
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
    result.isFolder = text.back() == '/';
    const bool driveLetter =
        text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (driveLetter && (text.size() == 2 || text[2] != '/')) {
        result.refusal = kLeaves;
        return result;
    }
    std::string_view rest(text);
    if (driveLetter)
        rest.remove_prefix(2);
    if (!rest.empty() && rest.front() == '/')
        result.wasAbsolute = true;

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
        const std::string holdable = holdableName(part);
        result.madeHoldable = result.madeHoldable || holdable != part;
        if (!result.path.empty())
            result.path += '/';
        result.path += holdable;
    }
    if (result.path.empty() && !result.isFolder)
        result.refusal = "empty name";
    return result;
}

std::string printableName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* end = p + name.size();
    while (p < end) {
        if (*p < 0x20 || *p == 0x7f) {
            out += '?';
            ++p;
            continue;
        }
        if (*p < 0x80) {
            out += static_cast<char>(*p++);
            continue;
        }
        bool valid = false;
        const size_t length = utf8SequenceAt(p, end, valid);
        if (valid)
            out.append(reinterpret_cast<const char*>(p), length);
        else
            out += "\xef\xbf\xbd"; // U+FFFD REPLACEMENT CHARACTER
        p += length;
    }
    return out;
}

} // namespace corvanta::extractor
