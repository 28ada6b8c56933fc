#include "libarchive/openedarchive.h"
#include "widetext_win.h"

namespace corvanta::extractor {

// Windows keeps names in UTF-16: the narrow name is in the ANSI code page, and null for a name
// outside it, so the wide one is read.
std::string entryName(const LibarchiveApi& api, archive_entry* entry)
{
    if (const wchar_t* wide = api.archive_entry_pathname_w(entry))
        return base::fromWide(wide);
    if (const char* utf8 = api.archive_entry_pathname_utf8(entry))
        return utf8;
    return {};
}

} // namespace corvanta::extractor
