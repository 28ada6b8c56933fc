// The extractor's writer on Windows: files made relative to their folder's handle, the names
// Windows compares in any case kept apart from overwriting, reparse points in the destination
// refused, paths past 260 characters, and nothing left of a file never finished.

#include "common/destination.h"
#include "widetext_win.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <io.h>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace corvanta::extractor;

namespace {

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened reads as empty text, so
// it fails a comparison with any expected content.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a folder of its own and takes it away afterwards, whatever depth the test
// reached. put() runs an output file through its whole life, so that most tests can compare one
// word or reason.
class WindowsDestination : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id, tick count and test name together keep runs side by side, and leftovers of
        // an earlier run, out of each other's way.
        m_dir = fs::temp_directory_path() /
                ("corvanta-destination-win-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 std::to_string(::GetTickCount64()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { removeAll(); }
    // The prefix lifts the 260-character limit but also turns off path clean-up, so what follows
    // must be absolute and use backslashes only.
    void removeAll() const { removeTree(L"\\\\?\\" + m_dir.wstring()); }
    // In the long form, by the system's own calls: what the tests make is deeper than 260
    // characters, past what std::filesystem manages here.
    static void removeTree(const std::wstring& path)
    {
        // Children go first, because RemoveDirectoryW takes only an empty folder. Failures are
        // passed over: clean-up never decides a test.
        WIN32_FIND_DATAW item{};
        const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &item);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = item.cFileName;
                // Every listing holds these two; following them would recurse into the same folder
                // or its parent.
                if (name == L"." || name == L"..")
                    continue;
                if (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(path + L"\\" + name);
                else
                    ::DeleteFileW((path + L"\\" + name).c_str());
            } while (::FindNextFileW(find, &item));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(path.c_str());
    }
    std::string utf8(const fs::path& path) const
    {
        return corvanta::base::fromWide(path.wstring());
    }

    // One file written and committed; the outcome, or the reason.
    static std::string put(const Destination& destination, int folder, const std::string& name,
                           const std::string& text, bool overwrite = false)
    {
        // A local object, so each early return below also abandons the unfinished file.
        OutputFile out(destination, folder);
        // Failures to create or write carry a prefix, while a refused commit gives its bare
        // reason, which the tests compare word for word.
        if (auto made = out.create(0644); !made)
            return "create: " + made.reason();
        if (auto written = out.write(text.data(), text.size()); !written)
            return "write: " + written.reason();
        // The time is in seconds since 1970 and the same for every file, so a test can work out
        // the exact stamp to expect.
        const auto committed = out.commit(name, 1'000'000'000, overwrite);
        if (!committed)
            return committed.reason();
        switch (committed.value()) {
        case Committed::Written:
            return "written";
        case Committed::AlreadyPresent:
            return "kept";
        case Committed::AlreadyFinished:
            return "finished";
        }
        // Reached only by an outcome not listed above; it matches no expectation, so the test
        // fails.
        return "?";
    }

    fs::path m_dir;
};

bool makeDirectoryLink(const fs::path& link, const fs::path& target)
{
    ::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY |
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // The link call's own result is not used, since it can report success and leave nothing. Only
    // a name that exists and is a reparse point counts as made.
    const DWORD attributes = ::GetFileAttributesW(link.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

TEST_F(WindowsDestination, FilesGetTheirNamesWhenFinishedAndNothingElse)
{
    Destination destination;
    // The folder "out" does not exist yet: opening the destination makes it.
    ASSERT_TRUE(destination.open(utf8(m_dir / "out")));
    const auto docs = destination.openFolder(Destination::kRoot, "docs");
    ASSERT_TRUE(docs) << docs.reason();
    EXPECT_EQ(put(destination, docs.value(), "a.txt", "alpha"), "written");
    EXPECT_EQ(readAll(m_dir / "out" / "docs" / "a.txt"), "alpha");
    FILETIME written{};
    corvanta::base::WinHandle file(
        ::CreateFileW((m_dir / "out" / "docs" / "a.txt").wstring().c_str(), GENERIC_READ,
                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(::GetFileTime(file.get(), nullptr, nullptr, &written));
    // A FILETIME counts 100 ns ticks since 1601 in two 32-bit halves. 1'000'000'000 seconds are
    // 10^16 ticks, and the constant added is the span from 1601 to 1970, giving
    // 126444736000000000.
    const auto ticks = (ULONGLONG(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    EXPECT_EQ(ticks, 1'000'000'000ULL * 10'000'000ULL + 116444736000000000ULL);
    file.reset();

    {
        // Abandoned midway (as by a failed decoder): nothing stays, under any name.
        OutputFile out(destination, docs.value());
        ASSERT_TRUE(out.create(0644));
        ASSERT_TRUE(out.write("partial", 7));
    }
    // Both checks are needed: the loop rules out other names but would pass on an empty folder,
    // and the count shows that a.txt is still there.
    std::size_t count = 0;
    for (const auto& item : fs::directory_iterator(m_dir / "out" / "docs")) {
        EXPECT_EQ(item.path().filename(), "a.txt");
        ++count;
    }
    EXPECT_EQ(count, 1u);
}

// Windows compares names in any case: a second "README" beside "readme" is the same name and
// never overwrites it unless overwriting is asked for; folders likewise are one.
TEST_F(WindowsDestination, NamesDifferingOnlyInCaseAreOneName)
{
    Destination destination;
    ASSERT_TRUE(destination.open(utf8(m_dir)));
    EXPECT_EQ(put(destination, Destination::kRoot, "Readme.txt", "first"), "written");
    // Without overwriting, an existing name is an outcome and not an error; the content read next
    // shows that the first file was left alone.
    EXPECT_EQ(put(destination, Destination::kRoot, "README.TXT", "second"), "kept");
    EXPECT_EQ(readAll(m_dir / "Readme.txt"), "first");

    // The first call makes the folder as "Docs"; the second must find that one and not fail
    // because it exists.
    const auto upper = destination.openFolder(Destination::kRoot, "Docs");
    const auto lower = destination.openFolder(Destination::kRoot, "docs");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(put(destination, upper.value(), "one", "1"), "written");
    EXPECT_EQ(put(destination, lower.value(), "two", "2"), "written");
    EXPECT_EQ(readAll(m_dir / "Docs" / "two"), "2") << "one folder for both spellings";

    // The same name with overwriting on replaces the content; it is read back in a third spelling.
    EXPECT_EQ(put(destination, Destination::kRoot, "README.TXT", "third", true), "written");
    EXPECT_EQ(readAll(m_dir / "readme.txt"), "third");
}

TEST_F(WindowsDestination, WhatStandsInTheWayIsNamed)
{
    Destination destination;
    ASSERT_TRUE(destination.open(utf8(m_dir)));
    // The temporary stream closes at the end of the statement, so no open handle disturbs what
    // follows.
    std::ofstream(m_dir / "file") << "x";
    fs::create_directory(m_dir / "folder");
    const auto blocked = destination.openFolder(Destination::kRoot, "file");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.reason(), "a file is in the way");
    EXPECT_EQ(put(destination, Destination::kRoot, "folder", "x"), "a folder is in the way");
    // Overwriting reaches files only: a folder is never replaced by a file, with the flag or
    // without.
    EXPECT_EQ(put(destination, Destination::kRoot, "folder", "x", true), "a folder is in the way");
    EXPECT_TRUE(fs::is_directory(m_dir / "folder"));

    Destination outside;
    // The second argument is the folder that the destination must lie in. A sibling of it is
    // refused, and the reason names both.
    const auto refused = outside.open(utf8(m_dir.parent_path() / "elsewhere"), utf8(m_dir));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.reason(), "the folder " + utf8(m_dir.parent_path() / "elsewhere") +
                                    " is not inside " + utf8(m_dir) + "; nothing was extracted");
    Destination missingBase;
    const auto noBase = missingBase.open(utf8(m_dir / "gone" / "x"), utf8(m_dir / "gone"));
    ASSERT_FALSE(noBase);
    // Only the start is compared, since the system's own error text follows the colon; rfind from
    // position 0 is a starts-with test.
    EXPECT_EQ(noBase.reason().rfind("cannot open the folder " + utf8(m_dir / "gone") + ": ", 0), 0u)
        << noBase.reason();
    EXPECT_FALSE(fs::exists(m_dir / "gone")) << "the trusted folder is never made";
    // The same folder spelt in another case is inside.
    Destination inside;
    // The whole path changes case, not just the last name, so the comparison with the base has to
    // ignore case at every level.
    std::string otherCase = utf8(m_dir / "New");
    for (char& c : otherCase)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(inside.open(otherCase, utf8(m_dir)));
    EXPECT_TRUE(fs::is_directory(m_dir / "new"));
}

// A junction or link planted in the destination (by an earlier archive, or another user) is
// never followed, whether a folder of the archive or the destination itself passes it.
TEST_F(WindowsDestination, AReparsePointInTheDestinationIsRefused)
{
    fs::create_directory(m_dir / "target");
    if (!makeDirectoryLink(m_dir / "link", m_dir / "target"))
        GTEST_SKIP() << "no junction or symbolic link can be made here (Wine makes none): "
                        "checked on a real Windows only";
    Destination destination;
    ASSERT_TRUE(destination.open(utf8(m_dir)));
    // First way in: a folder of an archive bears the link's name.
    const auto through = destination.openFolder(Destination::kRoot, "link");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.reason(), "a symbolic link is in the way");
    Destination beneath;
    // Second way in: the link lies in the middle of the destination's own path. The reason names
    // the link itself, not the "sub" asked for beneath it.
    const auto refused = beneath.open(utf8(m_dir / "link" / "sub"), utf8(m_dir));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.reason(),
              utf8(m_dir / "link") + " is a symbolic link; nothing was extracted");
    // Had the link been followed, "sub" would now stand in its target.
    EXPECT_TRUE(fs::is_empty(m_dir / "target"));
}

// Relative to the folder's handle, a path's length does not matter.
TEST_F(WindowsDestination, PathsPastTwoHundredSixtyCharacters)
{
    Destination destination;
    // Each name stays within the 255 characters that one component may have; only their sum passes
    // the limit.
    ASSERT_TRUE(destination.open(utf8(m_dir / std::string(120, 'd') / std::string(120, 'e'))));
    int folder = Destination::kRoot;
    std::wstring path =
        L"\\\\?\\" + (m_dir / std::string(120, 'd') / std::string(120, 'e')).wstring();
    // Each step opens the next folder from the one before, while path follows along in the long
    // form for the check by the system's own call. The names are 100 times a, b and c.
    for (int i = 0; i < 3; ++i) {
        const auto next = destination.openFolder(folder, std::string(100, char('a' + i)));
        ASSERT_TRUE(next) << next.reason();
        folder = next.value();
        path += L"\\" + std::wstring(100, wchar_t(L'a' + i));
    }
    EXPECT_EQ(put(destination, folder, "deep.txt", "deep"), "written");
    path += L"\\deep.txt";
    // The parts made here come to 554 characters: 242 for the two outer folders, 303 for the three
    // inner ones and 9 for the file. The prefix and the test's folder add the rest.
    EXPECT_GT(path.size(), 600u);
    EXPECT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // The number in folder stays in use after the release, so it must still lead to the same
    // place.
    destination.releaseFolder(folder);
    EXPECT_EQ(put(destination, folder, "again.txt", "again"), "written")
        << "a released folder is opened again beneath the destination";
    // Neither folder of this path exists, and the free space must be known all the same.
    EXPECT_TRUE(Destination::freeBytes(utf8(m_dir / "missing" / "deeper")).has_value());
}

// A link in an archive is made only where Windows lets the user make one; elsewhere it is
// refused with the reason, and no file stands in its place.
TEST_F(WindowsDestination, ALinkIsMadeOnlyWhereWindowsLetsTheUser)
{
    Destination destination;
    ASSERT_TRUE(destination.open(utf8(m_dir)));
    const auto docs = destination.openFolder(Destination::kRoot, "docs");
    ASSERT_TRUE(docs);
    EXPECT_EQ(put(destination, docs.value(), "a.txt", "alpha"), "written");
    // The folder's handle as the readers get it: opened beneath the destination's own.
    const HANDLE opened =
        ::CreateFileW(m_dir.wstring().c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    // The descriptor takes the handle over: closing it closes the handle too, so there is no
    // CloseHandle for it here.
    const corvanta::base::FileDescriptor destinationRoot(
        ::_open_osfhandle(reinterpret_cast<intptr_t>(opened), 0));
    const corvanta::base::FileDescriptor root(openFolderBeneath(destinationRoot.get(), ""));
    ASSERT_TRUE(root.valid());
    // Gives 0 or an errno value; the test accepts either and checks what each must leave behind.
    const int error = makeSymbolicLink(root.get(), "link.txt", "docs/a.txt");
    // These are the attributes of the link itself, not of the file it points to.
    const DWORD attributes = ::GetFileAttributesW((m_dir / "link.txt").wstring().c_str());
    if (error == 0) {
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        // Reading through the link shows that its relative target is found from the link's own
        // folder.
        EXPECT_EQ(readAll(m_dir / "link.txt"), "alpha");
        // A second link of the same name must be refused, not put in place of the first.
        EXPECT_EQ(makeSymbolicLink(root.get(), "link.txt", "docs/a.txt"), EEXIST);
        return;
    }
    EXPECT_TRUE(attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        << "nothing stands in its place";
    EXPECT_TRUE(error == EPERM || error == ENOTSUP) << error;
    // Both reasons are checked whichever error came up, and before the skip, which leaves the test
    // at once.
    EXPECT_EQ(linkFailure(EPERM), "symbolic link, not created: Windows lets only developer mode "
                                  "or an administrator make one");
    EXPECT_EQ(linkFailure(ENOTSUP), "symbolic link, not created: the system made none");
    GTEST_SKIP() << "no symbolic link may be made here (" << linkFailure(error)
                 << "): the link itself is checked on a Windows in developer mode only";
}

// What the name rule gives is a name Windows holds as it is.
TEST_F(WindowsDestination, SafeNamesAreHeldAsTheyAre)
{
    Destination destination;
    ASSERT_TRUE(destination.open(utf8(m_dir)));
    // Each name breaks another Windows rule: CON, nul and COM1 are devices even with an ending, a
    // colon names a stream within a file, dots at the end are dropped, and ? and * are wildcards.
    for (const char* name : {"CON", "nul.txt", "a:b", "dots...", "q?*", "COM1.log"}) {
        const std::string safe = holdableName(name);
        // The files all go into one folder without overwriting, so "written" each time also shows
        // that no two safe names fall together. The content is the raw name, which tells the files
        // apart when read back.
        EXPECT_EQ(put(destination, Destination::kRoot, safe, name), "written") << name;
        EXPECT_EQ(readAll(m_dir / fs::u8path(safe)), name) << safe;
    }
}
