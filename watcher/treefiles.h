#pragma once

// What a watched tree asks of the file system: a folder's entries with their kind, size, times
// and identity, an entry's status read afresh, a file opened to read its bytes. No link is
// followed below the watched folder. Paths are UTF-8, '/' between components. Linux: openat
// relative to the folder's descriptor, statx (treefiles_linux.cpp); Windows: a handle opened
// without following reparse points, GetFileInformationByHandleEx (treefiles_win.cpp).

#include "filedescriptor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::watcher {

enum class EntryKind
{
    Directory,
    Regular,
    SymbolicLink, // Windows: any reparse point (symbolic link, junction, mount point)
    NamedPipe,
    Other, // a socket or a device
};

// An entry's status: the identity survives renames and links.
struct FileStatus
{
    EntryKind kind = EntryKind::Other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    long long mtimeNs = 0; // nanoseconds since the epoch
    long long ctimeNs = 0; // the status's own change; Windows: its change time
};

// How fresh a status must be. A network or FUSE file system may otherwise answer from
// attributes cached for a second or so, and a file written from elsewhere meanwhile would look
// unchanged: quiet, or complete at a size it no longer has.
enum class Freshness
{
    Now,       // as the file system has it now
    KeptWillDo // what the system keeps at hand will do
};

// One entry of a folder as its listing gives it. The kind and the identity are hints only
// (Linux's d_type may be unknown, d_ino may be the mount's): ask status() for sure ones.
struct ListedEntry
{
    std::string name;
    std::optional<EntryKind> kind; // none where the listing cannot tell
    std::uint64_t inode = 0;
};

// A folder open for listing and for reaching its entries, never through a link.
class Directory
{
public:
    // Nothing with errno set when path is no folder that can be read.
    static std::unique_ptr<Directory> open(const std::string& path);
    virtual ~Directory() = default;

    // The folder's own status.
    virtual bool status(FileStatus& st) const = 0;
    // The next entry, "." and ".." left out; nothing at the end.
    virtual std::optional<ListedEntry> next() = 0;
    // The status of the entry named name, a link's own. False with errno set.
    virtual bool statusOf(const std::string& name, FileStatus& st,
                          Freshness freshness = Freshness::Now) const = 0;
    virtual bool contains(const std::string& name) const = 0;
    // The entry opened for reading without waiting for anyone (a FIFO put in its place), never
    // through a link; its status says whether it is a file.
    virtual base::FileDescriptor openFile(const std::string& name) const = 0;
};

// The status of the file or folder at path, a link's own unless followLink. False with errno
// set.
bool pathStatus(const std::string& path, bool followLink, FileStatus& st,
                Freshness freshness = Freshness::Now);

// The path opened as Directory::openFile opens an entry.
base::FileDescriptor openFileAt(const std::string& path);

// The status of an open file.
bool openFileStatus(int fd, FileStatus& st, Freshness freshness = Freshness::Now);

// Reads buffer.size() bytes at offset of an open file; false when fewer are there.
bool readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

// The id of the mount path leads to; none where the system cannot tell (Linux before 5.8,
// Windows, whose watches keep their volume).
std::optional<std::uint64_t> mountIdOf(const std::string& path);

// The process's working folder, UTF-8. Nothing with errno set.
std::optional<std::string> workingFolder();

} // namespace corvanta::watcher
