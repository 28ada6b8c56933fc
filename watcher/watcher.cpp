/*
 * Runs the archive watcher as a process: it parses the command line, sets up one WatchedTree per
 * usable line of the watch list, and then loops on a single Notifier whose notices cover the stop
 * marker, the front end, the mount table and the trees. Trees find finished archives and call back
 * into Watcher, which appends each path to the result file or names a skipped item on stderr. A
 * failure anywhere below main is thrown as WatcherEnd, and main alone turns it into the last
 * stderr line and the exit status. The result path is shared state that run must fill in before a
 * tree can report. The order of set-up in run matters, because each watch has to exist before the
 * state it guards is read.
 */
#include "watcher.h"

#include "filedescriptor.h"
#include "notifier.h"
#include "watchedtree.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace corvanta::watcher {
namespace {

using exchange::WatcherExit;
using Trees = std::vector<std::unique_ptr<WatchedTree>>;

constexpr std::string_view kVersion = "1.0";
constexpr std::string_view kBanner = "Corvanta Wrapper v1.0\n"
                                     "Pelmorin, for Corvanta Archive Watch\n"
                                     "\n";
// The numbers under "Exit status" have to agree with the WatcherExit enumerators, because main
// casts the enumerator straight to the process's exit code.
constexpr std::string_view kUsage =
    "Usage: CorvantaWrapper [--front-end-pid PID] [--types zip|all] [--missing-part-after S]\n"
    "                       [--scan auto|always|never] [--scan-interval SECONDS]\n"
    "                       [--catch-up-since FOLDER=SECONDS]...\n"
    "Watches the folders named in watchlist.txt in the working directory and appends the\n"
    "full path of every archive that arrives there (.zip .7z .rar .tar .tgz .tar.gz .tbz\n"
    ".tbz2 .tar.bz2 .txz .tar.xz .tzst .tar.zst .tlz4 .tar.lz4), once it is complete, as one\n"
    "line to watchresult.txt; a set split into parts (name.part1.rar, name.rar + name.r00,\n"
    "name.7z.001, name.z01 + name.zip) once, under its first part, when all parts are there.\n"
    "Ends when ok.tmp appears in the working directory.\n"
    "Folders on network shares and FUSE mounts (NFS, SMB/CIFS, FUSE, 9p, Ceph, AFS, Lustre,\n"
    "GPFS, OCFS2, CODA, GFS2), where inotify sees only this machine's own writes, are also\n"
    "looked at every few seconds; such a folder is named once on stderr in a line starting\n"
    "\"CorvantaWrapper notice: \".\n"
    "An item named like an archive that arrives and is not reported (a symbolic link, a named\n"
    "pipe, a socket or device, or one whose path holds a line break) is named once on stderr\n"
    "in a line \"CorvantaWrapper skipped: REASON PATH\", REASON being line-break,\n"
    "symbolic-link, named-pipe or not-a-file and PATH written with \\\\, \\r and \\n for a\n"
    "backslash, CR and LF.\n"
    "\n"
    "  --front-end-pid PID  also end when the process PID ends\n"
    "  --types zip|all      watch ZIP archives alone (split ZIP sets included), or every\n"
    "                       recognised kind (the default)\n"
    "  --missing-part-after S\n"
    "                       a split set that goes S seconds without a new part is reported\n"
    "                       by the path of the first part it lacks (default: it waits)\n"
    "  --scan WHEN          look at folders: auto (on network file systems, the default),\n"
    "                       always, or never\n"
    "  --scan-interval SECONDS\n"
    "                       how often to look (default 2)\n"
    "  --catch-up-since FOLDER=SECONDS\n"
    "                       archives in FOLDER (as its watch-list line spells it) changed at\n"
    "                       or after SECONDS since the epoch arrived while nothing watched:\n"
    "                       they are looked at first, oldest first, and a line\n"
    "                       \"CorvantaWrapper catch-up: N FOLDER\" on stderr says how many\n"
    "                       were reported at once (may be given once per folder)\n"
    "  --help               show this help and end\n"
    "  --version            show the version and end\n"
    "\n"
    "Exit status (every status but 0 comes with one reason line on stderr):\n"
    "  0   ended by the stop marker ok.tmp\n"
    "  1   any other failure (inotify unusable, working directory gone)\n"
    "  2   the watch list is missing, unreadable or names no folder that can be watched\n"
    "  3   a watched folder was deleted, moved away, unmounted, or can no longer be read\n"
    "  4   the inotify watch limit was reached (raise fs.inotify.max_user_watches)\n"
    "  5   a report could not be written to watchresult.txt\n"
    "  6   the front end named by --front-end-pid has ended\n"
    "  64  bad command line\n";

// Filled completely before main acts on it, so an invalid argument ends the watcher even when
// --help or --version stands earlier on the same line.
struct CommandLine
{
    bool help = false;
    bool version = false;
    std::optional<int> frontEndPid;
    WatchChoices choices;
    ScanPolicy scan;
    CatchUpSince catchUp;
};

// Being [[noreturn]], it lets functions that return a value end in a call to it without a return
// statement. The exception unwinds to main, so descriptors and trees are released on the way.
[[noreturn]] void fail(WatcherExit status, const std::string& reason)
{
    throw WatcherEnd(status, reason);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// The whole text has to be a number: "12x" fails because parsing stops before the end, a number
// too large for int fails through ec, and "0" or "-5" fails the sign check. Leading blanks and a
// plus sign are refused by from_chars itself.
int parseProcessId(std::string_view text)
{
    int pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || pid <= 0)
        fail(WatcherExit::BadCommandLine, "not a process id: '" + std::string(text) + "'");
    return pid;
}

// Relies on kScanValues listing auto, always and never in that order; reordering the array would
// silently change what each word selects here.
ScanWhen parseScanWhen(std::string_view text)
{
    if (text == exchange::kScanValues[0])
        return ScanWhen::Auto;
    if (text == exchange::kScanValues[1])
        return ScanWhen::Always;
    if (text == exchange::kScanValues[2])
        return ScanWhen::Never;
    fail(WatcherExit::BadCommandLine,
         "not auto, always or never: '" + std::string(text) + "' after --scan");
}

// The range test is written as a negated "inside" check so that "nan", which from_chars accepts
// for a double, is refused too: each comparison with NaN is false. The result is rounded to whole
// milliseconds, so "0.25" gives 250 and "1.0006" gives 1001.
std::chrono::milliseconds parseInterval(std::string_view text)
{
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // A tenth of a second to a day: more often would cost more than it finds.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !(seconds >= 0.1 && seconds <= 86400))
        fail(WatcherExit::BadCommandLine, "not a number of seconds from 0.1 to 86400: '" +
                                              std::string(text) + "' after --scan-interval");
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

bool parseTypes(std::string_view text)
{
    if (text == exchange::kTypesZip)
        return true;
    if (text == exchange::kTypesAll)
        return false;
    fail(WatcherExit::BadCommandLine, std::string(exchange::kTypesOption) +
                                          " takes zip or all, not '" + std::string(text) + "'");
}

// Takes whole seconds only: "1.5" fails because parsing stops at the dot. Zero is accepted,
// negative numbers are not.
std::chrono::seconds parseSeconds(std::string_view text)
{
    long long seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || seconds < 0)
        fail(WatcherExit::BadCommandLine, "not a number of seconds: '" + std::string(text) + "'");
    return std::chrono::seconds(seconds);
}

// "FOLDER=SECONDS": the folder as the watch list spells it (it may hold "="; the number
// never does) and the moment in nanoseconds since the epoch.
std::pair<std::string, long long> parseCatchUp(std::string_view text)
{
    // Does not return, since fail throws. The code after each call depends on that: without it, a
    // missing "=" would carry npos into the substr calls.
    const auto bad = [&] {
        fail(WatcherExit::BadCommandLine, "not FOLDER=SECONDS: '" + std::string(text) + "' after " +
                                              std::string(exchange::kCatchUpOption));
    };
    // Searching from the right keeps any "=" of the folder in the folder: "/data/a=b=12.5" splits
    // into "/data/a=b" and "12.5". A "=" at position 0 would leave an empty folder name and is
    // refused.
    const auto equals = text.rfind('=');
    if (equals == std::string_view::npos || equals == 0)
        bad();
    const std::string_view number = text.substr(equals + 1);
    const auto dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    long long seconds = 0;
    const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    // The cap of 9,000,000,000 seconds keeps the result within long long: 9.0e18 plus at most
    // 999,999,999 nanoseconds stays below about 9.22e18. A dot with nothing after it is refused,
    // as is a fraction of more than nine digits, which would otherwise lose precision unnoticed.
    if (whole.empty() || ec != std::errc() || end != whole.data() + whole.size() || seconds < 0 ||
        seconds > 9'000'000'000LL || fraction.size() > 9 ||
        (dot != std::string_view::npos && fraction.empty()) ||
        fraction.find_first_not_of("0123456789") != std::string_view::npos)
        bad();
    // Pads the fraction on the right to nine digits, so ".5" becomes 500,000,000 and not 5. "12.5"
    // therefore yields 12,500,000,000 nanoseconds; with no fraction, all nine digits are zero.
    long long nanos = 0;
    for (std::size_t i = 0; i < 9; ++i)
        nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    return {std::string(text.substr(0, equals)), seconds * 1'000'000'000LL + nanos};
}

// Reads the arguments from left to right; a repeated option overwrites its earlier value, except
// that catch-up moments are kept per folder and only the same folder spelling replaces its own.
CommandLine parseCommandLine(int argc, char** argv)
{
    const std::string option(exchange::kFrontEndOption);
    const std::string scan(exchange::kScanOption);
    const std::string interval(exchange::kScanIntervalOption);
    CommandLine commandLine;
    // The value of an option given as "--name VALUE" or "--name=VALUE"; nothing for others.
    const auto valueOf = [&](int& i, std::string_view name) -> std::optional<std::string_view> {
        // Takes i by reference because the "--name VALUE" form uses up a second argument. When the
        // name does not match, i is left alone, so the next branch of the chain tests the same
        // argument.
        const std::string_view argument = argv[i];
        if (argument == name) {
            if (i + 1 == argc)
                fail(WatcherExit::BadCommandLine, std::string(name) + " needs a value");
            return std::string_view(argv[++i]);
        }
        // Requiring "=" directly after the name keeps options with a common beginning apart:
        // "--scan-interval=5" starts with "--scan", but the next character is "-", so it is not
        // taken as a value of --scan. The size check has to come first, as indexing past the end
        // of a string_view is undefined.
        if (argument.starts_with(name) && argument.size() > name.size() &&
            argument[name.size()] == '=')
            return argument.substr(name.size() + 1);
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (const auto types = valueOf(i, exchange::kTypesOption)) {
            commandLine.choices.zipOnly = parseTypes(*types);
        } else if (const auto after = valueOf(i, exchange::kMissingPartOption)) {
            commandLine.choices.missingPartAfter = parseSeconds(*after);
        } else if (const auto value = valueOf(i, scan)) {
            commandLine.scan.when = parseScanWhen(*value);
        } else if (const auto seconds = valueOf(i, interval)) {
            commandLine.scan.interval = parseInterval(*seconds);
        } else if (const auto since = valueOf(i, exchange::kCatchUpOption)) {
            auto [folder, sinceNs] = parseCatchUp(*since);
            commandLine.catchUp.insert_or_assign(std::move(folder), sinceNs);
        } else if (argument == "--help" || argument == "-h") {
            commandLine.help = true;
        } else if (argument == "--version") {
            commandLine.version = true;
        } else if (argument == option) {
            if (i + 1 == argc)
                fail(WatcherExit::BadCommandLine, option + " needs a process id");
            commandLine.frontEndPid = parseProcessId(argv[++i]);
        } else if (argument.starts_with(option + "=")) {
            commandLine.frontEndPid = parseProcessId(argument.substr(option.size() + 1));
        } else {
            fail(WatcherExit::BadCommandLine,
                 "unknown argument '" + std::string(argument) + "' (see CorvantaWrapper --help)");
        }
    }
    return commandLine;
}

// A function-local static, so the report handlers can reach the path without carrying it. It is
// empty until run assigns it, which has to happen before the first catch-up or arrival is
// reported.
std::string& resultFilePath()
{
    static std::string path;
    return path;
}

std::string workingDirectory()
{
    auto folder = workingFolder();
    if (!folder)
        fail(WatcherExit::Failed, "cannot read the working directory: " + errorText(errno));
    return std::move(*folder);
}

// Any failure of the status query counts as absent, not just a missing file.
bool exists(const std::string& path)
{
    FileStatus st{};
    return pathStatus(path, /*followLink=*/true, st, Freshness::KeptWillDo);
}

std::string readWholeFile(const std::string& path)
{
    std::string refusal;
    base::FileDescriptor file =
        exchange::openExchangeFile(path, exchange::ExchangeAccess::Read, refusal);
    // Tested before the general refusal so that a missing list gets its own plain message; this
    // depends on errno still being the one openExchangeFile left.
    if (!file && (errno == ENOENT || errno == ENOTDIR))
        fail(WatcherExit::WatchListUnusable, "the watch list " + path + " does not exist");
    // A list planted by someone else, or a link, could name any folder.
    if (!file)
        fail(WatcherExit::WatchListUnusable, "cannot read the watch list: " + refusal);
    std::string text;
    char buffer[4096];
    // Ends in three ways: end of file returns the text, an interrupted read is tried again, and
    // any other error breaks out to the failure below. Text read before an error is discarded, so
    // a partly read list is never used.
    for (ssize_t n = 0; file;) {
        n = ::read(file.get(), buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            return text;
        else if (errno != EINTR)
            break;
    }
    fail(WatcherExit::WatchListUnusable,
         "cannot read the watch list " + path + ": " + errorText(errno));
}

// The marker is waited for by watching the working directory, so even one that exists only
// for an instant ends the watcher, and waiting costs no processor time.
int watchForStopMarker(Notifier& notifier, const std::string& directory)
{
    const int group = notifier.addGroup();
    if (group < 0 && errno == EMFILE)
        fail(WatcherExit::Failed, "cannot start inotify: the system's limit of inotify "
                                  "instances is reached; raise fs.inotify.max_user_instances");
    if (group < 0)
        fail(WatcherExit::Failed, "cannot start inotify: " + errorText(errno));
    if (notifier.addWatch(group, directory, Interest::NewNamesOnly, /*followLink=*/true) < 0) {
        // Saved at once because building the message may change errno, and the value is needed for
        // both the status and the text. ENOSPC is how inotify signals that the watch limit is used
        // up, not that a disk is full.
        const int error = errno;
        fail(error == ENOSPC ? WatcherExit::WatchLimitReached : WatcherExit::Failed,
             "cannot watch " + directory + " for the stop marker: " +
                 (error == ENOSPC ? "the system's limit of inotify watches is reached; raise "
                                    "fs.inotify.max_user_watches"
                                  : errorText(error)));
    }
    return group;
}

// A process that is already gone ends the watcher with the same status as one that ends later, so
// the caller need not tell the two apart.
int watchFrontEnd(Notifier& notifier, int pid)
{
    const int group = notifier.watchProcess(pid);
    if (group < 0 && errno == ESRCH)
        fail(WatcherExit::FrontEndGone,
             "the front end (process " + std::to_string(pid) + ") does not exist");
    if (group < 0)
        fail(WatcherExit::Failed, "cannot watch the front end (process " + std::to_string(pid) +
                                      "): " + errorText(errno));
    return group;
}

// Gives "1 second" for 1000 ms, "2 seconds" for 2000 and "1.5 seconds" for 1500. %g keeps six
// significant digits, so 12345678 ms reads "12345.7 seconds"; the text is for display only.
std::string intervalText(std::chrono::milliseconds interval)
{
    if (interval == std::chrono::seconds(1))
        return "1 second";
    if (interval.count() % 1000 == 0)
        return std::to_string(interval.count() / 1000) + " seconds";
    char text[32];
    std::snprintf(text, sizeof text, "%g seconds", static_cast<double>(interval.count()) / 1000);
    return text;
}

// One tree per usable line. Lines that cannot be used are named on stderr; with none left
// the last of those reasons ends the watcher.
Trees watchFolders(Notifier& notifier, const std::string& listPath, const std::string& listText,
                   const WatchChoices& choices, const ScanPolicy& scan, const CatchUpSince& catchUp)
{
    // A failed write makes reportArrival throw, and the exception passes through the tree that
    // called this handler and on to main.
    const auto report = [](const WatchedTree& tree, const std::string& relative) {
        Watcher::reportArrival(tree, {exchange::formatReportLine(tree.folder(), relative)});
    };
    const auto skip = [](const WatchedTree& tree, const std::string& relative,
                         exchange::SkipReason reason) {
        Watcher::tellSkipped(exchange::formatReportLine(tree.folder(), relative), reason);
    };
    // The interval text is captured by value because the trees keep the handler after this
    // function has returned. The file system argument only selects the wording; its name is not
    // printed.
    const auto scanStarted =
        [every = intervalText(scan.interval)](const std::string& path,
                                              std::optional<std::string_view> fileSystem) {
            std::cerr << exchange::kWatcherNoticePrefix << path
                      << (fileSystem ? " is on a network file system: new archives are found by "
                                       "looking every "
                                     : ": new archives are also found by looking every ")
                      << every << std::endl;
        };
    Trees trees;
    // Stands only while no line has been refused; each refusal below overwrites it. Lines that
    // parseWatchListLine gives nothing for are passed over without a message and leave it as it
    // is.
    std::string reason = "the watch list " + listPath + " names no folder";
    for (const auto& line : exchange::splitAnyLineEnds(listText)) {
        const auto entry = exchange::parseWatchListLine(line);
        if (!entry)
            continue;
        FileStatus st{};
        if (!pathStatus(entry->folder, /*followLink=*/true, st, Freshness::KeptWillDo)) {
            reason =
                "the watched folder " + entry->folder + " cannot be found: " + errorText(errno);
        } else if (st.kind != EntryKind::Directory) {
            reason = "the watched folder " + entry->folder + " is not a folder";
        } else {
            // Held by pointer because a WatchedTree can be neither copied nor moved, and so that
            // its address stays the same when the vector grows.
            auto tree = std::make_unique<WatchedTree>(notifier, entry->folder, entry->subfolders,
                                                      report, skip, scan, scanStarted);
            // Choices and the catch-up moment have to be set before start(), which already sorts
            // what it finds in the folder by them.
            tree->setChoices(choices);
            if (const auto since = catchUp.find(entry->folder); since != catchUp.end())
                tree->setCatchUpSince(since->second);
            // False affects this line alone, and errno is read below while the tree still exists,
            // before its destructor can change it. Reaching the watch limit throws instead and
            // ends the whole watcher, even if earlier folders were set up.
            if (tree->start()) {
                trees.push_back(std::move(tree));
                continue;
            }
            reason = "cannot watch " + entry->folder + ": " + errorText(errno);
        }
        std::cerr << "CorvantaWrapper: " << reason << '\n';
    }
    if (trees.empty())
        fail(WatcherExit::WatchListUnusable, reason);
    return trees;
}

// The earliest deadline over all trees decides how long the next wait may last; none means that no
// tree has anything due at a set time.
std::optional<std::chrono::milliseconds> untilFirstDeadline(const Trees& trees)
{
    std::optional<WatchedTree::Clock::time_point> deadline;
    for (const auto& tree : trees) {
        if (const auto next = tree->nextDeadline(); next && (!deadline || *next < *deadline))
            deadline = next;
    }
    if (!deadline)
        return std::nullopt;
    // Rounded up so that the wait does not end before the deadline. With 0.4 ms left, rounding
    // down would give 0 and the loop would spin without finding anything due; ceil gives 1 ms. A
    // deadline already past gives a negative span, which becomes 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - WatchedTree::Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace

int Watcher::main(int argc, char** argv)
{
    try {
        const auto commandLine = parseCommandLine(argc, argv);
        if (commandLine.help) {
            std::cout << kUsage;
            return 0;
        }
        if (commandLine.version) {
            std::cout << exchange::watcherExecutableName() << ' ' << kVersion << '\n';
            return 0;
        }
        return static_cast<int>(run(commandLine.frontEndPid, commandLine.choices, commandLine.scan,
                                    commandLine.catchUp));
    } catch (const WatcherEnd& end) {
        // One line, last on stderr: the front end shows it as the reason.
        std::cout.flush();
        std::cerr << "CorvantaWrapper: " << end.what() << std::endl;
        return static_cast<int>(end.status());
    } catch (const std::exception& error) {
        // Standard exceptions, such as a failed allocation, leave by the same route: one reason
        // line and the general failure status.
        std::cout.flush();
        std::cerr << "CorvantaWrapper: " << error.what() << std::endl;
        return static_cast<int>(WatcherExit::Failed);
    }
}

// Returns only when the stop marker is seen; every other end is thrown. Nothing is reported before
// the catch-up, since start() merely takes note of what is there.
WatcherExit Watcher::run(std::optional<int> frontEndPid, const WatchChoices& choices,
                         const ScanPolicy& scan, const CatchUpSince& catchUp)
{
    const std::string directory = workingDirectory();
    const auto notifier = Notifier::create();
    // Set before the banner is written, so a marker created as soon as the banner is read is
    // already being watched for.
    const int markerGroup = watchForStopMarker(*notifier, directory);
    std::fwrite(kBanner.data(), 1, kBanner.size(), stdout);
    // Standard output to a pipe is buffered in full, so without the flush the banner could stay
    // unseen for as long as the loop below waits.
    std::fflush(stdout);

    // With no process to watch, the group is -1, the value range addGroup uses for failure, so the
    // comparison in the loop matches no real group.
    const int frontEndGroup = frontEndPid ? watchFrontEnd(*notifier, *frontEndPid) : -1;
    resultFilePath() = exchange::filePath(directory, exchange::kResultName);
    const std::string listPath = exchange::filePath(directory, exchange::kWatchListName);
    const std::string markerPath = exchange::filePath(directory, exchange::kStopMarkerName);
    // Watched before the folders' mounts are taken note of, so no change falls in between.
    const int mountGroup = notifier->watchMountTable();
    if (mountGroup < 0)
        fail(WatcherExit::Failed,
             "cannot watch the mount table /proc/self/mountinfo: " + errorText(errno));
    const Trees trees =
        watchFolders(*notifier, listPath, readWholeFile(listPath), choices, scan, catchUp);
    // Every tree's watches are set first, so nothing arriving during the catch-up is missed;
    // the catch-up's reports then come before any that arrives.
    for (const auto& tree : trees) {
        // Matching is by exact spelling. A catch-up folder that no tree bears is passed over
        // silently, while a matching one gets its line even when the count is 0.
        if (!catchUp.contains(tree->folder()))
            continue;
        const std::size_t count = tree->catchUp(WatchedTree::Clock::now());
        std::cerr << exchange::kWatcherCatchUpPrefix << count << ' ' << tree->folder() << std::endl;
    }

    // The watch tells of new names only, so a marker that was there before it was set has to be
    // looked for once. This comes after the catch-up, whose reports are therefore written even
    // when the marker already exists.
    if (exists(markerPath))
        return WatcherExit::Stopped;
    for (;;) {
        const auto notices = notifier->wait(untilFirstDeadline(trees));
        // Taken once per round, so that all trees judge the same batch against the same moment.
        const auto now = WatchedTree::Clock::now();
        // The watcher's own groups are gone through before any tree sees the batch. If the marker
        // or the front end's end is in it, the watcher leaves without handling the archive notices
        // that came along; of the two, the one earlier in the batch decides the status.
        for (const auto& notice : notices) {
            if (notice.group == frontEndGroup)
                fail(WatcherExit::FrontEndGone,
                     "the front end (process " + std::to_string(*frontEndPid) + ") has ended");
            if (notice.group != markerGroup)
                continue;
            // An overflow means notices were dropped, and the marker's may have been among them,
            // so the file itself is checked.
            if (notice.name == exchange::kStopMarkerName ||
                (notice.kind == NoticeKind::Overflow && exists(markerPath)))
                return WatcherExit::Stopped;
            // Without its watch on the working directory the watcher could no longer see a stop
            // marker, so it ends.
            if (notice.kind == NoticeKind::WatchEnded)
                fail(WatcherExit::Failed, "the working directory " + directory + " is gone");
        }
        const bool mountsChanged = std::any_of(
            notices.begin(), notices.end(), [&](const auto& n) { return n.group == mountGroup; });
        for (const auto& tree : trees) {
            // Each tree is given the full batch and picks out its own notices. This has to come
            // before reportQuiet: a write in this batch must be able to put off an archive's
            // deadline before the deadlines are checked, or an archive still being written could
            // be reported as quiet.
            tree->handle(notices, now);
            if (mountsChanged)
                tree->checkMount();
            tree->reportQuiet(now);
            tree->scanIfDue(now);
        }
    }
}

void Watcher::reportArrival(const WatchedTree& source, const Arrival& e)
{
    (void)source;
    // A line break inside a name would split the report, and the front end would take the
    // pieces as paths of their own.
    if (e.fullPath.find_first_of("\r\n") != std::string::npos) {
        tellSkipped(e.fullPath, exchange::SkipReason::LineBreak);
        return;
    }
    // The line end joins the path in one buffer so that both are handed to the same write call.
    std::string report = e.fullPath;
    report += exchange::kLineEnd;
    if (!appendInOneWrite(report, resultFilePath()))
        fail(WatcherExit::ReportNotWritten, "cannot write the report of " + e.fullPath + " to " +
                                                resultFilePath() + ": " + errorText(errno));
}

// Used both for items a tree refuses and for paths reportArrival cannot put on one line. The
// stream's state is not checked, so unlike an unwritten report, an unwritten skip line does not
// end the watcher.
void Watcher::tellSkipped(const std::string& fullPath, exchange::SkipReason reason)
{
    // One write: the front end reads stderr by whole lines.
    const std::string line = exchange::formatSkipLine(reason, fullPath) + '\n';
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

// Opens the file by its path for each report and closes it again, keeping no descriptor between
// reports. On false, errno holds the reason, which reportArrival puts into its message.
bool Watcher::appendInOneWrite(std::string_view text, const std::string& fullPath)
{
    std::string refusal;
    base::FileDescriptor file =
        exchange::openExchangeFile(fullPath, exchange::ExchangeAccess::Append, refusal);
    if (!file)
        return false;
    // One write per line: appends of whole lines by several processes never interleave.
    std::size_t done = 0;
    // Normally runs once. After a short write it goes on from the first byte not yet written, and
    // an interrupted call is repeated without moving on.
    while (done < text.size()) {
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write that takes nothing sets no errno, so one is supplied for the caller's message;
        // going on instead could loop forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The result of closing counts as well, because some file systems, NFS among them, may report
    // a failed write only then.
    return file.close();
}

} // namespace corvanta::watcher
