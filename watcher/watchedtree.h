#pragma once

// One line of the watch list: a folder, optionally with its subfolders at any depth, and the
// archives arriving in it (the endings of base::isArchiveName). Whenever an archive may
// have arrived (written and closed, moved, renamed or linked in, found by a listing or a scan), it
// is looked at: an archive complete by its own structure is reported at once; any other waits for
// more writes and is reported once it has stayed unchanged for kQuietPeriod, so the user sees it
// fail. What was there at start or was reported is never reported again unless it changes.
//
// Sets split into parts: splitsets.h.
//
// Directories where notification is blind are also scanned every interval (periodicscan.h).
//
// An incomplete archive that a process still holds open for writing is not reported after
// the quiet period: it waits for as long as the writer holds it.

#include "exchangefiles.h"
#include "notifier.h"
#include "periodicscan.h"
#include "splitsets.h"
#include "treeentries.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::watcher {

struct WatchChoices;

class WatchedTree : private PeriodicScan::Tree
{
public:
    using Clock = watcher::Clock;
    // The item's path relative to the folder, components joined by '/'.
    using ReportHandler = std::function<void(const WatchedTree&, const std::string&)>;
    // An item named like an archive that arrived and is no file to extract (a link, a FIFO, a
    // socket or a device): its relative path and what it is. Told once per item.
    using SkipHandler =
        std::function<void(const WatchedTree&, const std::string&, exchange::SkipReason)>;

    WatchedTree(Notifier& notifier, std::string folder, bool subfolders, ReportHandler report,
                SkipHandler skip, ScanPolicy scan = {},
                PeriodicScan::StartedHandler scanStarted = {});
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
    // Scans the scanned directories when their interval has passed. Throws WatcherEnd when
    // the folder itself can no longer be read.
    void scanIfDue(Clock::time_point now) { m_scan.scanIfDue(now); }

private:
    // An archive that is not complete yet, as last seen.
    struct Waiting
    {
        Clock::time_point deadline;
        std::uint64_t size = 0;
        long long mtimeNs = 0;
        bool setRecheck = false; // a split set to look at again, never reported as it is
        bool setExpiry = false;  // a split set lacking a part: reported by that part when due
    };
    enum class ListingMode
    {
        Snapshot, // at start: everything found is old
        Arrivals, // everything not seen before may have arrived
        Expired,  // a set lacking a part went too long without a new one
    };

    void handle(const Notice& notice, const std::set<std::uint32_t>& movedInCookies,
                Clock::time_point now);
    // unchangedBeforeNs (at catch-up): an archive of a kind whose structure has no end to
    // check, last changed before that moment (nanoseconds since the epoch) and held by no
    // writer, is complete without waiting.
    void lookAt(const EntryKey& key, Clock::time_point now,
                std::optional<long long> unchangedBeforeNs = std::nullopt);
    // Looks at the set the part key names belongs to; at start only takes note of it.
    void lookAtSet(const EntryKey& key, ListingMode mode, Clock::time_point now);
    void wait(const EntryKey& key, std::uint64_t size, long long mtimeNs, Clock::time_point now);
    void waitFor(const EntryKey& key, const Waiting& waiting);
    void report(const Identity& identity, const std::string& relative);
    void tell(const std::string& relative);
    // An archive's name that holds no regular file (it cannot be opened as one): skipped and
    // told, unless it is gone, a file or folder again, or known already.
    void skipUnlessFile(const std::string& relative);
    int addWatch(const std::string& relative);
    // Watches the directory and lists what is in it, its subfolders too when they are
    // watched; visited collects the watches. False with errno set when it cannot be watched.
    bool watchAndList(const std::string& relative, ListingMode mode, std::set<int>* visited,
                      Clock::time_point now);
    void listedArchive(const Directory& directory, const EntryKey& key, const FileStatus& st,
                       ListingMode mode, Clock::time_point now);
    // A name of an archive that holds neither a regular file nor a folder.
    void listedOther(const EntryKey& key, const FileStatus& st, ListingMode mode);
    void forgetWatch(int watch);
    // After lost notices: every directory listed again, those gone dropped.
    void relistAfterOverflow(Clock::time_point now);
    void stop();

    // PeriodicScan::Tree
    std::optional<std::string> directoryOf(int watch) const override;
    std::string relativePath(int watch, std::string_view name) const override;
    std::string fullPath(const std::string& relative) const override;
    bool isWatchedName(std::string_view name) const override;
    bool takesSubfolders() const override { return m_subfolders; }
    bool isFolderItself(int watch) const override { return watch == m_rootWatch; }
    bool isAwaited(const EntryKey& key) const override { return m_waiting.contains(key); }
    std::vector<std::string> awaitedNames(int watch) const override;
    void lookAtArchive(const EntryKey& key, Clock::time_point now) override { lookAt(key, now); }
    void arrivedDirectory(int watch, const std::string& name, Clock::time_point now) override;
    void stopWaiting(const EntryKey& key) override;
    void dropSubtree(const std::string& relative) override;
    [[noreturn]] void folderGone(const std::string& how) const override;

    Notifier& m_notifier;
    std::string m_folder;
    bool m_subfolders;
    bool m_zipOnly = false;
    ReportHandler m_report;
    SkipHandler m_skip;
    int m_group = -1;
    int m_rootWatch = -1;
    std::map<int, std::string> m_directories; // watch -> path relative to the folder
    std::map<EntryKey, Waiting> m_waiting;
    std::set<std::pair<Clock::time_point, EntryKey>> m_deadlines;
    std::set<Identity> m_known;
    SplitSets m_splitSets;
    std::map<std::uint32_t, std::string> m_movedOutDirectories; // cookie -> name
    bool m_overflowed = false;
    std::optional<std::uint64_t> m_mountId; // none where the system cannot tell
    PeriodicScan m_scan;
    std::optional<long long> m_catchUpSinceNs;
    // Archives that arrived while nothing watched: change time, then where.
    std::vector<std::pair<long long, EntryKey>> m_catchUp;
    std::size_t m_reported = 0;
};

} // namespace corvanta::watcher
