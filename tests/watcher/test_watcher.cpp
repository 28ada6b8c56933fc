// Drives the real CorvantaWrapper as a process in a temporary folder; the completeness test
// of archives is also tried directly on bytes.

#include "archivecompleteness.h"
#include "archivenames.h"
#include "exchangefiles.h"
#include "filesystemtype.h"
#include "zipwriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sched.h>
#include <span>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: the machine may be loaded.
constexpr std::chrono::milliseconds kPatience = 30s;

// A file that does not exist or cannot be opened reads as an empty string, with no failure raised.
// The polling helpers lean on this: they read the result file and the output files before the
// watcher process has created them, and simply see no lines yet.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Opening with trunc keeps an existing file's inode, so writing over a name is a rewrite in place
// and not a replacement; the tests about changed archives depend on that. A failed assertion
// leaves only this function: the calling test runs on with the failure recorded.
void writeFile(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// Polls every 20 ms. The condition is tested before the clock, so even a limit of 0ms gives it one
// try, which is how waitForExit(0ms) asks whether a process is still running. The steady clock
// keeps a change of the system time from shortening or stretching the wait.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kPatience)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void writeLinkedIn(const fs::path& path, std::string_view text)
{
    // O_TMPFILE creates an inode without a name in the target's own folder. It has to be the same
    // file system, since a hard link cannot cross to another one.
    const int fd = ::open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The entry under /proc/self/fd is a symbolic link to the open file. AT_SYMLINK_FOLLOW makes
    // linkat give the new name to the file behind it rather than to the link itself. The
    // descriptor is closed after linking, so the name appears while the file is still open for
    // writing.
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW), 0)
        << std::strerror(errno);
    ::close(fd);
}

using ZipShape = corvanta::test::ZipWriter::Shape;

ZipShape withPrefix(std::string prefix)
{
    // The prefix stands before the first entry, as the program part of a self-extracting archive
    // does, so the archive does not begin with a ZIP signature.
    ZipShape shape;
    shape.prefix = std::move(prefix);
    return shape;
}

ZipShape withComment(std::string comment)
{
    ZipShape shape;
    shape.comment = std::move(comment);
    return shape;
}

ZipShape asZip64()
{
    // Asks for the ZIP64 records even though the content is tiny, so that their handling can be
    // tried without an archive of several gigabytes.
    ZipShape shape;
    shape.zip64 = true;
    return shape;
}

// A ZIP archive with one stored entry named entry.txt holding content.
std::string zipArchive(std::string_view content, const ZipShape& shape = {})
{
    // Stored, so the archive grows with its content: 256 KiB of one repeated letter stay 256 KiB.
    // Tests that write an archive in halves or quarters need that, because compressed it would
    // shrink to almost nothing.
    return corvanta::test::ZipWriter(shape)
        .add("entry.txt", content, corvanta::test::ZipWriter::Method::Stored)
        .bytes();
}

// A downloader that writes the end first: the bytes of the directory are still zeros.
std::string withoutDirectory(std::string zip)
{
    // The first central directory signature and the last end record signature bound the range that
    // is zeroed. Size and end record stay as they were, so a check that looks only at the end of
    // the file would still accept the result; the directory itself has to be looked at. The
    // content must not hold the directory signature, or the zeros would start too early.
    const auto directoryAt = zip.find("PK\1\2");
    const auto endAt = zip.rfind("PK\5\6");
    std::fill(zip.begin() + static_cast<std::ptrdiff_t>(directoryAt),
              zip.begin() + static_cast<std::ptrdiff_t>(endAt), '\0');
    return zip;
}

std::string readBytes(const fs::path& path)
{
    // Like readFile, this gives an empty string when the file cannot be opened.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command in folder; true when it succeeded.
bool runIn(const fs::path& folder, const std::string& command)
{
    // The single quotes keep spaces in the folder's path together. The redirection at the end
    // binds to the last command of a chain joined with &&, so earlier ones may still print. The
    // chain stops at the first command that fails, and its status is what the caller gets.
    const std::string line = "cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// The real RAR files (compressed, encrypted, odd headers) where the folder is there; stored
// archives and volumes by the tests' own writer everywhere.
const fs::path kRarFixtures = CORVANTA_RAR_FIXTURES;
const std::string kRarWriter = "python3 '" CORVANTA_RAR_WRITER "' ";

// Lets the examination read from memory instead of a file. The callback fills the whole buffer or
// returns false, so a request reaching past the end looks like a read beyond the end of a file
// that is still too short. The bytes need to outlive only this call.
corvanta::watcher::ArchiveStructure examined(corvanta::base::ArchiveFormat format,
                                             std::string_view bytes)
{
    return corvanta::watcher::examineArchive(
        format, bytes.size(), [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            // Two comparisons instead of offset + size, because offsets taken from damaged headers
            // can be huge and the sum could wrap around. With 10 bytes, offset 8 and a buffer of
            // 4, the second test compares 4 with 10 - 8 = 2 and refuses; the first test keeps that
            // subtraction from going below zero.
            if (offset > bytes.size() || buffer.size() > bytes.size() - offset)
                return false;
            std::memcpy(buffer.data(), bytes.data() + offset, buffer.size());
            return true;
        });
}

// The same in-memory reader as in examined, for the function that takes no format. The ZIP table
// uses this one, the table of the other formats uses examined.
bool isComplete(std::string_view bytes)
{
    return corvanta::watcher::isCompleteArchive(
        bytes.size(), [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            if (offset > bytes.size() || buffer.size() > bytes.size() - offset)
                return false;
            std::memcpy(buffer.data(), bytes.data() + offset, buffer.size());
            return true;
        });
}

template <class Item = std::string> std::vector<Item> sorted(std::vector<Item> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The last line of a text, without its line end.
std::string lastLine(std::string text)
{
    // Several line ends at the close are dropped first: "a\nb\n\n" becomes "a\nb" and gives "b".
    // Without any line end the whole text is the last line, and an empty text gives an empty one.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

// The value goes out in one write call, because the kernel takes an id map only as a whole and not
// piece by piece. The file is not created when missing: a kernel without that setting makes this
// return false, and the caller then gives up the setup.
bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    return written;
}

// The exit status that says the process could not be set up as asked.
constexpr int kCannotSetUp = 125;

// What a test can vary when it starts the watcher. Left empty, it means no arguments and the
// limits of the machine.
struct Launch
{
    // Without the program name, which WatcherProcess puts in front.
    std::vector<std::string> arguments;
    // Runs it in a user namespace of its own with this many inotify watches at most.
    std::optional<int> watchLimit;
};

// Owns one running watcher. The constructor forks and returns at once in the parent, waitForExit
// collects the exit status and keeps it, and the destructor kills a process whose status was not
// collected. Tests that fail halfway therefore leave no watcher behind.
class WatcherProcess
{
public:
    WatcherProcess(const fs::path& workDir, const fs::path& output, const fs::path& errors,
                   const Launch& launch)
    {
        // The argument list is completed before pointers into its strings are taken, since a later
        // insertion could move the strings and leave argv pointing at freed memory. execv needs
        // the null pointer at the end to know where the list stops.
        std::vector<std::string> arguments{"CorvantaWrapper"};
        arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Read before the child enters its own user namespace, where the ids show as the overflow
        // id until a map is written. For uid 1000 the map reads "0 1000 1": id 0 inside stands for
        // 1000 outside, one id long. Denying setgroups has to come before the group map, which the
        // kernel otherwise refuses to an unprivileged process.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();

        // The child does not leave this block: each path in it ends in _exit or in the new
        // program. Otherwise a second copy of the test run would carry on from here.
        m_pid = ::fork();
        if (m_pid == 0) {
            // The files are opened before the change of folder, so the paths mean the same as in
            // the parent. Failures leave through _exit, not exit, so that the test framework's
            // exit handlers and buffered output inherited from the parent do not run a second
            // time. 127 follows the shell's status for a command that could not be run.
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::chdir(workDir.c_str()) != 0)
                ::_exit(127);
            // Per user namespace since Linux 5.11: the limit binds this process alone.
            if (launch.watchLimit &&
                (::unshare(CLONE_NEWUSER) != 0 || !writeProcFile("/proc/self/setgroups", "deny") ||
                 !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                 !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
                 !writeProcFile("/proc/sys/user/max_inotify_watches",
                                std::to_string(*launch.watchLimit))))
                ::_exit(kCannotSetUp);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execv(CORVANTA_WRAPPER_PATH, argv.data());
            ::_exit(127);
        }
    }
    // The status test matters: once waitpid has collected the process, the kernel may give its
    // number to another one, which must not be killed. SIGKILL also ends a watcher that a test
    // left stopped with SIGSTOP, and the wait afterwards leaves no zombie.
    ~WatcherProcess()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Two copies would both kill and wait for the same process id, the second one after it may
    // already belong to another process.
    WatcherProcess(const WatcherProcess&) = delete;
    WatcherProcess& operator=(const WatcherProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once ended; nothing while still running after limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = kPatience)
    {
        // The result of the polling is dropped on purpose, because m_status already tells both
        // outcomes. A second call after the end returns the kept status at once; stopAll relies on
        // this for watchers that a test has already waited for.
        eventually(
            [&] {
                int status = 0;
                // WNOHANG makes waitpid return 0 while the process still runs, so the poll goes
                // on. A process ended by a signal is given as 128 plus the signal number, as
                // shells do: SIGKILL is 9 and gives 137, which no test takes for the expected
                // status 0.
                if (!m_status && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status.has_value();
            },
            limit);
        return m_status;
    }

private:
    pid_t m_pid = -1;
    // Set once, when the process has been collected. From then on m_pid no longer belongs to this
    // object.
    std::optional<int> m_status;
};

// A stand-in for the front end: a process that runs until it is killed.
class FrontEnd
{
public:
    // The child stays in this loop for the rest of its life, so it does not run any test code.
    // pause returns after a handled signal, hence the loop around it.
    FrontEnd() : m_pid(::fork())
    {
        if (m_pid == 0) {
            for (;;)
                ::pause();
        }
    }
    ~FrontEnd() { kill(); }
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    pid_t pid() const { return m_pid; }
    // Waiting after the signal removes the zombie, so the process id is really gone when this
    // returns. Setting m_pid to -1 lets a test call kill itself and the destructor call it again
    // without signalling a process that has since got the same number.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid;
};

class WatcherTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in the string itself, so pattern holds the real
        // path afterwards. When it fails, the assertion in SetUp keeps the test body from running
        // with empty paths.
        std::string pattern = (fs::temp_directory_path() / "corvanta-watcher-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_work = m_root / "work";
        m_in = m_root / "in";
        m_outside = m_root / "outside";
        fs::create_directories(m_work);
        fs::create_directories(m_in);
        fs::create_directories(m_outside);
    }

    void TearDown() override
    {
        // The watchers are ended first, so that none writes into the tree while it is being
        // removed. Mounts made by a test are local objects of its body and are gone by this point;
        // otherwise the removal would reach through them into their source.
        m_processes.clear();
        std::error_code ignored;
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_root, ignored);
    }

    // Takes the text as it stands, line ends included, so tests can write lists that are malformed
    // or unusual. watch is the shortcut for one well-formed line.
    void writeWatchList(std::string_view text)
    {
        writeFile(m_work / std::string(corvanta::exchange::kWatchListName), text);
    }

    // Replaces the whole list: after two calls only the second folder is named. The formatted line
    // carries no line end, so it is added here.
    void watch(const fs::path& folder, bool subfolders = true)
    {
        writeWatchList(corvanta::exchange::formatWatchListLine(folder.string(), subfolders) +
                       "\r\n");
    }

    // The number of the process names its files: the first writes output0.txt and errors0.txt, the
    // second output1.txt and errors1.txt. Tests pass that number to output, errors and
    // expectEnded. Clearing m_processes starts again at 0 and overwrites the earlier files. The
    // returned reference stays valid when more watchers are started, because the vector holds
    // pointers.
    WatcherProcess& startWatcher(const Launch& launch = {})
    {
        const auto index = std::to_string(m_processes.size());
        m_processes.push_back(
            std::make_unique<WatcherProcess>(m_work, m_root / ("output" + index + ".txt"),
                                             m_root / ("errors" + index + ".txt"), launch));
        return *m_processes.back();
    }

    std::string output(std::size_t index = 0)
    {
        return readFile(m_root / ("output" + std::to_string(index) + ".txt"));
    }

    std::string errors(std::size_t index = 0)
    {
        return readFile(m_root / ("errors" + std::to_string(index) + ".txt"));
    }

    // One file for all watchers of a test, since they share the work folder. It is empty until the
    // first report is written.
    std::string resultText()
    {
        return readFile(m_work / std::string(corvanta::exchange::kResultName));
    }

    // Matches the text anywhere in the line, so no archive or folder that a test expects in its
    // reports may have a name beginning with "probe-".
    static bool isProbe(const std::string& line)
    {
        return line.find("/probe-") != std::string::npos;
    }

    // Complete report lines, probes left out.
    std::vector<std::string> reports()
    {
        // A last line without its line end is left out, since the watcher may be in the middle of
        // writing it when the file is read.
        auto lines = corvanta::exchange::takeCompleteLines(resultText()).lines;
        std::erase_if(lines, isProbe);
        return lines;
    }

    // An archive dropped into folder is reported: the watcher is watching there, and
    // everything that arrived before the probe has had its turn. A probe dropped before the
    // watches exist is rightly never reported, so a fresh one follows now and then.
    ::testing::AssertionResult probe(const fs::path& folder)
    {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        std::vector<std::string> dropped;
        while (std::chrono::steady_clock::now() < end) {
            // The counter belongs to the whole test, so a name is not used twice and the report of
            // an earlier probe cannot be mistaken for this one.
            dropped.push_back("/probe-" + std::to_string(m_probes++) + ".zip");
            writeFile(folder.string() + dropped.back(), zipArchive("probe"));
            // Each round waits a second and accepts a report of any probe dropped by this call,
            // not only the newest. On a loaded machine an early probe may be reported while a
            // later round is already waiting. Late reports of the others do no harm, as reports()
            // filters them out.
            const bool seen = eventually(
                [&] {
                    for (const auto& line :
                         corvanta::exchange::takeCompleteLines(resultText()).lines) {
                        // Only the end of the line is compared, because the watcher reports the
                        // folder as the watch list spells it, which may differ from the path used
                        // here, for instance through a symbolic link. The leading slash in the
                        // name ties the match to a whole file name.
                        for (const auto& name : dropped) {
                            if (line.ends_with(name))
                                return true;
                        }
                    }
                    return false;
                },
                1s);
            if (seen)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no probe in " << folder << " was reported";
    }

    // The items named on stderr as not reported: reason word, then path, in the order told.
    std::vector<std::pair<std::string, std::string>> skipped(std::size_t index = 0)
    {
        std::vector<std::pair<std::string, std::string>> items;
        std::istringstream lines(errors(index));
        for (std::string line; std::getline(lines, line);) {
            if (const auto item = corvanta::exchange::parseSkipLine(line)) {
                items.emplace_back(
                    corvanta::exchange::kSkipReasonWords[static_cast<std::size_t>(item->reason)],
                    item->path);
            }
        }
        return items;
    }

    ::testing::AssertionResult reportsEventually(const std::vector<std::string>& expected)
    {
        // Succeeds at the first moment the reports match and so cannot show that nothing more will
        // come. Tests follow it with a probe, stopAll and a second comparison for that. A surplus
        // report makes it wait out the full patience before it fails, and the failure then lists
        // what was reported.
        if (eventually([&] { return sorted(reports()) == sorted(expected); }))
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "reports:";
        for (const auto& line : reports())
            failure << "\n  " << line;
        return failure;
    }

    void stopAll()
    {
        // The marker stays in the work folder afterwards. A watcher started there later would end
        // at once, so tests that start another one after stopAll remove the marker first. Watchers
        // that ended earlier are checked too, with the status kept for them, so this suits only
        // tests in which each is meant to end with 0.
        writeFile(m_work / std::string(corvanta::exchange::kStopMarkerName), "ok\r\n");
        for (const auto& process : m_processes)
            EXPECT_EQ(process->waitForExit(), std::optional<int>(0));
        // Every line is complete: nothing half-written, no two reports inside one line.
        const auto text = resultText();
        EXPECT_EQ(corvanta::exchange::takeCompleteLines(text).consumed, text.size());
    }

    // Ended with status, and its last line on stderr gives the reason.
    void expectEnded(WatcherProcess& watcher, corvanta::exchange::WatcherExit status,
                     const std::string& reason, std::size_t index = 0)
    {
        // Waiting comes first, so that stderr is complete when it is read. The index must be that
        // of the given watcher in the order of starting, since it selects the errors file; the
        // watcher reference alone does not tell it.
        EXPECT_EQ(watcher.waitForExit(), std::optional<int>(static_cast<int>(status)));
        const auto last = lastLine(errors(index));
        EXPECT_TRUE(last.starts_with("CorvantaWrapper: ")) << last;
        EXPECT_NE(last.find(reason), std::string::npos) << "reason: " << last;
    }

    // The form in which a report names a file under the watched folder m_in, for building expected
    // lists.
    std::string in(const std::string& relative) const { return (m_in / relative).string(); }

    fs::path m_root, m_work, m_in, m_outside;
    // In order of starting; the position is the index that output and errors take. Held by pointer
    // so that references given out by startWatcher survive growth.
    std::vector<std::unique_ptr<WatcherProcess>> m_processes;
    // Number for the next probe's name, counted over the whole test and over all its watchers.
    int m_probes = 0;
};

using corvanta::exchange::WatcherExit;

TEST(ArchiveCompleteness, TheArchiveSaysWhetherItIsWhole)
{
    // The bytes are held in the case, so the table can mix whole archives with ones cut or altered
    // from them.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool complete;
    };
    const auto plain = zipArchive("some content");
    const auto zip64 = zipArchive("some content", asZip64());
    const auto commented = zipArchive("x", withComment("a comment"));
    // An archive without entries is just the end record: 4 signature bytes and 18 zeros, 22 in
    // all. For the last case the tail of a ZIP64 archive is a 56-byte record, a 20-byte locator
    // and the 22-byte end record. The first substr stops 98 bytes before the end and the second
    // adds the last 22 again, which takes out the 76 bytes between them and leaves an intact end
    // record.
    const Case cases[] = {
        {"plain", plain, true},
        {"with a comment", commented, true},
        {"after a self-extractor", zipArchive("x", withPrefix(std::string(300, 'M'))), true},
        {"ZIP64", zip64, true},
        {"empty archive", std::string("PK\5\6") + std::string(18, '\0'), true},
        {"nothing", "", false},
        {"not a ZIP archive", std::string(100, 'x'), false},
        {"something appended", plain + "more", false},
        {"comment cut short", commented.substr(0, commented.size() - 1), false},
        {"end record written before the directory", withoutDirectory(plain), false},
        {"ZIP64 without its record",
         zip64.substr(0, zip64.size() - 22 - 20 - 56) + zip64.substr(zip64.size() - 22), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isComplete(c.bytes), c.complete);
    }
    // A copy cut anywhere, as a reader sees it while the archive is still arriving.
    for (const auto* whole : {&plain, &zip64}) {
        // From nothing at all up to one byte short of the whole; the full size is left out because
        // that one is complete. Each cut is a state a reader could meet while a copy is growing.
        for (std::size_t size = 0; size < whole->size(); ++size)
            EXPECT_FALSE(isComplete(whole->substr(0, size))) << "cut at " << size;
    }
}

// A scratch folder removed at the end.
class ScratchFolder
{
public:
    // Archives are built in a folder of their own, outside the watched tree, so that the temporary
    // files and slow writes of the packing tools do not count as arrivals. Tests then write the
    // finished bytes into the watched folder in one go.
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "corvanta-archives-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Made with Debian's tools: a few files, one of them hard to compress.
bool makeSampleTree(const fs::path& folder)
{
    // The number list compresses well and the 3000 random bytes hardly at all, so the formats have
    // to store both kinds of data. The random part differs from run to run, so no test may count
    // on exact archive sizes.
    return runIn(folder, "mkdir -p tree/sub && echo hello > tree/a.txt && "
                         "seq 1 3000 > tree/sub/numbers.txt && "
                         "head -c 3000 /dev/urandom > tree/random.bin");
}

TEST(ArchiveCompleteness, EachFormatIsWholeOnlyWhenItsEndIsThere)
{
    using corvanta::base::ArchiveFormat;
    ScratchFolder scratch;
    const auto& dir = scratch.path();
    ASSERT_TRUE(makeSampleTree(dir));
    ASSERT_TRUE(runIn(
        dir, "7zz a -bso0 -ms=off plain.7z tree && 7zz a -bso0 -ms=on solid.7z tree"
             " && 7zz a -bso0 -mhc=off uncompressed-header.7z tree"
             " && tar -cf t.tar tree && xz -k t.tar && cp t.tar.xz t.txz"
             " && xz -c tree/a.txt > one.xz && cat t.tar.xz one.xz > streams.tar.xz"
             " && gzip -k t.tar && bzip2 -k t.tar && zstd -q t.tar && lz4 -q t.tar t.tar.lz4 && " +
                 kRarWriter + "w5.rar tree && " + kRarWriter + "--format 4 w4.rar tree && " +
                 kRarWriter + "--volume-size 8000 w5-set.rar tree && " + kRarWriter +
                 "--format 4 --volume-size 8000 w4-set.rar tree && " + kRarWriter +
                 "--format 4 --no-end w4-noend.rar tree"));

    struct Case
    {
        std::string name;
        ArchiveFormat format;
        std::string bytes;
        bool complete;
    };
    std::vector<Case> cases;
    const auto file = [&](const fs::path& path, ArchiveFormat format, bool complete) {
        cases.push_back({path.filename().string(), format, readBytes(path), complete});
    };
    file(dir / "plain.7z", ArchiveFormat::SevenZip, true);
    file(dir / "solid.7z", ArchiveFormat::SevenZip, true);
    file(dir / "uncompressed-header.7z", ArchiveFormat::SevenZip, true);
    file(dir / "t.tar.xz", ArchiveFormat::TarXz, true);
    file(dir / "t.txz", ArchiveFormat::TarXz, true);
    file(dir / "streams.tar.xz", ArchiveFormat::TarXz, true);
    for (const char* rar : {"w5.rar", "w4.rar", "w5-set.part1.rar", "w5-set.part2.rar",
                            "w4-set.part1.rar", "w4-set.part2.rar"})
        file(dir / rar, ArchiveFormat::Rar, true);
    // No end block (RAR 4 makes it optional): the quiet period decides.
    file(dir / "w4-noend.rar", ArchiveFormat::Rar, false);
    if (fs::exists(kRarFixtures)) {
        for (const char* rar :
             {"rar5_stored.rar", "rar5_compressed.rar", "rar5_solid.rar", "rar5_symlink.rar",
              "rar5_unicode.rar", "rar5_multiple_files.rar", "rar4_encrypted.rar",
              "rar_subblock.rar", "rar_unicode.rar", "rar_encryption_data.rar",
              "rar5_split.part01.rar", "rar5_split.part08.rar", "rar4_split.part1.rar",
              "rar4_split.part6.rar"})
            file(kRarFixtures / rar, ArchiveFormat::Rar, true);
        file(kRarFixtures / "rar_noeof.rar", ArchiveFormat::Rar, false);
        // Headers that cannot be read without the password: the quiet period decides.
        file(kRarFixtures / "rar_encryption_header.rar", ArchiveFormat::Rar, false);
    } else {
        std::cerr << "no RAR fixtures in " << kRarFixtures << ": the real RAR files' rows skip\n";
    }
    // No end that can be checked cheaply: the quiet period decides.
    file(dir / "t.tar", ArchiveFormat::Tar, false);
    file(dir / "t.tar.gz", ArchiveFormat::TarGzip, false);
    file(dir / "t.tar.bz2", ArchiveFormat::TarBzip2, false);
    file(dir / "t.tar.zst", ArchiveFormat::TarZstd, false);
    file(dir / "t.tar.lz4", ArchiveFormat::TarLz4, false);
    // A name that lies about the content.
    cases.push_back({"ZIP named .7z", ArchiveFormat::SevenZip, zipArchive("x"), false});
    cases.push_back({"7z named .rar", ArchiveFormat::Rar, readBytes(dir / "plain.7z"), false});

    const std::size_t wholeCases = cases.size();
    for (std::size_t i = 0; i < wholeCases; ++i) {
        if (!cases[i].complete)
            continue;
        const Case whole = cases[i]; // a copy: the pushes below move the cases
        // Made at full size first and filled later, as some downloaders do.
        cases.push_back({whole.name + ", all zeros", whole.format,
                         std::string(whole.bytes.size(), '\0'), false});
        auto tailMissing = whole.bytes;
        std::fill(tailMissing.end() - 8, tailMissing.end(), '\0');
        if (tailMissing != whole.bytes) // not where a volume is padded with zeros
            cases.push_back(
                {whole.name + ", last bytes not written", whole.format, tailMissing, false});
        auto headMissing = whole.bytes;
        std::fill(headMissing.begin() + 8, headMissing.begin() + 40, '\0');
        cases.push_back({whole.name + ", a header not written", whole.format, headMissing, false});
        cases.push_back(
            {whole.name + ", something appended", whole.format, whole.bytes + "x", false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(examined(c.format, c.bytes).complete, c.complete);
        // Only formats whose end is checked skip the quiet period.
        if (c.complete) {
            EXPECT_TRUE(corvanta::watcher::hasStructuralEnd(c.format));
        }
    }
    for (const auto format : {ArchiveFormat::Tar, ArchiveFormat::TarGzip, ArchiveFormat::TarBzip2,
                              ArchiveFormat::TarZstd, ArchiveFormat::TarLz4})
        EXPECT_FALSE(corvanta::watcher::hasStructuralEnd(format));
    // Cut at every byte, every structural boundary among them, as a reader sees a copy
    // still arriving. Volumes made to a fixed size end in zero bytes after their end block.
    for (std::size_t i = 0; i < wholeCases; ++i) {
        const auto& whole = cases[i];
        if (!whole.complete)
            continue;
        // Concatenated xz streams are each whole: a cut between two is a whole xz file.
        if (whole.name == "streams.tar.xz")
            continue;
        SCOPED_TRACE(whole.name);
        const auto structureEnd = whole.bytes.find_last_not_of('\0') + 1;
        for (std::size_t size = 0; size < structureEnd; ++size) {
            if (examined(whole.format, std::string_view(whole.bytes).substr(0, size)).complete) {
                ADD_FAILURE() << "complete when cut at " << size << " of " << whole.bytes.size();
                break;
            }
        }
    }
}

// What a part's own headers say about its set.
TEST(ArchiveCompleteness, PartsSayWhereTheySitInTheirSet)
{
    using corvanta::base::ArchiveFormat;
    ScratchFolder scratch;
    const auto& dir = scratch.path();
    ASSERT_TRUE(runIn(dir, "head -c 150000 /dev/urandom > data.bin && 7zz a -bso0 -v50k s.7z "
                           "data.bin && zip -q -s 64k set.zip data.bin && " +
                               kRarWriter + "w5.rar data.bin && " + kRarWriter +
                               "--volume-size 50000 --digits 2 w5-set.rar data.bin && " +
                               kRarWriter + "--format 4 --volume-size 50000 w4-set.rar data.bin"));
    // Each set's parts in order.
    std::vector<std::vector<fs::path>> sets{
        {dir / "w5-set.part01.rar", dir / "w5-set.part02.rar", dir / "w5-set.part03.rar"},
        {dir / "w4-set.part1.rar", dir / "w4-set.part2.rar", dir / "w4-set.part3.rar"}};
    std::vector<fs::path> singles{dir / "w5.rar"};
    if (fs::exists(kRarFixtures)) {
        for (const auto& [set, count] :
             {std::pair<std::string, int>{"rar5_split.part0", 8}, {"rar4_split.part", 6}}) {
            sets.emplace_back();
            for (int part = 1; part <= count; ++part)
                sets.back().push_back(kRarFixtures / (set + std::to_string(part) + ".rar"));
        }
        singles.push_back(kRarFixtures / "rar5_stored.rar");
        singles.push_back(kRarFixtures / "rar_subblock.rar");
    } else {
        std::cerr << "no RAR fixtures in " << kRarFixtures << ": the real RAR files' rows skip\n";
    }
    for (const auto& set : sets) {
        for (std::size_t part = 0; part < set.size(); ++part) {
            SCOPED_TRACE(set[part].string());
            const auto structure = examined(ArchiveFormat::Rar, readBytes(set[part]));
            EXPECT_TRUE(structure.complete);
            EXPECT_TRUE(structure.volume);
            EXPECT_EQ(structure.moreVolumes, part + 1 < set.size());
        }
    }
    for (const auto& single : singles)
        EXPECT_FALSE(examined(ArchiveFormat::Rar, readBytes(single)).volume) << single;

    const auto first = examined(ArchiveFormat::SevenZip, readBytes(dir / "s.7z.001"));
    EXPECT_FALSE(first.complete);
    EXPECT_EQ(first.setSize, fs::file_size(dir / "s.7z.001") + fs::file_size(dir / "s.7z.002") +
                                 fs::file_size(dir / "s.7z.003"));
    const auto last = examined(ArchiveFormat::Zip, readBytes(dir / "set.zip"));
    EXPECT_TRUE(last.complete);
    EXPECT_TRUE(last.volume);
    EXPECT_EQ(last.disks, 3u);
    EXPECT_FALSE(examined(ArchiveFormat::Zip, zipArchive("x")).volume);
}

TEST_F(WatcherTest, EachReasonToEndHasItsStatusAndReason)
{
    // prepare sets up the state of the work folder before the start. The reason needs to be only a
    // part of the last line on stderr, which leaves the rest of its wording free.
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> arguments;
        WatcherExit status;
        std::string reason;
    };
    const auto list = (m_work / "watchlist.txt").string();
    // Process id 999999999 lies above the highest number Linux gives out, so no process can have
    // it. The cases with a bad command line write no watch list, yet expect the status for the
    // command line: the arguments have to be checked before the list is read.
    const Case cases[] = {
        {"no watch list",
         [] {},
         {},
         WatcherExit::WatchListUnusable,
         "the watch list " + list + " does not exist"},
        {"watch list unreadable",
         [&] { fs::create_directory(m_work / "watchlist.txt"); },
         {},
         WatcherExit::WatchListUnusable,
         "cannot read the watch list: " + list},
        {"empty watch list",
         [&] { writeWatchList("\r\n  \r\n"); },
         {},
         WatcherExit::WatchListUnusable,
         "names no folder"},
        {"missing folder",
         [&] { watch(m_root / "missing"); },
         {},
         WatcherExit::WatchListUnusable,
         (m_root / "missing").string() + " cannot be found"},
        {"a file, not a folder",
         [&] {
             writeFile(m_root / "plain", "x");
             watch(m_root / "plain");
         },
         {},
         WatcherExit::WatchListUnusable,
         (m_root / "plain").string() + " is not a folder"},
        {"front end not running",
         [&] { watch(m_in); },
         {"--front-end-pid", "999999999"},
         WatcherExit::FrontEndGone,
         "process 999999999"},
        {"unknown option",
         [] {},
         {"--frobnicate"},
         WatcherExit::BadCommandLine,
         "unknown argument '--frobnicate'"},
        {"process id missing",
         [] {},
         {"--front-end-pid"},
         WatcherExit::BadCommandLine,
         "needs a process id"},
        {"process id not a number",
         [] {},
         {"--front-end-pid=12x"},
         WatcherExit::BadCommandLine,
         "not a process id: '12x'"},
        {"looking neither auto, always nor never",
         [] {},
         {"--scan", "sometimes"},
         WatcherExit::BadCommandLine,
         "not auto, always or never: 'sometimes'"},
        {"interval too short to be sensible",
         [] {},
         {"--scan-interval=0"},
         WatcherExit::BadCommandLine,
         "not a number of seconds from 0.1 to 86400: '0'"},
        {"interval missing",
         [] {},
         {"--scan-interval"},
         WatcherExit::BadCommandLine,
         "--scan-interval needs a value"},
        {"unknown kinds",
         [] {},
         {"--types", "rar"},
         WatcherExit::BadCommandLine,
         "--types takes zip or all, not 'rar'"},
        {"wait not a number",
         [] {},
         {"--missing-part-after=1h"},
         WatcherExit::BadCommandLine,
         "not a number of seconds: '1h'"},
    };
    // Counts along with the watchers started, one per case, so that each case reads its own errors
    // file.
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // One case puts a directory in place of the list, so remove_all is used. Starting each
        // case without a list keeps the previous one from deciding the outcome.
        fs::remove_all(m_work / "watchlist.txt", ignored);
        c.prepare();
        auto& watcher = startWatcher({c.arguments, std::nullopt});
        expectEnded(watcher, c.status, c.reason, index++);
    }
}

TEST_F(WatcherTest, HelpAndVersionAnswerOnStandardOutput)
{
    // No watch list exists in this test, so both options have to be answered before the list is
    // looked for.
    auto& help = startWatcher({{"--help"}, std::nullopt});
    EXPECT_EQ(help.waitForExit(), std::optional<int>(0));
    EXPECT_TRUE(output(0).starts_with("Usage: CorvantaWrapper")) << output(0);
    // The statuses are explained where a user looks.
    for (const std::string status : {"  5   a report", "  6   the front end", "  64  bad"})
        EXPECT_NE(output(0).find(status), std::string::npos) << status;
    EXPECT_NE(output(0).find("fs.inotify.max_user_watches"), std::string::npos);

    auto& version = startWatcher({{"--version"}, std::nullopt});
    EXPECT_EQ(version.waitForExit(), std::optional<int>(0));
    // The whole output is compared, line end included, and stderr must stay empty for both calls.
    // A script can then take the version from standard output.
    EXPECT_EQ(output(1), "CorvantaWrapper 1.0\n");
    EXPECT_EQ(errors(0) + errors(1), "");
}

TEST_F(WatcherTest, WhatHappensWhileWatchingCanEndIt)
{
    // happen gets the fixture as an argument, since the table's functions capture nothing.
    struct Case
    {
        const char* name;
        std::function<void(WatcherTest&)> happen;
        WatcherExit status;
        std::string reason;
    };
    // For the report that cannot be written, a directory takes the place of the result file.
    // Opening it for writing fails even for root, whom a mere change of permissions would not
    // stop. The file is there to be removed, because the probe before it has been reported.
    const Case cases[] = {
        {"watched folder deleted", [](WatcherTest& t) { fs::remove_all(t.m_in); },
         WatcherExit::WatchedFolderGone, " is gone"},
        {"watched folder moved away",
         [](WatcherTest& t) { fs::rename(t.m_in, t.m_outside / "moved"); },
         WatcherExit::WatchedFolderGone, " was moved away"},
        {"report not writable",
         [](WatcherTest& t) {
             fs::remove(t.m_work / "watchresult.txt");
             fs::create_directory(t.m_work / "watchresult.txt");
             writeFile(t.m_in / "lost.zip", zipArchive("lost"));
         },
         WatcherExit::ReportNotWritten, "cannot write the report of "},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The cases destroy the watched folder or the result file, so both folders are made anew
        // before each one. Nothing is still running in them: expectEnded has waited for the
        // watcher of the case before.
        fs::remove_all(m_in, ignored);
        fs::remove_all(m_work, ignored);
        fs::create_directories(m_in);
        fs::create_directories(m_work);
        watch(m_in);
        auto& watcher = startWatcher();
        // The change must come while the folder is being watched. Made too early, it would test
        // the checks at start, which end with a different status.
        ASSERT_TRUE(probe(m_in));
        c.happen(*this);
        expectEnded(watcher, c.status, c.reason, index++);
    }
}

// Unmounting a bind mount leaves the file system mounted, so inotify says nothing: only the
// mount table tells.
TEST_F(WatcherTest, UnmountingABindMountEndsIt)
{
    // An empty watched path stands for the mount point itself.
    struct Case
    {
        const char* name;
        std::string watched; // relative to the mount point
        std::string reason;
    };
    const Case cases[] = {
        {"the folder is the mount point", "", " is gone (unmounted)"},
        {"the folder lies inside the mount", "inner", " is gone (deleted or unmounted)"},
    };
    // The source lies outside the watched folder and keeps existing after the unmount, as does
    // everything in it. Only the way to it through m_in disappears.
    fs::create_directories(m_outside / "source/inner");
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (::mount((m_outside / "source").c_str(), m_in.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "cannot bind mount here: " << std::strerror(errno);
        const auto folder = (m_in / c.watched).lexically_normal();
        watch(folder);
        auto& watcher = startWatcher();
        // The result is kept and judged only after unmounting. An assertion placed here would
        // leave the test with the mount in place, and the removal of the test folder would then
        // reach into the source.
        const bool seen = probe(folder);
        const bool unmounted = ::umount2(m_in.c_str(), 0) == 0;
        // When the mount is busy, the lazy form at least detaches it from the tree so that
        // cleaning up can go on. The test still fails, because unmounted stays false.
        if (!unmounted)
            ::umount2(m_in.c_str(), MNT_DETACH);
        ASSERT_TRUE(seen);
        ASSERT_TRUE(unmounted) << std::strerror(errno);
        expectEnded(watcher, WatcherExit::WatchedFolderGone, folder.string() + c.reason, index++);
    }
}

TEST_F(WatcherTest, EndsWhenItsFrontEndEndsInAnyWay)
{
    watch(m_in);
    // Held by pointer, though killed explicitly below; should an assertion end the test earlier,
    // the destructor ends the process.
    auto frontEnd = std::make_unique<FrontEnd>();
    const auto pid = std::to_string(frontEnd->pid());
    auto& watcher =
        startWatcher({{std::string(corvanta::exchange::kFrontEndOption), pid}, std::nullopt});
    ASSERT_TRUE(probe(m_in));
    // While the front end lives, the watcher must go on. Without this check a watcher that ended
    // for another reason just after the probe could go unnoticed until the last line.
    EXPECT_FALSE(watcher.waitForExit(0ms).has_value());
    frontEnd->kill(); // kill -9: no closing sequence, no stop marker
    expectEnded(watcher, WatcherExit::FrontEndGone,
                "the front end (process " + pid + ") has ended");
}

TEST_F(WatcherTest, WatchLimitReachedIsSaidAndNamesTheSetting)
{
    fs::create_directories(m_in / "a/b/c");
    watch(m_in);
    // At start: the marker's watch and the tree's first two folders fit, the third does not.
    auto& atStart = startWatcher({{}, 3});
    // Status 125 comes from the child's own setup before the watcher program is run, so it means
    // that the machine does not allow such a namespace. The status is kept, and expectEnded below
    // reads the same one again.
    if (atStart.waitForExit() == kCannotSetUp)
        GTEST_SKIP() << "no user namespace with a watch limit of its own";
    expectEnded(atStart, WatcherExit::WatchLimitReached, "raise fs.inotify.max_user_watches");

    // Later: a new folder is one too many.
    auto& later = startWatcher({{}, 5});
    ASSERT_TRUE(probe(m_in));
    // The limit of 5 is used up exactly: one watch for the marker and four for the folders in, a,
    // b and c. The new folder needs a sixth. The probe before it shows that five were enough to
    // start.
    fs::create_directories(m_in / "d");
    expectEnded(later, WatcherExit::WatchLimitReached, (m_in / "d").string(), 1);
}

TEST_F(WatcherTest, StopMarkerPresentAtStartEndsIt)
{
    watch(m_in);
    writeFile(m_work / "ok.tmp", "ok\r\n");
    // No probe follows, since this watcher is expected to end before it watches anything. The
    // status alone tells.
    auto& watcher = startWatcher();
    EXPECT_EQ(watcher.waitForExit(), std::optional<int>(0));
    EXPECT_TRUE(fs::exists(m_work / "ok.tmp")) << "the marker belongs to the front end";
}

TEST_F(WatcherTest, StopMarkerThatExistsForAnInstantEndsIt)
{
    // A tree that takes a while to set up, so an early marker comes while it is.
    for (int i = 0; i < 300; ++i)
        fs::create_directories(m_in / ("sub-" + std::to_string(i)));
    watch(m_in);
    // Both rounds use the same folders. The marker is removed again within each round, so the
    // second watcher does not find one at its start.
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "right after its start" : "while watching");
        auto& watcher = startWatcher();
        // Early: at once after the banner, while the watches are still being set up.
        if (early)
            ASSERT_TRUE(eventually([&] { return !output(m_processes.size() - 1).empty(); }));
        else
            ASSERT_TRUE(probe(m_in));
        // What closing the front end does: the marker exists only for an instant.
        writeFile(m_work / "ok.tmp", "ok\r\n");
        // The file is gone again almost at once, so a watcher that only checks now and then
        // whether it exists would miss it. Its appearance has to be noticed from the notification.
        fs::remove(m_work / "ok.tmp");
        EXPECT_EQ(watcher.waitForExit(), std::optional<int>(0));
    }
}

TEST_F(WatcherTest, ReportsEveryWayAnArchiveArrivesExactlyOnce)
{
    // The folder as written ends in a separator: reports still carry only one.
    writeWatchList(corvanta::exchange::formatWatchListLine(m_in.string() + "/", true) + "\r\n");
    startWatcher();
    ASSERT_TRUE(probe(m_in));

    // Each of the following writes stands for one way of arriving, and the expected list further
    // down names those that count. Files that must stay unreported are mixed in: other endings, an
    // unfinished download and a name with a line break.
    writeFile(m_in / "copied.zip", zipArchive("PK copied"));
    writeFile(m_outside / "moved.zip", zipArchive("PK moved"));
    // Both folders lie under the same root and so on one file system, which makes this a true
    // move: the file appears under its new name complete, without being written there.
    fs::rename(m_outside / "moved.zip", m_in / "moved.zip");
    writeFile(m_in / "download.zip.part", zipArchive("PK download"));
    fs::rename(m_in / "download.zip.part", m_in / "download.zip");
    writeFile(m_in / "UPPER.ZIP", zipArchive("PK upper"));
    writeFile(m_in / "Mixed.Zip", zipArchive("PK mixed"));
    writeFile(m_in / "wrong.zipx", "PK");
    writeFile(m_in / "partial.zip.part", "PK");
    writeFile(m_in / "notes.txt", "text");
    writeFile(m_in / "line\r\nbreak.zip", zipArchive("PK")); // would read as two reports
    // Linux names are bytes: reported as they are, never mended into other bytes.
    writeFile(m_in / "caf\xe9 \xff\xfe.zip", zipArchive("PK latin-1"));
    // A folder whose name ends like an archive is expected in the reports too, although it has no
    // content that could be examined.
    fs::create_directory(m_in / "folder.zip");
    // Created before the new folders can have their watches.
    fs::create_directories(m_in / "new/deeper/deepest");
    writeFile(m_in / "new/deeper/deepest/nested.zip", zipArchive("PK nested"));
    // A folder moved in brings its archives along.
    fs::create_directories(m_outside / "pack/inner");
    // Written before the move, so no notification from inside the watched tree tells of it. The
    // watcher has to look into the folder when it arrives.
    writeFile(m_outside / "pack/inner/packed.zip", zipArchive("PK packed"));
    fs::rename(m_outside / "pack", m_in / "pack");
    // Written unnamed and linked in when complete, as our extractor writes every file: the
    // close is seen under the kernel's stand-in name, not under linked.zip.
    writeLinkedIn(m_in / "linked.zip", zipArchive("PK linked"));

    const std::vector<std::string> expected{
        in("copied.zip"),
        in("moved.zip"),
        in("download.zip"),
        in("UPPER.ZIP"),
        in("Mixed.Zip"),
        in("folder.zip"),
        in("new/deeper/deepest/nested.zip"),
        in("pack/inner/packed.zip"),
        in("linked.zip"),
        in("caf\xe9 \xff\xfe.zip"),
    };
    EXPECT_TRUE(reportsEventually(expected));
    // The list already matched once. This probe gives anything that arrived earlier the time to be
    // reported a second time before the final comparison.
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

TEST_F(WatcherTest, EveryRecognisedKindIsReportedOnceWhenWhole)
{
    ScratchFolder scratch;
    const auto& dir = scratch.path();
    ASSERT_TRUE(makeSampleTree(dir));
    ASSERT_TRUE(runIn(
        dir, "7zz a -bso0 t.7z tree && tar -cf t.tar tree && xz -k t.tar && "
             "gzip -k t.tar && zstd -q t.tar && bzip2 -k t.tar && lz4 -q t.tar t.tar.lz4 && " +
                 kRarWriter + "t.rar tree && " + kRarWriter + "--format 4 t4.rar tree"));
    watch(m_in);
    startWatcher();
    ASSERT_TRUE(probe(m_in));
    const std::pair<fs::path, std::string> arrivals[] = {
        {dir / "t.7z", "photos.7z"},
        {dir / "t.tar.xz", "photos.tar.xz"},
        {dir / "t.tar.xz", "Photos.TXZ"},
        {dir / "t.tar.gz", "photos.tar.gz"},
        {dir / "t.tar.gz", "photos.tgz"},
        {dir / "t.tar.zst", "photos.tar.zst"},
        {dir / "t.tar.bz2", "photos.tbz2"},
        {dir / "t.tar.lz4", "photos.tar.lz4"},
        {dir / "t.tar", "photos.tar"},
        {dir / "t.rar", "new-format.rar"},
        {dir / "t4.rar", "old-format.rar"},
        // Named like a part, but its headers say it is a whole archive of its own.
        {dir / "t.rar", "single.part1.rar"},
        {dir / "t.tar.gz", "notes.gz"}, // not an archive's ending
    };
    std::vector<std::string> expected;
    for (const auto& [from, name] : arrivals) {
        writeFile(m_in / name, readBytes(from));
        if (corvanta::base::isArchiveName(name))
            expected.push_back(in(name));
    }
    EXPECT_TRUE(reportsEventually(expected));
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

// Parts arrive in any order, minutes apart: the set is reported once, under its first part,
// when the last missing part is there; a part that changes afterwards makes a new arrival.
TEST_F(WatcherTest, SplitSetsAreReportedOnceUnderTheirFirstPartWhenWhole)
{
    ScratchFolder scratch;
    const auto& dir = scratch.path();
    // Volumes of 20,000 bytes: RAR sets of eight parts.
    ASSERT_TRUE(runIn(dir, "head -c 150000 /dev/urandom > data.bin && 7zz a -bso0 -v50k s.7z "
                           "data.bin && zip -q -s 64k set.zip data.bin && " +
                               kRarWriter + "--volume-size 20000 --digits 2 film.rar data.bin && " +
                               kRarWriter +
                               "--format 4 --old-names --volume-size 20000 old.rar "
                               "data.bin && " +
                               kRarWriter +
                               "--format 4 --no-end --volume-size 20000 noend.rar "
                               "data.bin"));
    struct Part
    {
        fs::path from;
        std::string name;
    };
    struct Set
    {
        const char* kind;
        std::vector<Part> parts; // in the set's order; the first one names the set
    };
    std::vector<Set> sets{{"RAR 5, name.partN.rar", {}},
                          {"RAR 4, name.rar and name.rNN", {}},
                          {"7z, name.7z.NNN", {}},
                          {"ZIP, name.zNN and name.zip", {}},
                          {"RAR 4 volumes without end blocks", {}}};
    for (int part = 1; part <= 8; ++part) {
        const auto name = "film.part0" + std::to_string(part) + ".rar";
        sets[0].parts.push_back({dir / name, name});
    }
    for (int part = 1; part <= 8; ++part) {
        const auto name = part == 1 ? "old.rar" : "old.r0" + std::to_string(part - 2);
        sets[1].parts.push_back({dir / name, name});
    }
    for (const char* name : {"s.7z.001", "s.7z.002", "s.7z.003"})
        sets[2].parts.push_back({dir / name, std::string("backup") + (name + 1)});
    for (const char* name : {"set.zip", "set.z01", "set.z02"})
        sets[3].parts.push_back({dir / name, std::string("disk") + (name + 3)});
    // Old writers end a volume with its last file's data: the file's flags say whether it goes
    // on in the next volume.
    for (int part = 1; part <= 8; ++part) {
        const auto name = "noend.part" + std::to_string(part) + ".rar";
        sets[4].parts.push_back({dir / name, name});
    }

    watch(m_in);
    startWatcher();
    ASSERT_TRUE(probe(m_in));
    std::vector<std::string> expected;
    for (const auto& set : sets) {
        SCOPED_TRACE(set.kind);
        // All but the second part, the last first.
        for (auto part = set.parts.rbegin(); part != set.parts.rend(); ++part) {
            if (part->name != set.parts[1].name)
                writeFile(m_in / part->name, readBytes(part->from));
        }
        ASSERT_TRUE(probe(m_in));
        EXPECT_EQ(sorted(reports()), sorted(expected)) << "reported with a part missing";
        writeFile(m_in / set.parts[1].name, readBytes(set.parts[1].from));
        expected.push_back(in(set.parts[0].name));
        EXPECT_TRUE(reportsEventually(expected));
    }
    // A part rewritten: the set as it is now has not been reported.
    writeFile(m_in / sets[0].parts[3].name, readBytes(sets[0].parts[3].from));
    expected.push_back(in(sets[0].parts[0].name));
    EXPECT_TRUE(reportsEventually(expected));
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));

    // Sets already there at start are old, as single archives are.
    fs::remove(m_work / "ok.tmp");
    startWatcher();
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

// --types zip: ZIP archives alone, a split ZIP set among them; every other kind is ignored.
TEST_F(WatcherTest, TypesZipWatchesZipArchivesAlone)
{
    ScratchFolder scratch;
    const auto& dir = scratch.path();
    ASSERT_TRUE(runIn(dir, "head -c 150000 /dev/urandom > data.bin && 7zz a -bso0 s.7z data.bin "
                           "&& tar -czf t.tar.gz data.bin && zip -q -s 64k set.zip data.bin"));
    watch(m_in);
    startWatcher({{"--types", "zip"}, std::nullopt});
    ASSERT_TRUE(probe(m_in));
    // The pieces come before set.zip, so the set becomes whole with the last write. The .7z and
    // .tar.gz files are real archives: only the option keeps them from being reported.
    for (const char* name : {"s.7z", "t.tar.gz", "set.z01", "set.z02", "set.zip"})
        writeFile(m_in / name, readBytes(dir / name));
    writeFile(m_in / "plain.zip", zipArchive("plain"));
    const std::vector<std::string> expected{in("set.zip"), in("plain.zip")};
    EXPECT_TRUE(reportsEventually(expected));
    std::this_thread::sleep_for(2500ms); // beyond the .tar.gz's quiet period
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

// Looking, too, sees ZIP archives alone: neither another kind there at start nor one arriving
// later is taken for an arrival when the folder is read again.
TEST_F(WatcherTest, TypesZipWatchesZipArchivesAloneWhenLookingToo)
{
    ScratchFolder scratch;
    const auto& dir = scratch.path();
    ASSERT_TRUE(runIn(dir, "head -c 1000 /dev/urandom > data.bin && 7zz a -bso0 s.7z data.bin "
                           "&& tar -czf t.tar.gz data.bin"));
    // Written before the start, to try the first look at the folder; the .tar.gz further down
    // arrives later, to try the repeated ones.
    writeFile(m_in / "old.7z", readBytes(dir / "s.7z"));
    watch(m_in);
    // Looking is forced on, because a local folder would otherwise be left to notification alone.
    // At 0.2 seconds between looks, the wait of 2.5 seconds below spans about a dozen of them.
    startWatcher({{"--types", "zip", "--scan", "always", "--scan-interval", "0.2"}, std::nullopt});
    ASSERT_TRUE(probe(m_in));
    writeFile(m_in / "t.tar.gz", readBytes(dir / "t.tar.gz"));
    writeFile(m_in / "plain.zip", zipArchive("plain"));
    const std::vector<std::string> expected{in("plain.zip")};
    EXPECT_TRUE(reportsEventually(expected));
    std::this_thread::sleep_for(2500ms); // many looks, and beyond the .tar.gz's quiet period
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

// A set that goes the given time without a new part is reported once by the first part it
// lacks; when that part comes, the whole set is reported under its first part.
TEST_F(WatcherTest, ASetLackingAPartIsReportedByThatPartAfterTheWait)
{
    ScratchFolder scratch;
    const auto& dir = scratch.path();
    ASSERT_TRUE(runIn(dir, "head -c 150000 /dev/urandom > data.bin && " + kRarWriter +
                               "--volume-size 20000 --digits 2 film.rar data.bin"));
    const auto part = [](int number) { return "film.part0" + std::to_string(number) + ".rar"; };
    watch(m_in);
    startWatcher({{"--missing-part-after", "1"}, std::nullopt});
    ASSERT_TRUE(probe(m_in));
    for (const int number : {1, 2, 4, 5, 6, 7, 8})
        writeFile(m_in / part(number), readBytes(dir / part(number)));
    // Parts keep arriving: nothing yet.
    ASSERT_TRUE(probe(m_in));
    EXPECT_EQ(reports(), std::vector<std::string>{});
    EXPECT_TRUE(reportsEventually({in(part(3))}));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(reports(), std::vector<std::string>{in(part(3))}) << "reported once";
    writeFile(m_in / part(3), readBytes(dir / part(3)));
    EXPECT_TRUE(reportsEventually({in(part(3)), in(part(1))}));
    ASSERT_TRUE(probe(m_in));
    stopAll();
}

TEST_F(WatcherTest, FolderAloneUnlessTheFlagReadsOne)
{
    // Only the exact flag "1" is meant to include subfolders. The last value has a space after the
    // digit and the second has no flag at all; both have to mean the folder alone.
    for (const std::string flag : {"|0", "", "|yes", "|1 "}) {
        SCOPED_TRACE("flag '" + flag + "'");
        // The previous round left its reports and its stop marker behind. Without this the next
        // watcher would end at once and the old report of top.zip would count for this round. In
        // the first round there is nothing to remove, which is not an error.
        fs::remove(m_work / std::string(corvanta::exchange::kResultName));
        fs::remove(m_work / "ok.tmp");
        writeWatchList(m_in.string() + flag + "\r\n");
        startWatcher();
        ASSERT_TRUE(probe(m_in));
        // The flag without its bar is added to the name: "|yes" gives "subyes" and an empty flag
        // gives "sub". Each round so gets a subfolder that was not there when its watcher started.
        fs::create_directories(m_in / ("sub" + flag.substr(flag.empty() ? 0 : 1)));
        writeFile(m_in / ("sub" + flag.substr(flag.empty() ? 0 : 1)) / "below.zip",
                  zipArchive("PK"));
        writeFile(m_in / "top.zip", zipArchive("PK top"));
        EXPECT_TRUE(reportsEventually({in("top.zip")}));
        ASSERT_TRUE(probe(m_in));
        stopAll();
        EXPECT_EQ(reports(), std::vector<std::string>{in("top.zip")});
        // Otherwise the file would already exist when the next watcher starts, and writing it
        // would be a change to an old archive instead of an arrival.
        fs::remove(m_in / "top.zip");
    }
}

TEST_F(WatcherTest, WatchListReadingRules)
{
    const auto first = m_root / "first";
    const auto second = m_root / "zweiter Eingang äöü";
    // Linux allows bars in names; the flag after the last bar never holds one.
    const auto barred = m_root / "a|b";
    // The line for this folder ends in "a|b|c|0". Split at the last bar, it gives the folder a|b|c
    // and the flag 0; split at the first, it would name a folder that does not exist.
    const auto twiceBarred = m_root / "a|b|c";
    for (const auto& folder : {first, second, barred, twiceBarred})
        fs::create_directories(folder / "sub");
    writeFile(m_root / "plainfile", "not a folder");
    // Every kind of line end, blank and all-space lines, a missing folder, a file, and a last
    // line without a line end.
    writeWatchList(first.string() + "|0\r" + "   \n" + "\r\n" + (m_root / "missing").string() +
                   "|1\n" + (m_root / "plainfile").string() + "|1\r\n" + barred.string() +
                   "|1\r\n" + twiceBarred.string() + "|0\n" + second.string() + "/|1");
    startWatcher();
    // Each usable folder has to answer for itself. One answer would only show that the watcher had
    // started.
    for (const auto& folder : {first, second, barred, twiceBarred})
        ASSERT_TRUE(probe(folder));

    for (const auto& folder : {first, second, barred, twiceBarred}) {
        writeFile(folder / "top.zip", zipArchive("PK"));
        writeFile(folder / "sub/below.zip", zipArchive("PK"));
    }
    // Both archives are expected from the folders with flag 1, and only top.zip from those with
    // flag 0. The second folder is listed with a slash at its end, yet its reports carry a single
    // one.
    const std::vector<std::string> expected{
        (first / "top.zip").string(),        second.string() + "/top.zip",
        second.string() + "/sub/below.zip",  (barred / "top.zip").string(),
        (barred / "sub/below.zip").string(), (twiceBarred / "top.zip").string()};
    EXPECT_TRUE(reportsEventually(expected));
    ASSERT_TRUE(probe(first));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
    // The lines it could not use are named, though it went on with the others.
    EXPECT_NE(errors().find((m_root / "missing").string()), std::string::npos) << errors();
}

TEST_F(WatcherTest, SlowlyWrittenArchiveIsReportedOnceWhenComplete)
{
    watch(m_in);
    startWatcher();
    ASSERT_TRUE(probe(m_in));
    const auto archive = zipArchive(std::string(256 * 1024, 'z'));
    {
        std::ofstream slow(m_in / "slow.zip", std::ios::binary);
        // Adding 1 after the division keeps the number of pieces at four. For a size of 10 the
        // piece is 10 / 4 + 1 = 3, written as 3, 3, 3 and 1; with pieces of 2 there would be five.
        const std::size_t piece = archive.size() / 4 + 1;
        for (std::size_t at = 0; at < archive.size(); at += piece) {
            // Checked before each piece, so after each pause. The flush below hands the bytes to
            // the system at once, so that each piece is a change the watcher can see.
            ASSERT_TRUE(reports().empty()) << "reported before it was complete";
            slow << archive.substr(at, piece) << std::flush;
            // Pauses shorter than the quiet period, but longer than no pause at all.
            std::this_thread::sleep_for(800ms);
        }
    }
    EXPECT_TRUE(reportsEventually({in("slow.zip")}));
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(reports(), std::vector<std::string>{in("slow.zip")});
}

TEST_F(WatcherTest, EveryArrivalIsReportedOnceWhenCompleteAndAgainOnlyWhenChanged)
{
    using Step = std::function<void(WatcherTest&, const fs::path&)>;
    // All cases run under a single watcher, each in a folder of its own, so their names cannot
    // collide and their quiet periods may overlap.
    struct Case
    {
        const char* name;
        // May be left empty when a case needs nothing there beforehand.
        Step before; // with the watcher not started yet
        Step during;
        // A name listed twice means two reports.
        std::vector<std::string> expected; // names inside the case's folder, once per report
    };
    const auto archive = zipArchive(std::string(4096, 'a'));
    const auto half = archive.substr(0, archive.size() / 2);
    // Counts exact lines, so zero tells that a file has not been reported yet and two that it was
    // reported again.
    const auto reportedTimes = [](WatcherTest& t, const fs::path& path) {
        const auto lines = t.reports();
        return std::count(lines.begin(), lines.end(), path.string());
    };
    // Separates two changes to the same file: without the wait the second could be taken together
    // with the first, and a single report would be right. A failed assertion leaves only this
    // function, not the case that called it.
    const auto waitForReport = [&](WatcherTest& t, const fs::path& path) {
        ASSERT_TRUE(eventually([&] { return reportedTimes(t, path) > 0; })) << path;
    };
    const Case cases[] = {
        {"two sittings",
         {},
         [&](WatcherTest& t, const fs::path& dir) {
             writeFile(dir / "a.zip", half);
             // Never completed in its first sitting: the user sees it fail.
             waitForReport(t, dir / "a.zip");
             // The stream is a temporary object, so the file is closed at the end of the
             // statement. Appending keeps the first half and the inode, which makes this a
             // continuation of the same file.
             std::ofstream(dir / "a.zip", std::ios::binary | std::ios::app)
                 << archive.substr(half.size());
         },
         {"a.zip", "a.zip"}},
        {"never completed",
         {},
         [&](WatcherTest&, const fs::path& dir) { writeFile(dir / "b.zip", half); },
         {"b.zip"}},
        {"copied in place over one that was there",
         [&](WatcherTest&, const fs::path& dir) { writeFile(dir / "c.zip", archive); },
         [&](WatcherTest&, const fs::path& dir) {
             writeFile(dir / "c.zip", zipArchive("replacement"));
         },
         {"c.zip"}},
        {"copied over a reported one",
         {},
         [&](WatcherTest& t, const fs::path& dir) {
             writeFile(dir / "d.zip", archive);
             waitForReport(t, dir / "d.zip");
             writeFile(dir / "d.zip", zipArchive("second"));
         },
         {"d.zip", "d.zip"}},
        {"hard link from outside",
         {},
         [&](WatcherTest& t, const fs::path& dir) {
             writeFile(t.m_outside / "e.zip", archive);
             fs::create_hard_link(t.m_outside / "e.zip", dir / "e.zip");
         },
         {"e.zip"}},
        {"folder copied in with a slow archive",
         {},
         [&](WatcherTest& t, const fs::path& dir) {
             const auto pack = t.m_outside / "pack";
             fs::create_directories(pack);
             writeFile(pack / "done.zip", archive);
             // The stream stays open while its folder is moved, and its writes go on to the same
             // file under the new path. The folder so arrives with an archive whose writer is
             // still at work.
             std::ofstream slow(pack / "slow.zip", std::ios::binary);
             slow << half << std::flush;
             fs::rename(pack, dir / "pack");
             waitForReport(t, dir / "pack/done.zip");
             std::this_thread::sleep_for(1s);
             // A small addition between two pauses of a second, so that the archive keeps changing
             // but is still incomplete when it is checked below. The rest follows after the check,
             // and the file is closed when the function returns.
             slow << archive.substr(half.size(), 100) << std::flush;
             std::this_thread::sleep_for(1s);
             ASSERT_EQ(reportedTimes(t, dir / "pack/slow.zip"), 0) << "reported while written";
             slow << archive.substr(half.size() + 100);
         },
         {"pack/done.zip", "pack/slow.zip"}},
        {"unchanged, renamed and linked again",
         [&](WatcherTest&, const fs::path& dir) { writeFile(dir / "f.zip", archive); },
         [&](WatcherTest& t, const fs::path& dir) {
             // The file from before the start gets a new name and then a second one by hard link,
             // with its content untouched: no report. The file i.zip is new and reported once, and
             // its later name j.zip must add nothing.
             fs::rename(dir / "f.zip", dir / "g.zip");
             fs::create_hard_link(dir / "g.zip", dir / "h.zip");
             writeFile(dir / "i.zip", archive);
             waitForReport(t, dir / "i.zip");
             fs::rename(dir / "i.zip", dir / "j.zip");
         },
         {"i.zip"}},
    };

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto dir = m_in / ("case-" + std::to_string(i));
        fs::create_directories(dir);
        if (cases[i].before)
            cases[i].before(*this, dir);
        // The list is built before the watcher starts and already holds the reports of all cases,
        // so it is compared only after the last case has run.
        for (const auto& name : cases[i].expected)
            expected.push_back((dir / name).string());
    }
    watch(m_in);
    startWatcher();
    ASSERT_TRUE(probe(m_in));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].during(*this, m_in / ("case-" + std::to_string(i)));
    }
    EXPECT_TRUE(reportsEventually(expected));
    // Nothing more comes once every quiet period is over.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

TEST_F(WatcherTest, WatchedFolderMayBeALinkButLinksInsideAreNotFollowed)
{
    const auto link = m_root / "Downloads";
    // Reports are expected under the link's path, as the watch list names it, although the files
    // below are written through the real folder.
    fs::create_directory_symlink(m_in, link);
    fs::create_directories(m_in / "sub");
    // A link inside the tree to a folder outside. outside.zip is written there and must not be
    // reported.
    fs::create_directory_symlink(m_outside, m_in / "elsewhere");
    watch(link);
    startWatcher();
    ASSERT_TRUE(probe(link));

    writeFile(m_in / "a.zip", zipArchive("a"));
    writeFile(m_in / "sub/b.zip", zipArchive("b"));
    writeFile(m_outside / "outside.zip", zipArchive("outside"));
    const std::vector<std::string> expected{(link / "a.zip").string(),
                                            (link / "sub/b.zip").string()};
    EXPECT_TRUE(reportsEventually(expected));
    // Dropped through the real folder while the report comes under the link. The probe still
    // recognises it, as it compares only the end of the line.
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

// A socket file at path, left in place when the descriptor closes.
void makeSocketFile(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::close(fd);
}

// What is named like an archive but cannot be reported as one is named once on stderr with
// the reason, however it arrives; what stood there at start is not. Nothing of it reaches
// the result file, and a name with a line break comes back whole from its escaped line.
TEST_F(WatcherTest, WhatCannotBeReportedIsNamedOnceWithTheReason)
{
    writeFile(m_outside / "target.zip", zipArchive("target"));
    fs::create_symlink(m_outside / "target.zip", m_in / "old-link.zip");
    ASSERT_EQ(::mkfifo((m_in / "old-pipe.zip").c_str(), 0600), 0);
    watch(m_in);
    startWatcher();
    ASSERT_TRUE(probe(m_in));

    using Step = std::function<void(const fs::path&)>;
    struct Case
    {
        const char* name;
        std::string relative;
        const char* reason;
        Step make;
    };
    const auto linkTo = [&](const fs::path& target) {
        return [target](const fs::path& path) { fs::create_symlink(target, path); };
    };
    const auto moveIn = [&](Step make) {
        return [this, make](const fs::path& path) {
            const fs::path made = m_outside / path.filename();
            make(made);
            fs::rename(made, path);
        };
    };
    const Case cases[] = {
        {"a link to an archive", "link.zip", "symbolic-link", linkTo(m_outside / "target.zip")},
        {"a link that leads nowhere", "dangling.7z", "symbolic-link", linkTo(m_outside / "none")},
        {"a link to a folder", "folder-link.zip", "symbolic-link", linkTo(m_outside)},
        {"a link moved in", "moved-link.tar.gz", "symbolic-link",
         moveIn(linkTo(m_outside / "target.zip"))},
        {"a FIFO, opened and closed for writing as a save would", "pipe.zip", "named-pipe",
         [](const fs::path& path) {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
             const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(writer, 0);
             ::close(writer);
         }},
        {"a FIFO moved in", "moved-pipe.rar", "named-pipe",
         moveIn([](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); })},
        {"a socket", "socket.zip", "not-a-file", makeSocketFile},
        {"a link in a folder moved in", "came/with-folder.zip", "symbolic-link",
         [&](const fs::path& path) {
             fs::create_directories(m_outside / "came");
             fs::create_symlink(m_outside / "target.zip", m_outside / "came" / path.filename());
             fs::rename(m_outside / "came", path.parent_path());
         }},
        {"an archive whose name holds a line break", "line\nbreak.zip", "line-break",
         [](const fs::path& path) { writeFile(path, zipArchive("line break")); }},
        {"a CR and a backslash", "cr\r\\n.zip", "line-break",
         [](const fs::path& path) { writeFile(path, zipArchive("cr")); }},
        {"an archive in a folder whose name holds one", "sub\nfolder/inner.zip", "line-break",
         [](const fs::path& path) {
             fs::create_directories(path.parent_path());
             writeFile(path, zipArchive("below"));
         }},
        {"a link whose name holds one", "link\nbreak.zip", "symbolic-link",
         linkTo(m_outside / "target.zip")},
    };
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(m_in / c.relative);
        expected.emplace_back(c.reason, in(c.relative));
        EXPECT_TRUE(eventually([&] { return skipped().size() >= expected.size(); }));
    }
    // Written again or touched: still the same item, named once.
    ::close(::open((m_in / "pipe.zip").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(probe(m_in));
    ASSERT_TRUE(probe(m_in / "came"));
    stopAll();
    EXPECT_EQ(skipped(), expected);
    EXPECT_TRUE(reports().empty()) << reports().front();
}

TEST_F(WatcherTest, UnchangedArchivesAndEmptyNamesAreNotReported)
{
    fs::create_directories(m_in / "sub");
    writeFile(m_in / "old.zip", zipArchive("PK old"));
    writeFile(m_in / "sub/old-below.zip", zipArchive("PK old"));
    watch(m_in);
    startWatcher();
    ASSERT_TRUE(probe(m_in));

    // Archives that were there before, renamed; an empty name, as a download's placeholder is.
    fs::rename(m_in / "sub/old-below.zip", m_in / "sub/renamed.zip");
    fs::rename(m_in / "old.zip", m_in / "sub/old.zip");
    writeFile(m_in / "empty.zip", "");
    std::this_thread::sleep_for(2500ms); // longer than the quiet period
    ASSERT_TRUE(probe(m_in));
    // Old archives and the empty file are judged together: after the wait and the probe, nothing
    // but probes may have been reported.
    EXPECT_TRUE(reports().empty());

    // An empty file is not lost: once it gets its content it has arrived.
    writeFile(m_in / "empty.zip", zipArchive("PK now"));
    EXPECT_TRUE(reportsEventually({in("empty.zip")}));
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(reports(), std::vector<std::string>{in("empty.zip")});
}

TEST_F(WatcherTest, ManyArchivesFromTwoWatchersAreEachReportedOnce)
{
    const auto second = m_root / "second";
    fs::create_directories(second);
    watch(m_in);
    startWatcher();
    ASSERT_TRUE(probe(m_in));
    // A watcher reads the list only when it starts.
    writeWatchList(corvanta::exchange::formatWatchListLine(second.string(), true) + "\r\n");
    // Both watchers now append to the same result file while each watches its own folder. stopAll
    // later checks that the file ends with a complete line.
    startWatcher();
    ASSERT_TRUE(probe(second));

    std::vector<std::string> expected;
    fs::create_directories(m_in / "sub");
    for (int i = 0; i < 200; ++i) {
        const std::string name = "archive-" + std::to_string(i) + ".zip";
        // Multiples of 4 go to the subfolder, odd numbers to the second folder and the rest to the
        // top: 50, 100 and 50 of the 200. The writes alternate between the two watchers' folders,
        // so their reports come at nearly the same time.
        const auto folder = i % 4 == 0 ? m_in / "sub" : i % 2 ? second : m_in;
        writeFile(folder / name, zipArchive("PK " + name));
        expected.push_back((folder / name).string());
    }
    EXPECT_TRUE(reportsEventually(expected));
    ASSERT_TRUE(probe(m_in));
    // Each watcher is asked separately, since an answer from one says nothing about what the other
    // still has to do.
    ASSERT_TRUE(probe(second));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

TEST_F(WatcherTest, SubfoldersThatVanishEndNothing)
{
    fs::create_directories(m_in / "deleted");
    fs::create_directories(m_in / "leaving");
    watch(m_in);
    auto& watcher = startWatcher();
    ASSERT_TRUE(probe(m_in));

    fs::remove(m_in / "deleted");
    // A move out of the tree leaves the folder in existence, unlike the removal above it. A watch
    // on it would go on telling of what happens inside, and the two archives made there next must
    // still not be reported.
    fs::rename(m_in / "leaving", m_outside / "left");
    // No longer in a watched place.
    writeFile(m_outside / "left/elsewhere.zip", zipArchive("PK"));
    fs::create_directory(m_outside / "left/elsewhere-folder.zip");
    writeFile(m_in / "after.zip", zipArchive("PK after"));

    EXPECT_TRUE(reportsEventually({in("after.zip")}));
    ASSERT_TRUE(probe(m_in));
    // Both folders were only subfolders. The watched folder itself still exists, so the watcher
    // has to be running.
    EXPECT_FALSE(watcher.waitForExit(0ms).has_value());
    stopAll();
    EXPECT_EQ(reports(), std::vector<std::string>{in("after.zip")});
}

TEST_F(WatcherTest, LostNotificationsAreMadeUpByARescan)
{
    long queueLimit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLimit;
    if (queueLimit <= 0 || queueLimit > 200000)
        GTEST_SKIP() << "cannot overflow an inotify queue of " << queueLimit << " events";

    writeFile(m_in / "preexisting.zip", zipArchive("PK old"));
    fs::create_symlink(m_in / "preexisting.zip", m_in / "preexisting-link.zip");
    watch(m_in);
    auto& watcher = startWatcher();
    ASSERT_TRUE(probe(m_in));
    writeFile(m_in / "reported.zip", zipArchive("PK reported"));
    ASSERT_TRUE(reportsEventually({in("reported.zip")}));

    // A watcher that cannot read its notifications for a while loses some.
    ASSERT_EQ(::kill(watcher.pid(), SIGSTOP), 0);
    for (long i = 0; i <= queueLimit / 2 + 10; ++i) {
        writeFile(m_in / "noise-a.txt", "");
        writeFile(m_in / "noise-b.txt", "");
    }
    writeFile(m_in / "lost.zip", zipArchive("PK lost"));
    fs::create_directories(m_in / "lostfolder");
    writeFile(m_in / "lostfolder/lost-below.zip", zipArchive("PK lost below"));
    fs::create_symlink(m_in / "lost.zip", m_in / "lost-link.zip");
    ASSERT_EQ(::kill(watcher.pid(), SIGCONT), 0);

    const std::vector<std::string> expected{in("reported.zip"), in("lost.zip"),
                                            in("lostfolder/lost-below.zip")};
    EXPECT_TRUE(reportsEventually(expected));
    ASSERT_TRUE(probe(m_in));
    ASSERT_TRUE(probe(m_in / "lostfolder"));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
    // The link that was there at start is still old news after the rescan.
    const std::vector<std::pair<std::string, std::string>> skippedOnce{
        {"symbolic-link", in("lost-link.zip")}};
    EXPECT_EQ(skipped(), skippedOnce);
}

} // namespace

// ---- Folders where notification is blind -------------------------------------------------

namespace {

// bindfs shows a folder again through FUSE: what is written into the folder directly is what
// another computer writes into a network share, unseen by the notifications of the mount.
class FuseMount
{
public:
    FuseMount(const fs::path& source, const fs::path& mountPoint) : m_mountPoint(mountPoint)
    {
        const std::string command = "bindfs --no-allow-other '" + source.string() + "' '" +
                                    mountPoint.string() + "' 2>/dev/null";
        m_mounted = std::system(command.c_str()) == 0;
    }
    ~FuseMount()
    {
        // The direct call works only with the right to unmount. An ordinary user goes through the
        // helper program, with -z so that a busy mount is detached too.
        if (m_mounted && ::umount2(m_mountPoint.c_str(), 0) != 0) {
            const std::string command =
                "fusermount3 -u -z '" + m_mountPoint.string() + "' 2>/dev/null";
            [[maybe_unused]] const int ignored = std::system(command.c_str());
        }
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return m_mounted; }

private:
    fs::path m_mountPoint;
    bool m_mounted = false;
};

// Why FUSE cannot be used here, or nothing. Under CI it must be there.
std::optional<std::string> fuseMissing()
{
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0)
        return "bindfs is not installed";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return std::string("/dev/fuse cannot be used: ") + std::strerror(errno);
    return std::nullopt;
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// and that has to be the test itself. The failure under CI keeps these tests from being skipped
// there without notice.
#define REQUIRE_FUSE()                                                                             \
    do {                                                                                           \
        if (const auto missing = fuseMissing()) {                                                  \
            if (std::getenv("CI"))                                                                 \
                FAIL() << *missing;                                                                \
            GTEST_SKIP() << *missing;                                                              \
        }                                                                                          \
    } while (false)

// The middle of the notice. The folder's path comes before it and the interval with its unit after
// it, as in "0.5 seconds".
const std::string kLookedAt = " is on a network file system: new archives are found by "
                              "looking every ";

} // namespace

TEST_F(WatcherTest, FileSystemTypesWhereNotificationIsBlind)
{
    // No watcher is started in this test: it asks the functions that tell the file systems apart
    // directly, with the fixture's folders as a place for the mount.
    REQUIRE_FUSE();
    fs::create_directories(m_outside / "source");
    fs::create_directories(m_in / "share");
    FuseMount mount(m_outside / "source", m_in / "share");
    ASSERT_TRUE(mount.mounted());
    // An empty blind value means that notification is expected to work there.
    struct RealCase
    {
        fs::path path;
        std::optional<std::string_view> blind;
    };
    // The machine's own: its temporary folder (ext4, overlay, tmpfs …), a tmpfs, and FUSE.
    const RealCase real[] = {
        {m_in, std::nullopt},
        {"/dev/shm", std::nullopt},
        {"/proc", std::nullopt},
        {m_in / "share", "FUSE"},
    };
    for (const auto& c : real) {
        SCOPED_TRACE(c.path);
        const auto type = corvanta::watcher::fileSystemTypeOf(c.path.string());
        ASSERT_TRUE(type.has_value()) << std::strerror(errno);
        EXPECT_EQ(corvanta::watcher::blindFileSystemName(*type), c.blind) << std::hex << *type;
    }
    EXPECT_FALSE(corvanta::watcher::fileSystemTypeOf((m_root / "missing").string()));

    // The rest, by the kernel's numbers.
    const std::pair<std::uint64_t, std::optional<std::string_view>> table[] = {
        {0x6969, "NFS"},
        {0x517B, "SMB"},
        {0xFF534D42, "CIFS"},
        {0xFE534D42, "SMB2"},
        {0x65735546, "FUSE"},
        {0x01021997, "9p"},
        {0x00C36400, "Ceph"},
        {0x5346414F, "AFS"},
        {0x6B414653, "AFS"},
        {0x0BD00BD0, "Lustre"},
        {0x47504653, "GPFS"},
        {0x7461636F, "OCFS2"},
        {0x73757245, "CODA"},
        {0xEF53, std::nullopt},
        {0x01021994, std::nullopt},
        {0x794C7630, std::nullopt},
        {0x9123683E, std::nullopt},
        {0x58465342, std::nullopt},
        {0x4D44, std::nullopt},
        {0x2011BAB0, std::nullopt},
        {0, std::nullopt},
    };
    for (const auto& [magic, name] : table)
        EXPECT_EQ(corvanta::watcher::blindFileSystemName(magic), name) << std::hex << magic;
}

TEST_F(WatcherTest, ArchivesWrittenFromOutsideAFuseMountAreFoundByLooking)
{
    REQUIRE_FUSE();
    const fs::path source = m_outside / "source";
    fs::create_directories(source / "sub");
    // There before the start and absent from the expected list, so the first look at the folder
    // must take it as old.
    writeFile(source / "before.zip", zipArchive("there before"));
    FuseMount mount(source, m_in);
    ASSERT_TRUE(mount.mounted());
    watch(m_in);
    startWatcher({{"--scan-interval", "0.5"}, std::nullopt});
    // The probe goes through the mount and shows that the watcher is at work. The archives below
    // are written to the source instead, behind the mount's back.
    ASSERT_TRUE(probe(m_in));
    EXPECT_NE(
        errors().find("CorvantaWrapper notice: " + m_in.string() + kLookedAt + "0.5 seconds\n"),
        std::string::npos)
        << errors();

    struct Case
    {
        const char* name;
        std::string relative;
    };
    const Case cases[] = {
        {"at the top", "top.zip"},
        {"in a subfolder", "sub/inner.zip"},
        {"in a folder created from outside", "made/outside/deep.zip"},
        {"a folder named like an archive, created from outside", "folder.zip"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the third case this creates two nested folders from outside, of which no
        // notification tells either. They have to be found before the archive in them can be.
        fs::create_directories((source / c.relative).parent_path());
        if (std::string(c.name).starts_with("a folder"))
            fs::create_directory(source / c.relative);
        else
            writeFile(source / c.relative, zipArchive(c.name));
        expected.push_back(in(c.relative));
        EXPECT_TRUE(reportsEventually(expected));
    }

    // Written from outside in two steps, far apart: only the whole archive is reported.
    const auto archive = zipArchive(std::string(64 * 1024, 's'));
    writeFile(source / "slow.zip", archive.substr(0, archive.size() / 2));
    // Three looks at an interval of half a second, each meeting the same half archive. The list
    // has to be unchanged afterwards.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(reportsEventually(expected));
    writeFile(source / "slow.zip", archive);
    expected.push_back(in("slow.zip"));
    EXPECT_TRUE(reportsEventually(expected));

    // Through the mount, so seen by notification and by looking: reported once.
    writeFile(m_in / "both.zip", zipArchive("both"));
    writeFile(m_in / "sub/both.zip", zipArchive("both"));
    expected.push_back(in("both.zip"));
    expected.push_back(in("sub/both.zip"));
    EXPECT_TRUE(reportsEventually(expected));
    std::this_thread::sleep_for(1500ms); // three more looks
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

// Links and FIFOs made from outside a FUSE mount are found by looking and named once, as
// those made through it are; those there at start are not.
TEST_F(WatcherTest, LinksAndPipesMadeFromOutsideAFuseMountAreNamedByLooking)
{
    REQUIRE_FUSE();
    const fs::path source = m_outside / "source";
    fs::create_directories(source);
    fs::create_symlink("nowhere", source / "before.zip");
    FuseMount mount(source, m_in);
    ASSERT_TRUE(mount.mounted());
    watch(m_in);
    startWatcher({{"--scan-interval", "0.3"}, std::nullopt});
    ASSERT_TRUE(probe(m_in));

    fs::create_symlink("nowhere", source / "outside-link.zip");
    ASSERT_EQ(::mkfifo((source / "outside-pipe.zip").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"symbolic-link", in("outside-link.zip")}, {"named-pipe", in("outside-pipe.zip")}};
    EXPECT_TRUE(eventually([&] { return sorted(skipped()) == sorted(expected); })) << errors();
    std::this_thread::sleep_for(1000ms); // three more looks
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(skipped()), sorted(expected));
    EXPECT_TRUE(reports().empty());
}

// A folder is read again only when its own times changed; a file written in place changes
// only its own. An archive that changed at a recent look still has its status read, so
// rewriting it in place soon after is seen by the look that sees a later archive elsewhere
// (folders are looked at in the order they were found).
TEST_F(WatcherTest, ArchiveRewrittenInPlaceFromOutsideAFuseMountIsReportedAgain)
{
    REQUIRE_FUSE();
    const fs::path source = m_outside / "source";
    fs::create_directories(source / "later");
    FuseMount mount(source, m_in);
    ASSERT_TRUE(mount.mounted());
    watch(m_in);
    startWatcher({{"--scan-interval", "0.5"}, std::nullopt});
    // The folder later exists before the watcher starts and is found after the top folder. The
    // order of the looks, on which the sentinel below depends, is so settled.
    ASSERT_TRUE(probe(m_in));

    writeFile(source / "rewritten.zip", zipArchive("first"));
    ASSERT_TRUE(reportsEventually({in("rewritten.zip")}));
    struct stat before
    {
    };
    ASSERT_EQ(::stat((source / "rewritten.zip").c_str(), &before), 0);
    // The new content is longer, so the size of the file changes along with its times.
    writeFile(source / "rewritten.zip", zipArchive("second, and longer than the first"));
    struct stat after
    {
    };
    ASSERT_EQ(::stat((source / "rewritten.zip").c_str(), &after), 0);
    // Guards the premise of the test: a different inode would mean that the file had been
    // replaced, which also changes its folder and would be noticed by an easier way.
    ASSERT_EQ(after.st_ino, before.st_ino) << "not written in place";
    writeFile(source / "later" / "sentinel.zip", zipArchive("sentinel"));
    // The sentinel lies in a folder looked at later. Once it is reported, the look that found it
    // has already passed the rewritten archive, so the check below needs no further waiting.
    ASSERT_TRUE(eventually([&] {
        const auto lines = reports();
        return std::find(lines.begin(), lines.end(), in("later/sentinel.zip")) != lines.end();
    }));
    EXPECT_EQ(sorted(reports()),
              sorted({in("rewritten.zip"), in("rewritten.zip"), in("later/sentinel.zip")}));
    ASSERT_TRUE(probe(m_in));
    stopAll();
}

TEST_F(WatcherTest, FuseMountInsideAWatchedTreeIsLookedAtAlone)
{
    REQUIRE_FUSE();
    const fs::path source = m_outside / "source";
    fs::create_directories(source);
    fs::create_directories(m_in / "share");
    FuseMount mount(source, m_in / "share");
    ASSERT_TRUE(mount.mounted());
    watch(m_in);
    startWatcher({{"--scan-interval=0.5"}, std::nullopt});
    // Probes the local part of the tree; the archive after it is written to the source and can be
    // found only by looking at the share.
    ASSERT_TRUE(probe(m_in));
    writeFile(source / "remote.zip", zipArchive("remote"));
    EXPECT_TRUE(reportsEventually({in("share/remote.zip")}));
    stopAll();
    // Only the mount is looked at, and said so once.
    const auto text = errors();
    const std::string notice = "CorvantaWrapper notice: " + in("share") + kLookedAt;
    EXPECT_NE(text.find(notice), std::string::npos) << text;
    // The search goes on just behind the start of the first notice, so it finds a repetition for
    // the share as well as a notice for the local folder around it.
    EXPECT_EQ(text.find("CorvantaWrapper notice: ", text.find(notice) + 1), std::string::npos)
        << text;
}

TEST_F(WatcherTest, LookingForcedOnOrOff)
{
    REQUIRE_FUSE();
    struct Case
    {
        const char* name;
        bool onFuse;
        std::string scan;
        bool changeSeen;
    };
    // The change is one that notification does not tell of: written from outside the FUSE
    // mount, or on a local folder a new modification time alone.
    const Case cases[] = {
        {"forced on, on a local folder", false, "always", true},
        {"automatic, on a local folder", false, "auto", false},
        {"forced off, on FUSE", true, "never", false},
    };
    // Gives each round its own source and watched folder, and is also the number of the errors
    // file to read.
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_outside / ("source" + std::to_string(index));
        const fs::path folder = m_root / ("watched" + std::to_string(index));
        fs::create_directories(source);
        fs::create_directories(folder);
        // Belongs to one round, so the mount is undone before the next begins.
        std::optional<FuseMount> mount;
        if (c.onFuse) {
            mount.emplace(source, folder);
            ASSERT_TRUE(mount->mounted());
        }
        // Written before the start, so the file is old to the watcher and only the later change
        // can bring a report.
        const fs::path written = (c.onFuse ? source : folder) / "changed.zip";
        writeFile(written, zipArchive(c.name));
        watch(folder);
        auto& watcher = startWatcher({{"--scan", c.scan, "--scan-interval", "0.2"}, std::nullopt});
        ASSERT_TRUE(probe(folder));
        if (c.onFuse) {
            writeFile(source / "outside.zip", zipArchive("outside"));
        } else {
            // The access time is left alone, and the modification time becomes a fixed moment in
            // 2001. The content is not touched, so nothing is written and closed: the new time
            // shows only to a look at the file.
            const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), times, 0), 0);
        }
        const std::string expected =
            c.onFuse ? (folder / "outside.zip").string() : (folder / "changed.zip").string();
        const auto seen = [&] {
            const auto lines = reports();
            return std::find(lines.begin(), lines.end(), expected) != lines.end();
        };
        if (c.changeSeen) {
            EXPECT_TRUE(eventually(seen));
        } else {
            // More than seven intervals of 0.2 seconds, so a watcher that looked in spite of the
            // setting would have found the change.
            std::this_thread::sleep_for(1500ms);
            ASSERT_TRUE(probe(folder)); // notification still works
            EXPECT_FALSE(seen());
        }
        EXPECT_EQ(errors(index).find("CorvantaWrapper notice: ") != std::string::npos,
                  c.scan == "always")
            << errors(index);
        // Each round stops its own watcher and takes the marker away again, since the next one
        // would otherwise end as soon as it starts.
        writeFile(m_work / std::string(corvanta::exchange::kStopMarkerName), "ok\r\n");
        EXPECT_EQ(watcher.waitForExit(), std::optional<int>(0));
        fs::remove(m_work / std::string(corvanta::exchange::kStopMarkerName));
        ++index;
    }
}

TEST_F(WatcherTest, ScannedFolderThatGoesEndsIt)
{
    REQUIRE_FUSE();
    const fs::path source = m_outside / "source";
    fs::create_directories(source / "inner");
    FuseMount mount(source, m_in);
    ASSERT_TRUE(mount.mounted());
    // Only the inner folder is watched, so it can be deleted through the source while the mount
    // around it stays.
    watch(m_in / "inner");
    auto& watcher = startWatcher({{"--scan-interval", "0.2"}, std::nullopt});
    ASSERT_TRUE(probe(m_in / "inner"));
    // Notification on the mount never tells of this.
    fs::remove_all(source / "inner");
    expectEnded(watcher, WatcherExit::WatchedFolderGone,
                (m_in / "inner").string() + " is gone (deleted or unmounted)");
}

TEST_F(WatcherTest, ArchiveStillOpenForWritingWaitsForItsWriter)
{
    struct Case
    {
        const char* name;
        bool completeOnClose;
    };
    const Case cases[] = {
        {"completed before its writer closes it", true},
        // Then the user learns that it failed, once the quiet period has passed.
        {"closed incomplete", false},
    };
    watch(m_in);
    startWatcher();
    ASSERT_TRUE(probe(m_in));
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.completeOnClose ? "held.zip" : "cut.zip";
        const auto archive = zipArchive(std::string(32 * 1024, 'h'));
        // A plain descriptor, so that the test decides the moment of closing. The watcher should
        // see the writes at once but no end of writing.
        const int fd =
            ::open((m_in / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const auto half = archive.size() / 2;
        ASSERT_EQ(::write(fd, archive.data(), half), static_cast<ssize_t>(half));
        // Well past the quiet period, and still held.
        std::this_thread::sleep_for(3500ms);
        // Nothing new may be in the list, though the file has not changed for longer than the
        // quiet period. In the second round the list already holds the first archive.
        EXPECT_TRUE(reportsEventually(expected)) << "reported while its writer held it";
        if (c.completeOnClose) {
            ASSERT_EQ(::write(fd, archive.data() + half, archive.size() - half),
                      static_cast<ssize_t>(archive.size() - half));
        }
        ::close(fd);
        // Expected in both rounds once the file is closed: held.zip because it is whole by then,
        // cut.zip although it holds only the first half.
        expected.push_back(in(name));
        EXPECT_TRUE(reportsEventually(expected));
    }
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

// After being closed: what changed at or after the moment given is looked at as arrivals,
// oldest first and before anything new; what was there before is not, nor is a folder
// given no moment. A set counts when any of its parts came meanwhile. Kinds without an end
// to check are complete once they have been still for the quiet period before the start.
TEST_F(WatcherTest, CatchUpReportsWhatArrivedWhileClosedOldestFirst)
{
    ScratchFolder scratch;
    ASSERT_TRUE(runIn(scratch.path(), "head -c 120000 /dev/urandom > data.bin && "
                                      "7zz a -bso0 -v50k s.7z data.bin && "
                                      "tar -cf t.tar data.bin && gzip -k t.tar && zstd -q t.tar && "
                                      "bzip2 -k t.tar"));
    const fs::path other = m_root / "other";
    fs::create_directories(m_in / "sub");
    fs::create_directories(other);
    writeFile(m_in / "old.zip", zipArchive("there before"));
    writeFile(m_in / "backup.7z.001", readBytes(scratch.path() / "s.7z.001"));
    std::this_thread::sleep_for(50ms);
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    char sinceText[40];
    std::snprintf(sinceText, sizeof sinceText, "%lld.%09lld", since / 1'000'000'000LL,
                  since % 1'000'000'000LL);
    // Arrivals while closed, in this order of change (file times lag the clock a little).
    std::this_thread::sleep_for(50ms);
    for (const auto& [path, bytes] : std::vector<std::pair<fs::path, std::string>>{
             {m_in / "sub" / "b.zip", zipArchive("b")},
             {m_in / "backup.7z.002", readBytes(scratch.path() / "s.7z.002")},
             {m_in / "backup.7z.003", readBytes(scratch.path() / "s.7z.003")},
             {m_in / "t.tar.gz", readBytes(scratch.path() / "t.tar.gz")},
             {m_in / "a.zip", zipArchive("a")},
             {m_in / "sub" / "t.tar", readBytes(scratch.path() / "t.tar")},
             {m_in / "t.tbz2", readBytes(scratch.path() / "t.tar.bz2")},
             {m_in / "t.tar.zst", readBytes(scratch.path() / "t.tar.zst")},
             {m_in / "cut.zip", zipArchive("cut off").substr(0, 40)},
             {other / "elsewhere.zip", zipArchive("no catch-up asked for")}}) {
        writeFile(path, bytes);
        std::this_thread::sleep_for(20ms);
    }
    // Named as skipped, and no report to count.
    fs::create_symlink(m_in / "a.zip", m_in / "sub" / "link.zip");
    // Still for longer than the quiet period when the watcher starts; this one is not.
    std::this_thread::sleep_for(2300ms);
    writeFile(m_in / "recent.tar.gz", readBytes(scratch.path() / "t.tar.gz"));
    writeWatchList(corvanta::exchange::formatWatchListLine(m_in.string(), true) + "\r\n" +
                   corvanta::exchange::formatWatchListLine(other.string(), true) + "\r\n");
    startWatcher({{"--catch-up-since", m_in.string() + "=" + sinceText}, std::nullopt});
    const std::vector<std::string> caughtUp{in("sub/b.zip"), in("backup.7z.001"), in("t.tar.gz"),
                                            in("a.zip"),     in("sub/t.tar"),     in("t.tbz2"),
                                            in("t.tar.zst")};
    ASSERT_TRUE(eventually([&] { return reports().size() >= caughtUp.size(); }));
    EXPECT_EQ(reports(), caughtUp);
    EXPECT_NE(errors().find(std::string(corvanta::exchange::kWatcherCatchUpPrefix) +
                            std::to_string(caughtUp.size()) + " " + m_in.string() + "\n"),
              std::string::npos)
        << errors();
    const std::vector<std::pair<std::string, std::string>> skippedLink{
        {"symbolic-link", in("sub/link.zip")}};
    EXPECT_EQ(skipped(), skippedLink);
    // The incomplete one, and the one still changing at the start, wait like any arrival and
    // are reported after the quiet period.
    auto expected = caughtUp;
    expected.push_back(in("cut.zip"));
    expected.push_back(in("recent.tar.gz"));
    EXPECT_TRUE(eventually([&] { return reports().size() >= expected.size(); }));
    std::sort(expected.begin() + caughtUp.size(), expected.end());
    auto got = reports();
    if (got.size() >= caughtUp.size())
        std::sort(got.begin() + caughtUp.size(), got.end());
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(probe(m_in));
    ASSERT_TRUE(probe(other));
    stopAll();
    got = reports();
    std::sort(got.begin() + caughtUp.size(), got.end());
    EXPECT_EQ(got, expected);
}

// The moment given is the last one monitoring is known to have run: an archive changed at it,
// to the nanosecond, is caught up on; one changed a nanosecond before it is not.
TEST_F(WatcherTest, CatchUpTakesAChangeAtTheMomentItselfButNotBefore)
{
    writeFile(m_in / "at.zip", zipArchive("at the moment"));
    struct stat st
    {
    };
    ASSERT_EQ(::stat((m_in / "at.zip").c_str(), &st), 0);
    const long long changed =
        static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec;
    watch(m_in);
    for (const auto& [sinceNs, reported] :
         std::vector<std::pair<long long, bool>>{{changed + 1, false}, {changed, true}}) {
        SCOPED_TRACE(sinceNs - changed);
        // Each run as after a restart: no result file, no stop marker.
        fs::remove(m_work / std::string(corvanta::exchange::kResultName));
        fs::remove(m_work / std::string(corvanta::exchange::kStopMarkerName));
        char sinceText[40];
        std::snprintf(sinceText, sizeof sinceText, "%lld.%09lld", sinceNs / 1'000'000'000LL,
                      sinceNs % 1'000'000'000LL);
        startWatcher({{"--catch-up-since", m_in.string() + "=" + sinceText}, std::nullopt});
        ASSERT_TRUE(probe(m_in));
        stopAll();
        EXPECT_EQ(reports(),
                  reported ? std::vector<std::string>{in("at.zip")} : std::vector<std::string>{});
    }
}

TEST_F(WatcherTest, CatchUpMomentMustBeFolderEqualsSeconds)
{
    watch(m_in);
    // In turn: no equals sign, no folder, no number, a point without digits after it, ten digits
    // of fraction where nanoseconds need nine, a negative number and a letter behind the digits.
    for (const std::string value :
         {"nofolder", "=5", "/x=", "/x=1.", "/x=1.1234567890", "/x=-1", "/x=12a"}) {
        SCOPED_TRACE(value);
        auto& watcher = startWatcher({{"--catch-up-since", value}, std::nullopt});
        expectEnded(watcher, WatcherExit::BadCommandLine, "not FOLDER=SECONDS: '" + value + "'",
                    m_processes.size() - 1);
    }
    // Numbering starts at 0 again, so the errors() call without an index below reads the output of
    // the next watcher.
    m_processes.clear();
    // A folder may hold "=": the number after the last one counts.
    fs::create_directories(m_in / "x=1");
    watch(m_in / "x=1");
    // The value ends in "x=1=0". Taken apart at the last equals sign, it gives the folder x=1 and
    // the moment 0, the start of 1970, so whatever is found there counts as having arrived since.
    startWatcher({{"--catch-up-since", (m_in / "x=1").string() + "=0"}, std::nullopt});
    ASSERT_TRUE(probe(m_in / "x=1"));
    stopAll();
    // Probes dropped before the watches existed count as caught up.
    const auto line = errors().substr(0, errors().find('\n'));
    EXPECT_TRUE(line.starts_with(corvanta::exchange::kWatcherCatchUpPrefix) &&
                line.ends_with(" " + (m_in / "x=1").string()))
        << line;
}
