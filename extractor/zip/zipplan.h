#pragma once

#include "common/destination.h"
#include "common/entry.h"
#include "zip/zipcentraldirectory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::extractor {

// Sorts out, entry by entry, what can be made: names decoded (those that need a code page in
// nameEncoding, or in the one chosen for them: chooseNameCodePage) and checked, links refused,
// later copies of a name, forged local headers and unknown methods (beneath the encryption too)
// failed alone. Passwords are left to screenEncryptedEntries (zip/zipencrypted.h).
std::vector<Entry> planEntries(const std::vector<EntryRecord>& records,
                               std::string_view nameEncoding = {});

// Creates every folder the pending entries need, parents first, each opened beneath its parent;
// gives how many folder entries were made.
size_t makeFolders(Destination& destination, std::vector<Entry>& entries);

} // namespace corvanta::extractor
