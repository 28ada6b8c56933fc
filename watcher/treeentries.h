#pragma once

// What a watched tree knows of its entries: shared by the tree, its periodic scan and its split
// sets. How their status is read: treefiles.h.

#include "treefiles.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace corvanta::watcher {

using Clock = std::chrono::steady_clock;

// Long enough for a slow writer's pauses, short enough that the user soon learns about an
// archive that never completes.
inline constexpr std::chrono::milliseconds kQuietPeriod{2000};

// An entry of a directory of the tree: the directory's watch and the entry's name.
struct EntryKey
{
    int watch;
    std::string name;
    auto operator<=>(const EntryKey&) const = default;
};

// An archive's state at one moment; the inode survives renames and links.
struct Identity
{
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t size;
    long long mtimeNs;
    auto operator<=>(const Identity&) const = default;
};

// What a listing or a scan saw under one name.
struct Seen
{
    Identity identity;
    bool directory = false;
    auto operator<=>(const Seen&) const = default;
};

Seen seenOf(const FileStatus& status);

// Times this close to now may still be those of a change yet to come: a change within the same
// tick of the file system's clock leaves them as they were.
bool tooRecentToTrust(long long mtimeNs, long long ctimeNs);

} // namespace corvanta::watcher
