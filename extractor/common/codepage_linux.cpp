#include "common/codepage.h"

#include <iconv.h>
#include <memory>

namespace corvanta::extractor {

std::optional<std::string> codePageToUtf8(std::string_view raw, std::string_view codePage)
{
    struct IconvClose
    {
        void operator()(void* converter) const { iconv_close(converter); }
    };
    const iconv_t opened = iconv_open("UTF-8", std::string(codePage).c_str());
    if (opened == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    const std::unique_ptr<void, IconvClose> converter(opened);
    // No byte of a code page takes more than four in UTF-8.
    std::string out(raw.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(raw.data());
    size_t inLeft = raw.size();
    char* at = out.data();
    size_t outLeft = out.size();
    const bool read =
        iconv(converter.get(), &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1) &&
        iconv(converter.get(), nullptr, nullptr, &at, &outLeft) != static_cast<size_t>(-1);
    if (!read || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace corvanta::extractor
