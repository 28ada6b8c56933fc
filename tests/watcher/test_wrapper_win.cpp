// CorvantaWrapper.exe itself on Windows (or under Wine): started on a folder as the front end
// starts it, it appends to watchresult.txt the line the front end reads for every archive that
// arrives, takes one a writer still holds only once the writer lets go, and ends with its reason
// when the watched folder moves away. The ZIP that arrives was written by zip at build time
// (beside this program, with CorvantaWrapper.exe).

#include "exchangefiles.h"
#include "widetext_win.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanta::base::WinHandle;
namespace exchange = corvanta::exchange;

namespace {

fs::path ownFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return fs::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sampleZip()
{
    const std::string bytes = readFile(ownFolder() / "wrapper-arrival.zip");
    EXPECT_GT(bytes.size(), 100000u) << "zip wrote wrapper-arrival.zip at build time";
    return bytes;
}

std::string utf8(const fs::path& path)
{
    return corvanta::base::fromWide(path.wstring());
}

// A watched folder, a working folder with its watch list, and the watcher running in it.
class RunningWrapper
{
public:
    // before: what is in the watched folder when the watcher starts.
    explicit RunningWrapper(bool subfolders = false,
                            const std::function<void(const fs::path&)>& before = {})
    {
        m_root = fs::temp_directory_path() /
                 ("corvanta-wrapper-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(++s_count));
        fs::create_directories(work());
        fs::create_directories(watched());
        std::ofstream(work() / std::string(exchange::kWatchListName), std::ios::binary)
            << exchange::formatWatchListLine(utf8(watched()), subfolders) << exchange::kLineEnd;
        if (before)
            before(watched());
        start();
    }
    ~RunningWrapper()
    {
        if (m_process) {
            ::TerminateProcess(m_process.get(), 99);
            ::WaitForSingleObject(m_process.get(), 5000);
        }
        m_process.reset();
        m_errors.reset();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    RunningWrapper(const RunningWrapper&) = delete;
    RunningWrapper& operator=(const RunningWrapper&) = delete;

    fs::path watched() const { return m_root / fs::path(u8"Eingänge ζ"); }
    fs::path work() const { return m_root / "work"; }
    std::string result() const { return readFile(work() / std::string(exchange::kResultName)); }
    std::string errors() const { return readFile(work() / "stderr.txt"); }

    // The result file once it holds at least lines lines, or as it is when the time is up.
    std::string waitForLines(std::size_t lines, std::chrono::milliseconds patience = 10s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const std::string text = result();
            std::size_t count = 0;
            for (std::size_t at = 0; (at = text.find(exchange::kLineEnd, at)) != std::string::npos;
                 at += exchange::kLineEnd.size())
                ++count;
            if (count >= lines || std::chrono::steady_clock::now() > deadline)
                return text;
            std::this_thread::sleep_for(50ms);
        }
    }

    // The exit code once it ends within the time; none while it still runs.
    std::optional<DWORD> waitForEnd(std::chrono::milliseconds patience) const
    {
        if (::WaitForSingleObject(m_process.get(), static_cast<DWORD>(patience.count())) !=
            WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process.get(), &code);
        return code;
    }

    std::optional<DWORD> stop() const
    {
        std::ofstream(work() / std::string(exchange::kStopMarkerName)) << exchange::kStopMarkerText;
        return waitForEnd(10s);
    }

    std::string reportOf(std::string_view name) const
    {
        return exchange::formatReportLine(utf8(watched()), name) + std::string(exchange::kLineEnd);
    }

private:
    void start()
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        m_errors.reset(::CreateFileW((work() / "stderr.txt").wstring().c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(m_errors);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = m_errors.get();
        startup.hStdError = m_errors.get();
        const fs::path program = ownFolder() / "CorvantaWrapper.exe";
        std::wstring commandLine = L"\"" + program.wstring() + L"\"";
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(::CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr,
                                     nullptr, TRUE, 0, nullptr, work().wstring().c_str(), &startup,
                                     &info))
            << "cannot start " << utf8(program) << ": error " << ::GetLastError();
        ::CloseHandle(info.hThread);
        m_process.reset(info.hProcess);
        // Its banner comes once its watches are set.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (errors().find("Corvanta Wrapper") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(errors().find("Corvanta Wrapper"), std::string::npos) << errors();
    }

    static inline int s_count = 0;
    fs::path m_root;
    WinHandle m_process;
    WinHandle m_errors;
};

bool runningUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

TEST(WindowsWrapper, ArchivesCopiedInAreReportedByTheirFullPathsAndOthersNot)
{
    RunningWrapper wrapper;
    const std::string zip = sampleZip();
    std::ofstream(wrapper.watched() / "notes.txt") << "not an archive";
    ASSERT_TRUE(::CopyFileW((ownFolder() / "wrapper-arrival.zip").wstring().c_str(),
                            (wrapper.watched() / "copied.zip").wstring().c_str(), TRUE));
    EXPECT_EQ(wrapper.waitForLines(1), wrapper.reportOf("copied.zip"));

    // A name beyond the ANSI code page arrives in the report as UTF-8.
    std::ofstream(wrapper.watched() / fs::path(u8"Überweisung ✓.zip"), std::ios::binary) << zip;
    EXPECT_EQ(wrapper.waitForLines(2),
              wrapper.reportOf("copied.zip") +
                  wrapper.reportOf(reinterpret_cast<const char*>(u8"Überweisung ✓.zip")));
    EXPECT_EQ(wrapper.stop(), 0u) << wrapper.errors();
}

// The listing at start (through the folder's handle) takes what is there as old, in subfolders
// too; what arrives later in a subfolder, or in one made later, is reported with the system's
// separator.
TEST(WindowsWrapper, WhatIsThereAtStartIsOldAndArrivalsInSubfoldersAreReported)
{
    const std::string zip = sampleZip();
    const auto put = [&](const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << zip;
    };
    RunningWrapper wrapper(/*subfolders=*/true, [&](const fs::path& watched) {
        put(watched / "old.zip");
        put(watched / "sub" / "deeper" / "old.zip");
    });
    put(wrapper.watched() / "sub" / "deeper" / "new.zip");
    EXPECT_EQ(wrapper.waitForLines(1), wrapper.reportOf("sub/deeper/new.zip"));
    put(wrapper.watched() / "later" / "inner.zip");
    EXPECT_EQ(wrapper.waitForLines(2),
              wrapper.reportOf("sub/deeper/new.zip") + wrapper.reportOf("later/inner.zip"));
    EXPECT_EQ(wrapper.stop(), 0u) << wrapper.errors();
}

// Windows tells no close: a whole-looking archive whose writer still holds it waits, whether the
// writer lets others read it meanwhile or not.
TEST(WindowsWrapper, AnArchiveWrittenSlowlyIsTakenOnlyAfterItsWriterClosesIt)
{
    const std::string zip = sampleZip();
    for (const DWORD sharing : {DWORD(FILE_SHARE_READ), DWORD(0)}) {
        SCOPED_TRACE(sharing == 0 ? "the writer shares nothing" : "the writer shares reading");
        RunningWrapper wrapper;
        const fs::path path = wrapper.watched() / "slow.zip";
        WinHandle writer(::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, sharing, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(writer);
        const auto write = [&](std::size_t from, std::size_t to) {
            DWORD written = 0;
            ASSERT_TRUE(::WriteFile(writer.get(), zip.data() + from, static_cast<DWORD>(to - from),
                                    &written, nullptr));
            ASSERT_EQ(written, to - from);
        };
        write(0, zip.size() / 2);
        std::this_thread::sleep_for(1s);
        write(zip.size() / 2, zip.size());
        // Whole by its structure and quiet for longer than the quiet period: still not taken.
        EXPECT_EQ(wrapper.waitForLines(1, 4s), "");
        writer.reset();
        EXPECT_EQ(wrapper.waitForLines(1), wrapper.reportOf("slow.zip"));
        EXPECT_EQ(wrapper.stop(), 0u) << wrapper.errors();
    }
}

// Windows sends no notice when the watched folder itself moves; the watcher ends as on Linux,
// naming the folder and why.
TEST(WindowsWrapper, TheWatchedFolderMovedAwayEndsTheWatcher)
{
    RunningWrapper wrapper;
    const fs::path movedTo = wrapper.watched().parent_path() / "moved";
    if (!::MoveFileW(wrapper.watched().wstring().c_str(), movedTo.wstring().c_str())) {
        if (runningUnderWine())
            GTEST_SKIP() << "Wine refused to move a watched folder (error " << ::GetLastError()
                         << ")";
        FAIL() << "cannot move the watched folder: error " << ::GetLastError();
    }
    EXPECT_EQ(wrapper.waitForEnd(5s), static_cast<DWORD>(exchange::WatcherExit::WatchedFolderGone));
    EXPECT_NE(wrapper.errors().find(utf8(wrapper.watched()) + " was moved away"), std::string::npos)
        << wrapper.errors();
}
