#pragma once

// One line of the watch list: a folder, optionally with its subfolders at any depth, and the
// archives arriving in it (the endings of base::isArchiveName). Whenever an archive may
// have arrived (written and closed, moved, renamed or linked in, found by a scan), it is
// looked at: an archive complete by its own structure is reported at once; any other waits
// for more writes and is reported once it has stayed unchanged for kQuietPeriod, so the user
// sees it fail. What was there at start or was reported is never reported again unless it
// changes.
//
// A set split into parts is reported once, under its first part's name, when its structure
// says every part is there and whole; the arrival of any of its parts looks at the whole set.
// Parts may arrive minutes apart, so an incomplete set waits without a quiet period.
//
// Notification sees only writes made through this machine's own mount. Directories on a file
// system where it is blind to the rest (network shares, FUSE; see filesystemtype.h), or all
// of them when asked, are also looked at every interval: an archive new or changed since the
// last look is looked at as if notification had told of it, and a subfolder that appeared
// is taken in as if created. Either way an archive is reported once. A directory whose own
// times did not change since it was read is not read again (a round trip per directory
// instead of several); only its archives still awaited or changed at a recent look have
// their status read, since writing a file in place does not change its directory.
//
// An incomplete archive that a process still holds open for writing is not reported after
// the quiet period: it waits for as long as the writer holds it.

#include "notifier.h"

#include <chrono>
#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace corvanta::watcher {

// Long enough for a slow writer's pauses, short enough that the user soon learns about an
// archive that never completes.
inline constexpr std::chrono::milliseconds kQuietPeriod{2000};

// A looked-at directory's archives all have their status read at every this many looks, in
// turn (once a minute at the default interval); between, only new names and awaited ones.
inline constexpr unsigned kFullLookEvery = 30;

// An archive new or changed at a look has its status read at this many looks after, even
// where its directory did not change: a file written in place does not change its directory.
inline constexpr unsigned kRecentLooks = 5;

enum class Looking
{
    Auto,   // where notification is blind
    Always, // everywhere
    Never,
};

struct LookingPolicy
{
    Looking when = Looking::Auto;
    std::chrono::milliseconds interval{2000};
};

struct WatchChoices;

class WatchedTree
{
public:
    using Clock = std::chrono::steady_clock;
    // The item's path relative to the folder, components joined by '/'.
    using ReportHandler = std::function<void(const WatchedTree&, const std::string&)>;
    // A directory is looked at from now on, with the directories below it on the same file
    // system: its full path, and the blind file system's name (none when looking everywhere
    // was asked for). Told once per file system.
    using LookingHandler =
        std::function<void(const std::string&, std::optional<std::string_view> fileSystem)>;

    WatchedTree(Notifier& notifier, std::string folder, bool subfolders, ReportHandler report,
                LookingPolicy looking = {}, LookingHandler lookingStarted = {});
    ~WatchedTree();
    WatchedTree(const WatchedTree&) = delete;
    WatchedTree& operator=(const WatchedTree&) = delete;

    // Sets up the watches and takes note of what is already there (never reported).
    // False with errno set when the folder cannot be watched; throws WatcherEnd when the
    // system's watch limit is reached.
    bool start();

    const std::string& folder() const { return m_folder; }

    // Before start(): which kinds are watched and how long an incomplete set waits.
    void setChoices(const WatchChoices& choices);

    // Before start(): archives found at start whose change time (nanoseconds since the epoch)
    // is at or after since arrived while nothing watched; catchUp() looks at them.
    void setCatchUpSince(long long sinceNs) { m_catchUpSinceNs = sinceNs; }
    // After start(): looks at those archives as arrivals, oldest change first, and gives how
    // many were reported at once. One that no structure can call complete (tar, gzip, bzip2,
    // zstd, lz4) is complete when it had not changed for the quiet period before now; an
    // incomplete or recent one waits as any arrival does.
    std::size_t catchUp(Clock::time_point now);

    // After a change of the mount table: throws WatcherEnd when the mount the folder lay on
    // at start is no longer where its path leads (unmounted, bind mounts included, or
    // covered by another mount), since its watches then see nothing arrive.
    void checkMount() const;

    // Handles this tree's notices of one batch, in order; lost notices are made up for last.
    // Throws WatcherEnd when the folder itself is gone or the watch limit is reached.
    void handle(const std::vector<Notice>& notices, Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    void reportQuiet(Clock::time_point now);
    // Looks at the directories that are looked at when their interval has passed. Throws
    // WatcherEnd when the folder itself can no longer be read.
    void lookIfDue(Clock::time_point now);
    bool looks() const { return !m_looked.empty(); }

private:
    struct Key
    {
        int watch;
        std::string name;
        auto operator<=>(const Key&) const = default;
    };
    // An archive that is not complete yet, as last seen.
    struct Waiting
    {
        Clock::time_point deadline;
        off_t size = 0;
        long long mtimeNs = 0;
        bool setRecheck = false; // a split set to look at again, never reported as it is
        bool setExpiry = false;  // a split set lacking a part: reported by that part when due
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
    // What a look saw under one name.
    struct Seen
    {
        Identity identity;
        bool directory = false;
        auto operator<=>(const Seen&) const = default;
    };
    enum class ScanMode
    {
        Snapshot, // at start: everything found is old
        Arrivals, // everything not seen before may have arrived
        Expired,  // a set lacking a part went too long without a new one
    };

    void handle(const Notice& notice, const std::set<std::uint32_t>& movedInCookies,
                Clock::time_point now);
    bool isWatchedName(std::string_view name) const;
    // unchangedBeforeNs (at catch-up): an archive of a kind whose structure has no end to
    // check, last changed before that moment (nanoseconds since the epoch) and held by no
    // writer, is complete without waiting.
    void lookAt(const Key& key, Clock::time_point now,
                std::optional<long long> unchangedBeforeNs = std::nullopt);
    // Looks at the set the part key names belongs to; at start only takes note of it.
    void lookAtSet(const Key& key, ScanMode mode, Clock::time_point now);
    void wait(const Key& key, off_t size, long long mtimeNs, Clock::time_point now);
    void report(const Identity& identity, const std::string& relative);
    void tell(const std::string& relative);
    void stopWaiting(const Key& key);
    std::string relativePath(int watch, std::string_view name) const;
    std::string fullPath(const std::string& relative) const;
    int addWatch(const std::string& relative);
    bool scan(const std::string& relative, ScanMode mode, std::set<int>* visited,
              Clock::time_point now);
    void arrivedDirectory(int watch, const std::string& name, Clock::time_point now);
    void dropSubtree(const std::string& relative);
    void forgetWatch(int watch);
    void rescan(Clock::time_point now);
    static Seen seen(const struct stat& status);
    bool isLookedAt(dev_t device, const std::string& relative);
    // Whether the system keeps a status on that file system only as briefly as its daemon
    // says, renewing it with each lookup of a name: FUSE.
    bool keepsStatusBriefly(dev_t device, const std::string& path);
    void lookAgain(int watch, Clock::time_point now);
    void lookAtChangingArchives(int watch, Clock::time_point now);
    // Forgets the directory's archives whose kRecentLooks have passed.
    void forgetRecentChanges(int watch);
    [[noreturn]] void folderGone(const std::string& how) const;
    void stop();

    Notifier& m_notifier;
    std::string m_folder;
    bool m_subfolders;
    bool m_zipOnly = false;
    std::optional<std::chrono::seconds> m_missingPartAfter;
    ReportHandler m_report;
    int m_group = -1;
    int m_rootWatch = -1;
    std::map<int, std::string> m_directories; // watch -> path relative to the folder
    std::map<Key, Waiting> m_waiting;
    std::set<std::pair<Clock::time_point, Key>> m_deadlines;
    std::set<Identity> m_known;
    std::map<Key, std::vector<Identity>> m_knownSets; // first part -> all parts, as reported
    std::map<std::uint32_t, std::string> m_movedOutDirectories; // cookie -> name
    bool m_overflowed = false;
    std::optional<std::uint64_t> m_mountId; // none where the system cannot tell
    LookingPolicy m_looking;
    LookingHandler m_lookingStarted;
    std::map<dev_t, bool> m_lookedDevices;      // file system -> whether it is looked at
    std::map<dev_t, bool> m_briefStatusDevices; // file system -> keepsStatusBriefly()
    // Directory watch -> what its last look saw: archives and subfolders by name.
    std::map<int, std::map<std::string, Seen>> m_looked;
    // A looked-at directory's own status when it was last read. While it stays the same, no
    // name was added, removed or replaced in it, so it is not read again.
    struct DirectoryStamp
    {
        dev_t device;
        ino_t inode;
        long long mtimeNs;
        long long ctimeNs;
        // Changed since the reading before, or too recently to trust its times: a change
        // within the same tick of the file system's clock leaves them as they were.
        bool readAgain;
    };
    std::map<int, DirectoryStamp> m_lookedStamps;
    // Archives new or changed at a recent look -> the look until which their status is read.
    std::map<Key, unsigned> m_recentlyChanged;
    Clock::time_point m_nextLook{};
    unsigned m_lookCount = 0;
    std::optional<long long> m_catchUpSinceNs;
    // Archives that arrived while nothing watched: change time, then where.
    std::vector<std::pair<long long, Key>> m_catchUp;
    std::size_t m_reported = 0;
};

} // namespace corvanta::watcher
