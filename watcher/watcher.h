#pragma once

// The watcher program: reads the watch list from its working directory, reports every
// archive that arrives in the watched folders as one line appended to the result file, and
// ends when the stop marker appears, when its front end ends, or with the reason it cannot
// go on.

#include "exchangefiles.h"
#include "watchedtree.h"

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvanta::watcher {

class WatchedTree;

// What the command line chooses about the archives watched.
struct WatchChoices
{
    bool zipOnly = false; // ZIP archives alone, split ZIP sets included
    // How long a split set may go without a new part before the first part it lacks is
    // reported in its place; none: it waits for ever.
    std::optional<std::chrono::seconds> missingPartAfter;
};

// Per watched folder as the watch list spells it: catch up on archives changed at or after
// this moment (nanoseconds since the epoch).
using CatchUpSince = std::map<std::string, long long>;

struct Arrival
{
    std::string fullPath; // the report: folder as written in the watch list + relative path
};

// Ends the watcher with a status and the reason shown to the user.
class WatcherEnd : public std::runtime_error
{
public:
    WatcherEnd(exchange::WatcherExit status, const std::string& reason)
        : std::runtime_error(reason), m_status(status)
    {
    }
    exchange::WatcherExit status() const { return m_status; }

private:
    exchange::WatcherExit m_status;
};

class Watcher
{
public:
    Watcher() = delete;

    static int main(int argc, char** argv);
    // Watches until the end; the front end is watched when its process id is given.
    static exchange::WatcherExit run(std::optional<int> frontEndPid,
                                     const WatchChoices& choices = {}, const ScanPolicy& scan = {},
                                     const CatchUpSince& catchUp = {});
    // An item has fully arrived in source's folder. Throws WatcherEnd when the report
    // cannot be written.
    static void reportArrival(const WatchedTree& source, const Arrival& e);
    // An item named like an archive is not reported: a skip line on stderr says why.
    static void tellSkipped(const std::string& fullPath, exchange::SkipReason reason);
    // Appends text to the file at fullPath in a single write, creating the file when
    // absent, so reports of several watchers never mix inside a line. False with errno set.
    static bool appendInOneWrite(std::string_view text, const std::string& fullPath);
};

} // namespace corvanta::watcher
