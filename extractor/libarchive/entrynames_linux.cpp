/*
 * Picks the name an entry goes by: the stored bytes when they are valid UTF-8 in a UTF-8 locale,
 * else libarchive's UTF-8 conversion, else the raw bytes or an empty string.
 */
#include "common/entryname.h"
#include "libarchive/openedarchive.h"

#include <cstring>
#include <langinfo.h>

namespace corvanta::extractor {

std::string entryName(const LibarchiveApi& api, archive_entry* entry)
{
    static const bool utf8Locale = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (const char* stored = api.archive_entry_pathname(entry);
        stored != nullptr && utf8Locale && isValidUtf8(stored))
        return stored;
    if (const char* utf8 = api.archive_entry_pathname_utf8(entry))
        return utf8;
    const char* raw = api.archive_entry_pathname(entry);
    return raw != nullptr ? raw : std::string();
}

} // namespace corvanta::extractor
