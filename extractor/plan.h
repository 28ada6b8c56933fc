#pragma once

#include "centraldirectory.h"
#include "destination.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::extractor {

enum class EntryKind
{
    File,
    Folder,
};

enum class EntryStatus
{
    Pending,
    Done,
    AlreadyPresent,
    Failed,
};

// What is to be made of one archive entry, and in the end what became of it.
struct Entry
{
    const EntryRecord* record = nullptr;
    std::string name; // printable
    EntryKind kind = EntryKind::File;
    std::string folderPath; // relative to the destination, '/'-separated
    std::string leaf;       // file name within its folder
    int folder = -1;        // Destination folder id, once made
    uint64_t size = 0;
    int64_t mtime = 0;
    unsigned mode = 0666;
    EntryStatus status = EntryStatus::Pending;
    std::string reason;
    bool madeRelative = false; // its absolute name was made relative (CleanedName)

    // Where it lands, relative to the destination.
    std::string path() const
    {
        if (folderPath.empty() || leaf.empty())
            return folderPath + leaf;
        return folderPath + '/' + leaf;
    }

    void fail(std::string why)
    {
        status = EntryStatus::Failed;
        reason = std::move(why);
    }
};

// Sorts out, entry by entry, what can be made: names decoded (those that need a code page in
// nameEncoding, or in the one chosen for them: chooseNameCodePage) and checked, links refused,
// later copies of a name, forged local headers and unknown methods (beneath the encryption too)
// failed alone. Passwords are left to screenEncryptedEntries (encrypted.h).
std::vector<Entry> planEntries(const std::vector<EntryRecord>& records,
                               std::string_view nameEncoding = {});

// Creates every folder the pending entries need, parents first, each opened beneath its parent;
// gives how many folder entries were made.
size_t makeFolders(Destination& destination, std::vector<Entry>& entries);

} // namespace corvanta::extractor
