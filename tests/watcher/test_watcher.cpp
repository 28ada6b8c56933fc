// Drives the real CorvantaWrapper as a process in a temporary folder.

#include "exchangefiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: the machine may be loaded.
constexpr std::chrono::milliseconds kPatience = 30s;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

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
    const int fd = ::open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW), 0)
        << std::strerror(errno);
    ::close(fd);
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

class WatcherProcess
{
public:
    WatcherProcess(const fs::path& workDir, const fs::path& output)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::chdir(workDir.c_str()) != 0)
                ::_exit(127);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::execl(CORVANTA_WRAPPER_PATH, "CorvantaWrapper", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~WatcherProcess()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    WatcherProcess(const WatcherProcess&) = delete;
    WatcherProcess& operator=(const WatcherProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once ended; nothing while still running after limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = kPatience)
    {
        eventually(
            [&] {
                int status = 0;
                if (!m_status && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status.has_value();
            },
            limit);
        return m_status;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class WatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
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
        m_processes.clear();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    void writeWatchList(std::string_view text)
    {
        writeFile(m_work / std::string(exchange::kWatchListName), text);
    }

    WatcherProcess& startWatcher()
    {
        const auto output = m_root / ("output" + std::to_string(m_processes.size()) + ".txt");
        m_processes.push_back(std::make_unique<WatcherProcess>(m_work, output));
        return *m_processes.back();
    }

    std::string output(std::size_t index = 0)
    {
        return readFile(m_root / ("output" + std::to_string(index) + ".txt"));
    }

    std::string resultText() { return readFile(m_work / std::string(exchange::kResultName)); }

    static bool isProbe(const std::string& line)
    {
        return line.find("/probe-") != std::string::npos;
    }

    // Complete report lines, probes left out.
    std::vector<std::string> reports()
    {
        auto lines = exchange::takeCompleteLines(resultText()).lines;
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
            dropped.push_back("/probe-" + std::to_string(m_probes++) + ".zip");
            writeFile(folder.string() + dropped.back(), "probe");
            const bool seen = eventually(
                [&] {
                    for (const auto& line : exchange::takeCompleteLines(resultText()).lines) {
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

    ::testing::AssertionResult reportsEventually(const std::vector<std::string>& expected)
    {
        if (eventually([&] { return sorted(reports()) == sorted(expected); }))
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "reports:";
        for (const auto& line : reports())
            failure << "\n  " << line;
        return failure;
    }

    void stopAll()
    {
        writeFile(m_work / std::string(exchange::kStopMarkerName), "ok\r\n");
        for (const auto& process : m_processes)
            EXPECT_EQ(process->waitForExit(), std::optional<int>(0));
        // Every line is complete: nothing half-written, no two reports inside one line.
        const auto text = resultText();
        EXPECT_EQ(exchange::takeCompleteLines(text).consumed, text.size());
    }

    std::string in(const std::string& relative) const { return (m_in / relative).string(); }

    fs::path m_root, m_work, m_in, m_outside;
    std::vector<std::unique_ptr<WatcherProcess>> m_processes;
    int m_probes = 0;
};

TEST_F(WatcherTest, MissingWatchListEndsAtOnce)
{
    auto& watcher = startWatcher();
    ASSERT_EQ(watcher.waitForExit(), std::optional<int>(0));
    EXPECT_EQ(output(), "Corvanta Wrapper v1.0\nPelmorin, for Corvanta Archive Watch\n\n" +
                            (m_work / "watchlist.txt").string() + " does not exists.\n");
    EXPECT_FALSE(fs::exists(m_work / std::string(exchange::kResultName)));
}

TEST_F(WatcherTest, UnreadableWatchListIsAnError)
{
    fs::create_directory(m_work / std::string(exchange::kWatchListName));
    auto& watcher = startWatcher();
    ASSERT_EQ(watcher.waitForExit(), std::optional<int>(1));
    EXPECT_NE(output().find("cannot read " + (m_work / "watchlist.txt").string()),
              std::string::npos)
        << output();
}

TEST_F(WatcherTest, StopMarkerPresentAtStartEndsIt)
{
    writeWatchList(exchange::formatWatchListLine(m_in.string(), true) + "\r\n");
    writeFile(m_work / "ok.tmp", "ok\r\n");
    auto& watcher = startWatcher();
    EXPECT_EQ(watcher.waitForExit(), std::optional<int>(0));
    EXPECT_TRUE(fs::exists(m_work / "ok.tmp")) << "the marker belongs to the front end";
}

TEST_F(WatcherTest, StopMarkerDeletedRightAfterCreationStillEndsIt)
{
    writeWatchList(exchange::formatWatchListLine(m_in.string(), false) + "\r\n");
    auto& watcher = startWatcher();
    ASSERT_TRUE(probe(m_in));
    // What closing the front end does: the marker exists only for an instant.
    writeFile(m_work / "ok.tmp", "ok\r\n");
    fs::remove(m_work / "ok.tmp");
    EXPECT_EQ(watcher.waitForExit(), std::optional<int>(0));
}

TEST_F(WatcherTest, ReportsEveryWayAnArchiveArrivesExactlyOnce)
{
    // The folder as written ends in a separator: reports still carry only one.
    writeWatchList(exchange::formatWatchListLine(m_in.string() + "/", true) + "\r\n");
    startWatcher();
    ASSERT_TRUE(probe(m_in));

    writeFile(m_in / "copied.zip", "PK copied");
    writeFile(m_outside / "moved.zip", "PK moved");
    fs::rename(m_outside / "moved.zip", m_in / "moved.zip");
    writeFile(m_in / "download.zip.part", "PK download");
    fs::rename(m_in / "download.zip.part", m_in / "download.zip");
    writeFile(m_in / "UPPER.ZIP", "PK upper");
    writeFile(m_in / "Mixed.Zip", "PK mixed");
    writeFile(m_in / "wrong.zipx", "PK");
    writeFile(m_in / "partial.zip.part", "PK");
    writeFile(m_in / "notes.txt", "text");
    writeFile(m_in / "line\r\nbreak.zip", "PK"); // would read as two reports
    fs::create_directory(m_in / "folder.zip");
    // Created before the new folders can have their watches.
    fs::create_directories(m_in / "new/deeper/deepest");
    writeFile(m_in / "new/deeper/deepest/nested.zip", "PK nested");
    // A folder moved in brings its archives along.
    fs::create_directories(m_outside / "pack/inner");
    writeFile(m_outside / "pack/inner/packed.zip", "PK packed");
    fs::rename(m_outside / "pack", m_in / "pack");
    // Written unnamed and linked in when complete, as our extractor writes every file: the
    // close is seen under the kernel's stand-in name, not under linked.zip.
    writeLinkedIn(m_in / "linked.zip", "PK linked");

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
    };
    EXPECT_TRUE(reportsEventually(expected));
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

TEST_F(WatcherTest, FolderAloneUnlessTheFlagReadsOne)
{
    for (const std::string flag : {"|0", "", "|yes", "|1 "}) {
        SCOPED_TRACE("flag '" + flag + "'");
        fs::remove(m_work / std::string(exchange::kResultName));
        fs::remove(m_work / "ok.tmp");
        writeWatchList(m_in.string() + flag + "\r\n");
        startWatcher();
        ASSERT_TRUE(probe(m_in));
        fs::create_directories(m_in / ("sub" + flag.substr(flag.empty() ? 0 : 1)));
        writeFile(m_in / ("sub" + flag.substr(flag.empty() ? 0 : 1)) / "below.zip", "PK");
        writeFile(m_in / "top.zip", "PK top");
        EXPECT_TRUE(reportsEventually({in("top.zip")}));
        ASSERT_TRUE(probe(m_in));
        stopAll();
        EXPECT_EQ(reports(), std::vector<std::string>{in("top.zip")});
        fs::remove(m_in / "top.zip");
    }
}

TEST_F(WatcherTest, WatchListReadingRules)
{
    const auto first = m_root / "first";
    const auto second = m_root / "zweiter Eingang äöü";
    fs::create_directories(first / "sub");
    fs::create_directories(second / "sub");
    writeFile(m_root / "plainfile", "not a folder");
    // Every kind of line end, blank and all-space lines, a missing folder, a file, extra
    // pieces, and a last line without a line end.
    writeWatchList(first.string() + "|0\r" + "   \n" + "\r\n" + (m_root / "missing").string() +
                   "|1\n" + (m_root / "plainfile").string() + "|1\r\n" + second.string() +
                   "/|1|extra");
    startWatcher();
    ASSERT_TRUE(probe(first));
    ASSERT_TRUE(probe(second));

    writeFile(first / "a.zip", "PK");
    writeFile(first / "sub/not-watched.zip", "PK");
    writeFile(second / "b.zip", "PK");
    writeFile(second / "sub/c.zip", "PK");
    const std::vector<std::string> expected{(first / "a.zip").string(), second.string() + "/b.zip",
                                            second.string() + "/sub/c.zip"};
    EXPECT_TRUE(reportsEventually(expected));
    ASSERT_TRUE(probe(first));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

TEST_F(WatcherTest, SlowlyWrittenArchiveIsReportedOnceAfterItsLastPiece)
{
    writeWatchList(exchange::formatWatchListLine(m_in.string(), true) + "\r\n");
    startWatcher();
    ASSERT_TRUE(probe(m_in));
    {
        std::ofstream slow(m_in / "slow.zip", std::ios::binary);
        for (int piece = 0; piece < 4; ++piece) {
            slow << std::string(64 * 1024, static_cast<char>('a' + piece)) << std::flush;
            // Pauses longer than any quiet period: only the closing counts.
            std::this_thread::sleep_for(800ms);
            ASSERT_TRUE(reports().empty()) << "reported while still being written";
        }
    }
    EXPECT_TRUE(reportsEventually({in("slow.zip")}));
    EXPECT_EQ(fs::file_size(m_in / "slow.zip"), 4u * 64 * 1024);
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(reports(), std::vector<std::string>{in("slow.zip")});
}

TEST_F(WatcherTest, OnlyNewArchivesWithContentAreReported)
{
    fs::create_directories(m_in / "sub");
    writeFile(m_in / "old.zip", "PK old");
    writeFile(m_in / "sub/old-below.zip", "PK old");
    writeWatchList(exchange::formatWatchListLine(m_in.string(), true) + "\r\n");
    startWatcher();
    ASSERT_TRUE(probe(m_in));

    // Archives that were there before: changed, renamed to another archive name.
    std::ofstream(m_in / "old.zip", std::ios::app) << "more";
    fs::rename(m_in / "sub/old-below.zip", m_in / "sub/renamed.zip");
    writeFile(m_in / "empty.zip", "");
    ASSERT_TRUE(probe(m_in));
    EXPECT_TRUE(reports().empty());

    // An empty file is not lost: once it gets its content it has arrived.
    writeFile(m_in / "empty.zip", "PK now");
    EXPECT_TRUE(reportsEventually({in("empty.zip")}));
    ASSERT_TRUE(probe(m_in));
    stopAll();
    EXPECT_EQ(reports(), std::vector<std::string>{in("empty.zip")});
}

TEST_F(WatcherTest, ManyArchivesFromTwoWatchersAreEachReportedOnce)
{
    const auto second = m_root / "second";
    fs::create_directories(second);
    writeWatchList(exchange::formatWatchListLine(m_in.string(), true) + "\r\n");
    startWatcher();
    ASSERT_TRUE(probe(m_in));
    // A watcher reads the list only when it starts.
    writeWatchList(exchange::formatWatchListLine(second.string(), true) + "\r\n");
    startWatcher();
    ASSERT_TRUE(probe(second));

    std::vector<std::string> expected;
    fs::create_directories(m_in / "sub");
    for (int i = 0; i < 200; ++i) {
        const std::string name = "archive-" + std::to_string(i) + ".zip";
        const auto folder = i % 4 == 0 ? m_in / "sub" : i % 2 ? second : m_in;
        writeFile(folder / name, "PK " + name);
        expected.push_back((folder / name).string());
    }
    EXPECT_TRUE(reportsEventually(expected));
    ASSERT_TRUE(probe(m_in));
    ASSERT_TRUE(probe(second));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

TEST_F(WatcherTest, WatchedFoldersThatVanishEndNothing)
{
    const auto doomed = m_root / "doomed";
    fs::create_directories(doomed);
    fs::create_directories(m_in / "deleted");
    fs::create_directories(m_in / "leaving");
    writeWatchList(exchange::formatWatchListLine(doomed.string(), true) + "\r\n" +
                   exchange::formatWatchListLine(m_in.string(), true) + "\r\n");
    auto& watcher = startWatcher();
    ASSERT_TRUE(probe(m_in));
    ASSERT_TRUE(probe(doomed));

    fs::remove_all(doomed);
    fs::remove(m_in / "deleted");
    fs::rename(m_in / "leaving", m_outside / "left");
    // No longer in a watched place.
    writeFile(m_outside / "left/elsewhere.zip", "PK");
    fs::create_directory(m_outside / "left/elsewhere-folder.zip");
    writeFile(m_in / "after.zip", "PK after");

    EXPECT_TRUE(reportsEventually({in("after.zip")}));
    ASSERT_TRUE(probe(m_in));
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

    writeFile(m_in / "preexisting.zip", "PK old");
    writeWatchList(exchange::formatWatchListLine(m_in.string(), true) + "\r\n");
    auto& watcher = startWatcher();
    ASSERT_TRUE(probe(m_in));
    writeFile(m_in / "reported.zip", "PK reported");
    ASSERT_TRUE(reportsEventually({in("reported.zip")}));

    // A watcher that cannot read its notifications for a while loses some.
    ASSERT_EQ(::kill(watcher.pid(), SIGSTOP), 0);
    for (long i = 0; i <= queueLimit / 2 + 10; ++i) {
        writeFile(m_in / "noise-a.txt", "");
        writeFile(m_in / "noise-b.txt", "");
    }
    writeFile(m_in / "lost.zip", "PK lost");
    fs::create_directories(m_in / "lostfolder");
    writeFile(m_in / "lostfolder/lost-below.zip", "PK lost below");
    ASSERT_EQ(::kill(watcher.pid(), SIGCONT), 0);

    const std::vector<std::string> expected{in("reported.zip"), in("lost.zip"),
                                            in("lostfolder/lost-below.zip")};
    EXPECT_TRUE(reportsEventually(expected));
    ASSERT_TRUE(probe(m_in));
    ASSERT_TRUE(probe(m_in / "lostfolder"));
    stopAll();
    EXPECT_EQ(sorted(reports()), sorted(expected));
}

} // namespace
