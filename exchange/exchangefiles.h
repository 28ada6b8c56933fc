#pragma once

// The files through which the front end and the watcher meet, and their formats.
// Plain C++ (no Qt): the watcher links this too. Texts are UTF-8 bytes; every line
// written ends in CR LF.

#include "filedescriptor.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::exchange {

inline constexpr std::string_view kWatchListName = "watchlist.txt";
// The watcher appends one complete line per report (one write, never cutting the file), so
// reports arriving together are all kept and several watchers never mix inside a line.
inline constexpr std::string_view kResultName = "watchresult.txt";
inline constexpr std::string_view kStopMarkerName = "ok.tmp";
inline constexpr std::string_view kLogName = "log.txt";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kStopMarkerText = "ok";

// How the watcher ends. Every status but Stopped comes with one reason line on stderr
// ("CorvantaWrapper: <reason>"), which the front end shows to the user; it is always the
// last line there (earlier lines name watch-list lines it skipped or items it left out).
// The reason names the file or folder concerned, for example:
//   2 "the watch list /tmp/x/watchlist.txt does not exist"
//     "cannot read the watch list /tmp/x/watchlist.txt: Permission denied"
//     "the watched folder /home/u/In cannot be found: No such file or directory"
//     "the watched folder /home/u/In is not a folder"
//     "the watch list /tmp/x/watchlist.txt names no folder"
//   3 "the watched folder /home/u/In is gone (deleted or unmounted)" / "... was moved away"
//   4 "cannot watch /home/u/In/sub: the system's limit of inotify watches is reached;
//      raise fs.inotify.max_user_watches"
//   5 "cannot write the report of /home/u/In/a.zip to /tmp/x/watchresult.txt: No space
//      left on device"
//   6 "the front end (process 1234) has ended" / "... does not exist"
//  64 "unknown argument '--x' (see CorvantaWrapper --help)"
// With several watch-list lines, any watched folder that goes ends the watcher (status 3).
// `CorvantaWrapper --help` lists the statuses too.
enum class WatcherExit : int
{
    Stopped = 0,           // the stop marker appeared
    Failed = 1,            // anything else (inotify cannot start, the working folder unusable)
    WatchListUnusable = 2, // missing, unreadable, or naming no folder that can be watched
    WatchedFolderGone = 3, // deleted, moved away or unmounted while watched
    WatchLimitReached = 4, // the reason names fs.inotify.max_user_watches
    ReportNotWritten = 5,  // a report line could not be appended to the result file
    FrontEndGone = 6,      // the process named by kFrontEndOption ended
    BadCommandLine = 64,
};

// The front end starts the watcher with this option and its own process id
// ("--front-end-pid 1234" or "--front-end-pid=1234"), so the watcher ends (FrontEndGone)
// within 2 s of its front end ending in any way, kill -9 included; a process id that does
// not exist at start ends it at once with the same status. Without the option the watcher
// runs until the stop marker appears or a failure ends it.
inline constexpr std::string_view kFrontEndOption = "--front-end-pid";
// The watcher's option that limits what is watched: kTypesZip for ZIP archives alone,
// kTypesAll (the default) for every recognised kind.
inline constexpr std::string_view kTypesOption = "--types";
inline constexpr std::string_view kTypesZip = "zip";
inline constexpr std::string_view kTypesAll = "all";
// The watcher's option for how many seconds a split set may go without a new part before the
// first part it lacks is reported; without it such a set waits for ever.
inline constexpr std::string_view kMissingPartOption = "--missing-part-after";

// How an exchange file is opened. Append and Replace create a missing file for the user alone.
enum class ExchangeAccess
{
    Read,
    Append,
    Replace, // cut to nothing once known to be ours
};

// Opens an exchange file (watch list, result file, stop marker, log) without following a
// link, and only when it is a regular file of this user: a file another user planted, or a
// link to one of ours, is never read, cut or appended to. Never blocks on a FIFO. On failure
// the descriptor is invalid, errno is set and error says why ("... is a symbolic link").
corvanta::base::FileDescriptor openExchangeFile(const std::string& path, ExchangeAccess access,
                                                std::string& error);

// Where the kernel's change notification is blind to writes made elsewhere (network shares,
// FUSE), the watcher also looks at the folders: "--scan auto" (the default) there only,
// "always" everywhere, "never" nowhere; "--scan-interval SECONDS" (default 2) how often.
inline constexpr std::string_view kScanOption = "--scan";
inline constexpr std::string_view kScanIntervalOption = "--scan-interval";
inline constexpr std::string_view kScanValues[] = {"auto", "always", "never"};
inline constexpr double kDefaultScanIntervalSeconds = 2.0;

// After being closed, the front end asks for what arrived meanwhile:
// "--catch-up-since FOLDER=SECONDS" (given once per folder, FOLDER spelt as in its watch-list
// line, SECONDS since the epoch with up to nine decimals). The archives found in that folder at
// start whose change time is at or after SECONDS are looked at as arrivals, oldest first,
// before anything that arrives later; those complete at once are reported then, and one line
// "CorvantaWrapper catch-up: N FOLDER" on stderr follows for each such folder, N being how
// many of its reports came from the catch-up. An incomplete one waits as any arrival does.
inline constexpr std::string_view kCatchUpOption = "--catch-up-since";
inline constexpr std::string_view kWatcherCatchUpPrefix = "CorvantaWrapper catch-up: ";

// A line on the watcher's stderr that tells the user something and ends nothing, such as
// "CorvantaWrapper notice: /mnt/nas/In is on a network file system: new archives are found
// by looking every 2 seconds". It is never the reason for an end.
inline constexpr std::string_view kWatcherNoticePrefix = "CorvantaWrapper notice: ";

// An item named like an archive that arrived and is not reported, so the front end shows why
// it was not extracted: one line on the watcher's stderr,
//   "CorvantaWrapper skipped: REASON PATH"
// REASON one of kSkipReasonWords, PATH the item's report (formatReportLine) with its line
// breaks escaped (escapeLineBreaks), so the line stays one line whatever the name holds. Like
// a notice it ends nothing and is never the reason for an end. An item is skipped once, as an
// archive is reported once; what stood there at start is never skipped.
inline constexpr std::string_view kWatcherSkipPrefix = "CorvantaWrapper skipped: ";
enum class SkipReason
{
    LineBreak,    // the name holds CR or LF: a report line would be cut in two
    SymbolicLink, // never followed: it may lead anywhere
    NamedPipe,    // a FIFO: reading it would wait for a writer
    NotAFile,     // a socket or a device
};
// By SkipReason, in its order.
inline constexpr std::string_view kSkipReasonWords[] = {"line-break", "symbolic-link", "named-pipe",
                                                        "not-a-file"};

// A backslash as two backslashes, CR as a backslash and "r", LF as a backslash and "n";
// every other byte as it is.
std::string escapeLineBreaks(std::string_view text);
// The text escapeLineBreaks made it from; nothing for a backslash before anything but one,
// "r" or "n", or at the end.
std::optional<std::string> unescapeLineBreaks(std::string_view text);

struct SkippedItem
{
    SkipReason reason;
    std::string path; // as the file system names it: line breaks restored
};
// The whole stderr line, prefix included, without a line end.
std::string formatSkipLine(SkipReason reason, std::string_view fullPath);
// A line formatSkipLine made (a line end after it is allowed); nothing for any other line.
std::optional<SkippedItem> parseSkipLine(std::string_view line);

// Platform facts, one file per platform.
char pathSeparator();
std::string_view watcherExecutableName();
std::string_view extractorExecutableName();

// The helper programs, in the order they are made ready and removed.
std::vector<std::string_view> helperFileNames();

// The helper programs the front end writes into the temporary folder, which closing removes:
// none, on every platform: they run from where they are installed (on Windows the program's
// own folder), so nobody can plant one in a folder of exchange files.
std::vector<std::string_view> helpersInTemporaryFolder();

// The exchange files in the order closing removes them (the log file stays).
std::vector<std::string_view> closingDeletionOrder();

// folder + separator + name: the front end always puts one separator before the name.
std::string filePath(std::string_view folder, std::string_view name);

struct WatchEntry
{
    std::string folder;
    bool subfolders = false;
};

// One watch-list line without its line end: folder as written, "|", "1" or "0".
std::string formatWatchListLine(std::string_view folder, bool subfolders);

// Splits at CR LF, lone CR or lone LF; a last line without a line end still counts,
// an empty text gives no lines.
std::vector<std::string> splitAnyLineEnds(std::string_view text);

// Reads one watch-list line: blank and all-space lines give nothing; the line is cut at its
// last "|" (a folder name may hold bars, the flag never does) and both pieces are used
// untrimmed; the flag is a whole number and only 1 means subfolders. A line without "|" or
// with a flag that is not a whole number watches the folder alone. Whether the folder
// exists is the caller's business.
std::optional<WatchEntry> parseWatchListLine(std::string_view line);

// The report for an item: the watched folder as written, one separator unless the folder
// already ends in one, then the item's path relative to the folder, given with '/' between
// its components and written with the platform's separator.
std::string formatReportLine(std::string_view watchedFolder, std::string_view relativePath);

// Complete lines (each ended by CR LF) at the front of text, without their line ends, and
// how many bytes they span. A trailing piece without CR LF is still being written and is
// left for later.
struct CompleteLines
{
    std::vector<std::string> lines;
    std::size_t consumed = 0;
};
CompleteLines takeCompleteLines(std::string_view text);

} // namespace corvanta::exchange
