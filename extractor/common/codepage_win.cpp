#include "common/codepage.h"
#include "widetext_win.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <windows.h>

namespace corvanta::extractor {

namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// A number after prefix ("CP866", "WINDOWS-1251", "IBM437"), or 0.
UINT numberAfter(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return 0;
    UINT number = 0;
    const char* end = name.data() + name.size();
    const auto [at, error] = std::from_chars(name.data() + prefix.size(), end, number);
    return error == std::errc() && at == end ? number : 0;
}

// The Windows code page of iconv's name, or 0 where Windows has none (EUC-TW).
UINT windowsCodePage(std::string_view codePage)
{
    const std::string name = upper(codePage);
    static constexpr std::pair<std::string_view, UINT> kNamed[] = {
        {"UTF-8", CP_UTF8},     {"KOI8-R", 20866},  {"KOI8-U", 21866}, {"MAC-CYRILLIC", 10007},
        {"MACCYRILLIC", 10007}, {"SHIFT_JIS", 932}, {"SJIS", 932},     {"EUC-JP", 20932},
        {"GB18030", 54936},     {"GBK", 936},       {"GB2312", 936},   {"BIG5", 950},
        {"EUC-KR", 949},        {"UHC", 949},       {"TIS-620", 874},
    };
    for (const auto& [known, page] : kNamed) {
        if (name == known)
            return page;
    }
    for (const std::string_view prefix : {"CP", "WINDOWS-", "IBM"}) {
        if (const UINT page = numberAfter(name, prefix))
            return page;
    }
    // ISO-8859-n is Windows' 28590 + n.
    if (const UINT part = numberAfter(name, "ISO-8859-"); part >= 1 && part <= 15)
        return 28590 + part;
    return 0;
}

} // namespace

std::optional<std::string> codePageToUtf8(std::string_view raw, std::string_view codePage)
{
    const UINT page = windowsCodePage(codePage);
    if (page == 0 || !::IsValidCodePage(page))
        return std::nullopt;
    if (raw.empty())
        return std::string();
    const int length = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, raw.data(),
                                             static_cast<int>(raw.size()), nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, raw.data(), static_cast<int>(raw.size()),
                          wide.data(), length);
    return base::fromWide(wide);
}

} // namespace corvanta::extractor
