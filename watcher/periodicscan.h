#pragma once

// The scan of a watched tree. Notification sees only writes made through this machine's own
// mount. Directories on a file system where it is blind to the rest (network shares, FUSE; see
// filesystemtype.h), or all of them when asked, are also scanned every interval: an archive new
// or changed since the last scan is looked at as if notification had told of it, and a
// subfolder that appeared is taken in as if created. Either way an archive is reported once. A
// directory whose own times did not change since it was read is not read again (a round trip
// per directory instead of several); only its archives still awaited or changed at a recent
// scan have their status read, since writing a file in place does not change its directory.

#include "treeentries.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::watcher {

// A scanned directory's archives all have their status read at every this many scans, in
// turn (once a minute at the default interval); between, only new names and awaited ones.
inline constexpr unsigned kFullScanEvery = 30;

// An archive new or changed at a scan has its status read at this many scans after, even
// where its directory did not change: a file written in place does not change its directory.
inline constexpr unsigned kRecentScans = 5;

enum class ScanWhen
{
    Auto,   // where notification is blind
    Always, // everywhere
    Never,
};

struct ScanPolicy
{
    ScanWhen when = ScanWhen::Auto;
    std::chrono::milliseconds interval{2000};
};

class PeriodicScan
{
public:
    // A directory is scanned from now on, with the directories below it on the same file
    // system: its full path, and the blind file system's name (none when scanning everywhere
    // was asked for). Told once per file system.
    using StartedHandler =
        std::function<void(const std::string&, std::optional<std::string_view> fileSystem)>;

    // What the scan needs of the tree it scans.
    class Tree
    {
    public:
        // The directory's path relative to the tree's folder; none once its watch is gone.
        virtual std::optional<std::string> directoryOf(int watch) const = 0;
        virtual std::string relativePath(int watch, std::string_view name) const = 0;
        virtual std::string fullPath(const std::string& relative) const = 0;
        virtual bool isWatchedName(std::string_view name) const = 0;
        virtual bool takesSubfolders() const = 0;
        virtual bool isFolderItself(int watch) const = 0;
        virtual bool isAwaited(const EntryKey& key) const = 0;
        virtual std::vector<std::string> awaitedNames(int watch) const = 0;
        virtual void lookAtArchive(const EntryKey& key, Clock::time_point now) = 0;
        virtual void arrivedDirectory(int watch, const std::string& name,
                                      Clock::time_point now) = 0;
        virtual void stopWaiting(const EntryKey& key) = 0;
        virtual void dropSubtree(const std::string& relative) = 0;
        [[noreturn]] virtual void folderGone(const std::string& how) const = 0;

    protected:
        ~Tree() = default;
    };

    PeriodicScan(Tree& tree, ScanPolicy policy, StartedHandler started);

    void start(Clock::time_point now) { m_nextScan = now + m_policy.interval; }
    // At a listing of a directory whose own status is self: whether it is scanned, and if so
    // where the listing puts what it sees (emptied first).
    std::map<std::string, Seen>* listing(int watch, const std::string& relative,
                                         const FileStatus& self);
    // A subfolder that arrived, seen already, so the next scan does not take it in again.
    void noteDirectory(int watch, const std::string& name, const FileStatus& status);
    void forget(int watch);
    void clear();

    std::optional<Clock::time_point> nextScan() const;
    // Scans the scanned directories when the interval has passed. Throws WatcherEnd when the
    // folder itself can no longer be read.
    void scanIfDue(Clock::time_point now);

private:
    // A scanned directory's own status when it was last read. While it stays the same, no
    // name was added, removed or replaced in it, so it is not read again.
    struct DirectoryStamp
    {
        std::uint64_t device;
        std::uint64_t inode;
        long long mtimeNs;
        long long ctimeNs;
        // Changed since the reading before, or too recently to trust its times: a change
        // within the same tick of the file system's clock leaves them as they were.
        bool readAgain;
    };

    bool isScanned(std::uint64_t device, const std::string& relative);
    // Whether the system keeps a status on that file system only as briefly as its daemon
    // says, renewing it with each lookup of a name: FUSE.
    bool keepsStatusBriefly(std::uint64_t device, const std::string& path);
    void scanDirectory(int watch, Clock::time_point now);
    std::map<std::string, Seen> readDirectory(int watch, Directory& dir, bool fullScan);
    void compare(int watch, const std::map<std::string, Seen>& before,
                 const std::map<std::string, Seen>& current, Clock::time_point now);
    void rereadChangingArchives(int watch, Clock::time_point now);
    // Forgets the directory's archives whose kRecentScans have passed.
    void forgetRecentChanges(int watch);

    Tree& m_tree;
    ScanPolicy m_policy;
    StartedHandler m_started;
    std::map<std::uint64_t, bool> m_scannedDevices;     // file system -> whether it is scanned
    std::map<std::uint64_t, bool> m_briefStatusDevices; // file system -> keepsStatusBriefly()
    // Directory watch -> what its last scan saw: archives and subfolders by name.
    std::map<int, std::map<std::string, Seen>> m_scanned;
    std::map<int, DirectoryStamp> m_stamps;
    // Archives new or changed at a recent scan -> the scan until which their status is read.
    std::map<EntryKey, unsigned> m_recentlyChanged;
    Clock::time_point m_nextScan{};
    unsigned m_scanCount = 0;
};

} // namespace corvanta::watcher
