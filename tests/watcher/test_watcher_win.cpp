// The watcher's Windows parts on their own: the directory change notices (ReadDirectoryChangesW)
// with their overflow, the writer still holding a file, the network share test.

#include "filesystemtype.h"
#include "notifier_win.h"
#include "widetext_win.h"
#include "writeraccess.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <io.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanta::watcher::Interest;
using corvanta::watcher::Notice;
using corvanta::watcher::NoticeKind;
using corvanta::watcher::Notifier;

namespace {

// Each test gets a folder of its own, named from the process id and a running count, so tests in
// one process and runs side by side do not hear each other's changes. In process 4120 the second
// folder made ends in "-4120-2".
class ScratchFolder
{
public:
    ScratchFolder()
    {
        m_path = fs::temp_directory_path() /
                 ("corvanta-watcher-win-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(++s_count));
        fs::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        // The overload taking an error code keeps a failed removal from throwing, which out of a
        // destructor would end the whole test run. A folder that cannot be removed is left behind
        // in the temp directory.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    // Raised before it is used, so the first folder gets 1. It is a plain int: folders are to be
    // made from one thread at a time.
    static inline int s_count = 0;
    fs::path m_path;
};

void writeFile(const fs::path& path, std::string_view text)
{
    // The stream closes when the function returns, so the file is no longer held open by the time
    // the caller goes on.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Every notice that comes within the time, gathered until a quiet moment follows one.
std::vector<Notice> gather(Notifier& notifier, std::chrono::milliseconds patience = 5s)
{
    std::vector<Notice> all;
    // The deadline is only looked at between waits, so a call can run a little past its patience.
    // With nothing to report the whole patience is spent, which is why the checks for silence pass
    // a short one.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Until something comes, an empty wait means only "not yet" and the loop tries again.
        // After that, one wait of 300ms with nothing in it ends the gathering. A first notice
        // 450ms in falls in the third wait, after two empty ones of 200ms.
        auto batch = notifier.wait(all.empty() ? 200ms : 300ms);
        if (batch.empty() && !all.empty())
            break;
        all.insert(all.end(), batch.begin(), batch.end());
    }
    return all;
}

bool has(const std::vector<Notice>& notices, NoticeKind kind, const std::string& name)
{
    return std::any_of(notices.begin(), notices.end(), [&](const Notice& notice) {
        return notice.kind == kind && notice.name == name;
    });
}

// The pointer leads into the caller's vector, so the vector must be kept in a variable and left
// unchanged while the notice is used. The first match is given, null if there is none.
const Notice* find(const std::vector<Notice>& notices, NoticeKind kind, const std::string& name)
{
    const auto it = std::find_if(notices.begin(), notices.end(), [&](const Notice& notice) {
        return notice.kind == kind && notice.name == name;
    });
    return it == notices.end() ? nullptr : &*it;
}

// Wine's own ntdll exports wine_get_version and the one of Windows does not. The module handle is
// borrowed, not counted, so there is nothing to release.
bool runningUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

TEST(WindowsNotifier, NamesArrivingRenamedAndRemovedAreTold)
{
    ScratchFolder scratch;
    auto notifier = Notifier::create();
    const int group = notifier->addGroup();
    const int watch =
        notifier->addWatch(group, scratch.path().string(), Interest::Everything, false);
    ASSERT_GE(watch, 0);
    EXPECT_EQ(notifier->addWatch(group, scratch.path().string(), Interest::Everything, false),
              watch)
        << "the same folder twice in a group is one watch";

    writeFile(scratch.path() / "a.zip", "PK");
    fs::create_directory(scratch.path() / "sub");
    const auto arrived = gather(*notifier);
    const Notice* file = find(arrived, NoticeKind::Created, "a.zip");
    // An ASSERT rather than an EXPECT, since it leaves the test before a null pointer is read
    // below.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->group, group);
    EXPECT_EQ(file->watch, watch);
    EXPECT_FALSE(file->isDirectory);
    const Notice* folder = find(arrived, NoticeKind::Created, "sub");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->isDirectory);

    fs::rename(scratch.path() / "a.zip", scratch.path() / "b.zip");
    const auto renamed = gather(*notifier);
    const Notice* out = find(renamed, NoticeKind::MovedOut, "a.zip");
    const Notice* in = find(renamed, NoticeKind::MovedIn, "b.zip");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    // Zero must not be used as a rename's cookie: two notices without one would otherwise compare
    // equal in the next check and pass as a pair.
    EXPECT_NE(in->cookie, 0u);
    EXPECT_EQ(in->cookie, out->cookie) << "a rename's halves are paired";

    fs::remove(scratch.path() / "b.zip");
    fs::remove(scratch.path() / "sub");
    const auto removed = gather(*notifier);
    EXPECT_TRUE(has(removed, NoticeKind::Deleted, "b.zip"));
    // By now the name is gone from the disk and cannot be asked what it was, so the notice itself
    // has to carry it.
    const Notice* gone = find(removed, NoticeKind::Deleted, "sub");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->isDirectory) << "a folder's removal says it was one";
}

TEST(WindowsNotifier, ANewNamesWatchHearsOnlyArrivals)
{
    ScratchFolder scratch;
    // Written before the watch begins, so that only its removal falls within the watch.
    writeFile(scratch.path() / "old.zip", "PK");
    auto notifier = Notifier::create();
    const int group = notifier->addGroup();
    ASSERT_GE(notifier->addWatch(group, scratch.path().string(), Interest::NewNamesOnly, false), 0);
    // The removal comes before the arrival, so once new.zip has been told, a removal wrongly let
    // through should be among the gathered notices too.
    fs::remove(scratch.path() / "old.zip");
    writeFile(scratch.path() / "new.zip", "PK");
    const auto notices = gather(*notifier);
    EXPECT_TRUE(has(notices, NoticeKind::Created, "new.zip"));
    for (const auto& notice : notices)
        EXPECT_TRUE(notice.kind == NoticeKind::Created || notice.kind == NoticeKind::MovedIn)
            << static_cast<int>(notice.kind) << " " << notice.name;
}

// A buffer too small for one name: every burst overflows, and the group is told so (the tree
// then looks over every folder), never left without a word.
TEST(WindowsNotifier, ABurstTooLargeForTheBufferIsAnOverflow)
{
    ScratchFolder scratch;
    // Made through this function rather than Notifier::create() because it lets the test choose
    // the buffer size.
    auto notifier = corvanta::watcher::createDirectoryChangesNotifier(8);
    const int group = notifier->addGroup();
    ASSERT_GE(notifier->addWatch(group, scratch.path().string(), Interest::Everything, false), 0);
    for (int i = 0; i < 50; ++i)
        writeFile(scratch.path() / ("archive-with-a-long-name-" + std::to_string(i) + ".zip"),
                  "PK");
    const auto notices = gather(*notifier);
    const auto overflow = std::find_if(notices.begin(), notices.end(), [](const Notice& notice) {
        return notice.kind == NoticeKind::Overflow;
    });
    ASSERT_NE(overflow, notices.end()) << notices.size() << " notices, none an overflow";
    EXPECT_EQ(overflow->group, group);
    // An overflow concerns the group as a whole, so it carries no watch number.
    EXPECT_EQ(overflow->watch, -1);

    // The watch goes on after it.
    gather(*notifier, 1s);
    // A second notifier of the usual size watches the same folder to show that after.zip really is
    // reported by name. The small one cannot be relied on for names, so below it need only report
    // something.
    auto roomy = Notifier::create();
    const int other = roomy->addGroup();
    ASSERT_GE(roomy->addWatch(other, scratch.path().string(), Interest::Everything, false), 0);
    writeFile(scratch.path() / "after.zip", "PK");
    EXPECT_TRUE(has(gather(*roomy), NoticeKind::Created, "after.zip"));
    EXPECT_FALSE(gather(*notifier).empty()) << "the small watch still reports after overflowing";
}

// A watched folder deleted ends its watch (the tree then forgets it, or ends for its root).
TEST(WindowsNotifier, AFolderDeletedEndsItsWatch)
{
    ScratchFolder scratch;
    fs::create_directory(scratch.path() / "sub");
    auto notifier = Notifier::create();
    const int group = notifier->addGroup();
    const int watch =
        notifier->addWatch(group, (scratch.path() / "sub").string(), Interest::Everything, false);
    ASSERT_GE(watch, 0);
    fs::remove(scratch.path() / "sub");
    const auto notices = gather(*notifier);
    const auto ended = std::find_if(notices.begin(), notices.end(), [&](const Notice& notice) {
        return notice.kind == NoticeKind::WatchEnded && notice.watch == watch;
    });
    // Skipped only when the notice is missing and this is Wine. If the notice does come there, the
    // checks below still run.
    if (ended == notices.end() && runningUnderWine())
        GTEST_SKIP() << "Wine keeps a watched folder deleted as long as it is watched and marks "
                        "it nowhere: checked on a real Windows only";
    ASSERT_NE(ended, notices.end()) << notices.size() << " notices, none ending the watch";
    EXPECT_EQ(ended->group, group);
    EXPECT_TRUE(gather(*notifier, 500ms).empty()) << "told once";
}

TEST(WindowsNotifier, WatchingWhatIsNoFolderFails)
{
    ScratchFolder scratch;
    writeFile(scratch.path() / "file.zip", "PK");
    auto notifier = Notifier::create();
    const int group = notifier->addGroup();
    // Cleared once only: the three failures expect three different codes, so one left over from
    // the call before cannot pass for the next.
    errno = 0;
    EXPECT_EQ(notifier->addWatch(group, (scratch.path() / "missing").string(), Interest::Everything,
                                 false),
              -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(notifier->addWatch(group, (scratch.path() / "file.zip").string(),
                                 Interest::Everything, false),
              -1);
    EXPECT_EQ(errno, ENOTDIR);
    // The folder is a good one here, so the unknown group is the only reason to fail.
    EXPECT_EQ(notifier->addWatch(group + 100, scratch.path().string(), Interest::Everything, false),
              -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(WindowsNotifier, AProcessEndingIsToldOnce)
{
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The test program starts itself, since listing its tests is a short task that ends without
    // help. The quotes keep a path with spaces in one piece, and the string is not const because
    // CreateProcessW may write into it.
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
    // Held to the end of the test: while a handle is open Windows does not give the process id to
    // another process, so the second watchProcess below surely meets the ended one.
    corvanta::base::WinHandle process(info.hProcess);
    corvanta::base::WinHandle thread(info.hThread);

    auto notifier = Notifier::create();
    const int group = notifier->watchProcess(static_cast<int>(info.dwProcessId));
    ASSERT_GE(group, 0);
    // The long patience is for a slow start of the child. Once the end is told, gathering stops
    // after the usual quiet moment.
    const auto notices = gather(*notifier, 20s);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, NoticeKind::ProcessEnded);
    EXPECT_EQ(notices[0].group, group);
    EXPECT_TRUE(gather(*notifier, 500ms).empty());

    errno = 0;
    EXPECT_EQ(notifier->watchProcess(static_cast<int>(info.dwProcessId)), -1)
        << "an ended process is no process to watch";
    EXPECT_EQ(errno, ESRCH);
}

// Windows gives no close notice: a copy in progress is known by its writer's handle.
TEST(WindowsWriterAccess, AFileStillOpenForWritingIsNotTaken)
{
    ScratchFolder scratch;
    const auto path = scratch.path() / "arriving.zip";
    // The writer shares both reading and writing, so the file can be opened beside it and the
    // answer must come from the check, not from a failed open.
    corvanta::base::WinHandle writer(::CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    const int fd = ::_wopen(path.wstring().c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(corvanta::watcher::heldOpenForWriting(fd));
    // The same descriptor is asked before and after, so the writer's handle is all that has
    // changed between the two answers.
    writer.reset();
    EXPECT_FALSE(corvanta::watcher::heldOpenForWriting(fd)) << "the writer has closed it";

    // A reader alone (the user looking at it, say) does not hold it.
    corvanta::base::WinHandle reader(::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(corvanta::watcher::heldOpenForWriting(fd));
    ::_close(fd);
}

TEST(WindowsFileSystemType, OnlyNetworkSharesAreLookedOver)
{
    ScratchFolder scratch;
    const auto local = corvanta::watcher::fileSystemTypeOf(scratch.path().string());
    ASSERT_TRUE(local);
    // This expects the temp directory to lie on a fixed disk; on a RAM disk or a network drive the
    // check would fail.
    EXPECT_EQ(*local, std::uint64_t(DRIVE_FIXED));
    EXPECT_FALSE(corvanta::watcher::blindFileSystemName(*local)) << *local;
    // The drive type is passed in directly, so the test needs no real network share.
    EXPECT_EQ(corvanta::watcher::blindFileSystemName(DRIVE_REMOTE), "SMB");
    EXPECT_FALSE(corvanta::watcher::fileSystemTypeOf((scratch.path() / "missing").string()));
}
