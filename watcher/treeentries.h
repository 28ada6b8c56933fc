#pragma once

// What a watched tree knows of its entries, and how their status is read: shared by the tree,
// its periodic scan and its split sets.

#include <chrono>
#include <compare>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace corvanta::watcher {

using Clock = std::chrono::steady_clock;
using FileStatus = struct stat;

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
    dev_t device;
    ino_t inode;
    off_t size;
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

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

long long nanoseconds(const timespec& t);

// The status as the file system has it now. A network or FUSE file system may otherwise answer
// from attributes cached for a second or so, and a file written from elsewhere meanwhile
// would look unchanged: quiet, or complete at a size it no longer has.
bool freshStatus(int directory, const char* path, int flags, FileStatus& st,
                 bool keptWillDo = false);

// Times this close to now may still be those of a change yet to come: a change within the same
// tick of the file system's clock leaves them as they were.
bool tooRecentToTrust(long long mtimeNs, long long ctimeNs);

} // namespace corvanta::watcher
