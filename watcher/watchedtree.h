#pragma once

// One line of the watch list: a folder, optionally with its subfolders at any depth, and the
// archives arriving in it. An archive is reported once it has fully arrived: it was written
// and closed, or moved in under a .zip name, and then kept its size and modification time
// for kQuietPeriod.

#include "notifier.h"

#include <chrono>
#include <compare>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace corvanta::watcher {

// Long enough for a copy program to finish with a file after closing it, short enough that
// extraction follows an arrival at once.
inline constexpr std::chrono::milliseconds kQuietPeriod{500};

// The name pattern "*.zip", letters in any case.
bool isArchiveName(std::string_view name);

class WatchedTree
{
public:
    using Clock = std::chrono::steady_clock;
    // The item's path relative to the folder, components joined by '/'.
    using ReportHandler = std::function<void(const WatchedTree&, const std::string&)>;

    WatchedTree(Notifier& notifier, std::string folder, bool subfolders, ReportHandler report);
    ~WatchedTree();
    WatchedTree(const WatchedTree&) = delete;
    WatchedTree& operator=(const WatchedTree&) = delete;

    // Sets up the watches and takes note of what is already there (never reported).
    // False with errno set when the folder cannot be watched.
    bool start();

    const std::string& folder() const { return m_folder; }
    int group() const { return m_group; }

    // Handles this tree's notices of one batch, in order; lost notices are made up for last.
    void handle(const std::vector<Notice>& notices, Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    void reportSettled(Clock::time_point now);

private:
    struct Key
    {
        int watch;
        std::string name;
        auto operator<=>(const Key&) const = default;
    };
    struct Pending
    {
        bool armed = false;
        Clock::time_point deadline;
        off_t size = 0;
        timespec mtime{};
        ino_t inode = 0; // as created: finds it again when it is closed without its name
    };
    // What was seen before, so a rescan never reports it again; the inode survives renames.
    struct Identity
    {
        dev_t device;
        ino_t inode;
        off_t size;
        long long mtimeNs;
        auto operator<=>(const Identity&) const = default;
    };
    struct MovedOut
    {
        std::string name;
        bool wasPending;
    };
    enum class ScanMode
    {
        Snapshot, // at start: everything found is old
        Arrivals, // everything not seen before has arrived
    };

    void handle(const Notice& notice, const std::set<std::uint32_t>& movedInCookies,
                Clock::time_point now);
    void dropSubtree(const std::string& relative);
    std::string relativePath(int watch, std::string_view name) const;
    std::string fullPath(const std::string& relative) const;
    bool scan(const std::string& relative, ScanMode mode, std::set<int>* visited);
    void arrivedDirectory(int watch, const std::string& name);
    void arm(const Key& key, Clock::time_point now);
    void armLinkedIn(int watch, std::string_view closedName, Clock::time_point now);
    void erasePending(std::map<Key, Pending>::iterator it);
    void forgetWatch(int watch);
    void rescan(Clock::time_point now);
    void stop();

    Notifier& m_notifier;
    std::string m_folder;
    bool m_subfolders;
    ReportHandler m_report;
    int m_group = -1;
    int m_rootWatch = -1;
    std::map<int, std::string> m_directories; // watch -> path relative to the folder
    std::map<Key, Pending> m_pending;
    std::set<std::pair<Clock::time_point, Key>> m_deadlines;
    std::set<Identity> m_known;
    std::map<std::uint32_t, MovedOut> m_movedOut;
    bool m_overflowed = false;
};

} // namespace corvanta::watcher
