// Runs the real Unzip program on fixture archives (tests/data/extractor, made by
// make_fixtures.py there), on archives made at test time by the usual tools
// (tests/extractor/make_archives.py) and on archives built here, and looks at what lands on disk.

#include "common/entryname.h"
#include "libarchive/smallfilewriters.h"
#include "scratch.h"
#include "zipwriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using corvanta::test::ZipWriter;

namespace {

using corvanta::test::readFile;
using corvanta::test::TempDir;
using corvanta::test::writeFile;

const std::string kFixtures = FIXTURE_DIR;
constexpr int64_t kFixtureTime = 1589710830; // 2020-05-17 10:20:30 UTC, the fixtures' DOS time

using corvanta::test::RunResult;

// Starts Unzip with an argument list, as the front end does; output goes to files in `logs`.
// A copy of a file where an unprivileged user can read and run it: the checkout may lie where
// only its owner can reach (/root, a private home).
std::string reachableCopy(const std::string& path)
{
    static TempDir shared;
    static const bool opened = chmod(shared.path.c_str(), 0755) == 0;
    EXPECT_TRUE(opened);
    const fs::path copy = shared.path / fs::path(path).filename();
    if (!fs::exists(copy)) {
        fs::copy_file(path, copy);
        fs::permissions(copy, fs::status(path).permissions() | fs::perms::owner_read |
                                  fs::perms::group_read | fs::perms::others_read);
    }
    return copy.string();
}

// `input`, when given, is its standard input.
pid_t startUnzip(const std::vector<std::string>& args, const fs::path& logs,
                 rlim_t fileSizeLimit = 0, bool unprivileged = false,
                 const std::optional<std::string>& input = std::nullopt)
{
    const std::string outPath = (logs / "out.txt").string();
    const std::string errPath = (logs / "err.txt").string();
    const std::string inPath = (logs / "in.txt").string();
    if (input)
        writeFile(inPath, *input);
    const std::string program = unprivileged ? reachableCopy(UNZIP_PATH) : UNZIP_PATH;
    const pid_t pid = fork();
    if (pid == 0) {
        if (input)
            dup2(open(inPath.c_str(), O_RDONLY), STDIN_FILENO);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        umask(022);
        setenv("TZ", "UTC", 1);
        if (unprivileged && getuid() == 0) {
            // Permissions bind only those without privilege: run as nobody.
            setgroups(0, nullptr);
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(126);
        }
        if (fileSizeLimit != 0) {
            // Writes past the limit fail with EFBIG, like a full disk, without filling one.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

RunResult finishUnzip(pid_t pid, const fs::path& logs)
{
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(logs / "out.txt");
    result.err = readFile(logs / "err.txt");
    return result;
}

// Waits for the process to end (leaving it to be reaped); false when it runs on past the time.
bool endsWithin(pid_t pid, std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

RunResult runUnzip(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0,
                   bool unprivileged = false)
{
    TempDir logs;
    return finishUnzip(startUnzip(args, logs.path, fileSizeLimit, unprivileged), logs.path);
}

// The archives made at test time by make_archives.py (7zz, zip, zipfile, xz, zstd), once per
// test process.
const fs::path& madeArchives()
{
    static TempDir made;
    static const bool ok = [] {
        const std::string command =
            "python3 '" + std::string(MAKE_ARCHIVES) + "' '" + made.path.string() + "'";
        return system(command.c_str()) == 0;
    }();
    EXPECT_TRUE(ok) << "make_archives.py failed";
    return made.path;
}

// Every path below root (relative, sorted), symlinks not followed.
std::vector<std::string> tree(const fs::path& root)
{
    std::vector<std::string> paths;
    if (!fs::exists(fs::symlink_status(root)))
        return paths;
    for (const auto& item : fs::recursive_directory_iterator(root))
        paths.push_back(fs::relative(item.path(), root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool hasTemporaryFiles(const fs::path& root)
{
    for (const std::string& p : tree(root)) {
        if (fs::path(p).filename().string().rfind(".cvw", 0) == 0)
            return true;
    }
    return false;
}

int64_t mtimeOf(const fs::path& path)
{
    struct stat st
    {
    };
    lstat(path.c_str(), &st);
    return st.st_mtime;
}

unsigned modeOf(const fs::path& path)
{
    struct stat st
    {
    };
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The names as a writer in that code page stores them (the test's own spelling is UTF-8), by
// the iconv tool.
std::vector<std::string> encoded(const char* codePage, const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (const std::string& name : names) {
        const std::string command =
            "printf '%s' '" + name + "' | iconv -f UTF-8 -t " + codePage + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        std::string bytes;
        char buffer[256];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            bytes.append(buffer, n);
        pclose(pipe);
        out.push_back(bytes);
    }
    return out;
}

const std::vector<std::string> kRussianNames{"Документы/Отчёт за март.txt", "Документы/Фото.jpg",
                                             "Письмо.doc"};
const std::vector<std::string> kJapaneseNames{"資料/会議の議事録.txt", "資料/写真.jpg",
                                              "新しいフォルダー/テスト.txt"};
const std::vector<std::string> kWesternNames{"Résumé.txt", "Größe/Übersicht.doc", "niño.jpg"};
// Two short names: too little for uchardet to say.
const std::vector<std::string> kChineseNames{"文件.txt", "报告.doc"};

// Sets an environment variable for the programs started while it lives.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

// Idle writers are woken once several files wait, not for each one; a file queued while all of
// them wait is still written without more coming after it.
TEST(SmallFileWriters, AFileQueuedWhileEveryWriterWaitsIsWritten)
{
    using corvanta::extractor::Entry;
    using corvanta::extractor::SmallFileWriters;
    std::atomic<int> written{0};
    SmallFileWriters writers([&](Entry&, const std::vector<uint8_t>&, bool) { ++written; });
    writers.start(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // every writer waits for work
    Entry entry;
    writers.queue(entry, std::vector<uint8_t>(100), false);
    auto flushed = std::async(std::launch::async, [&] { writers.waitUntilWritten(); });
    EXPECT_EQ(flushed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    writers.stop();
    EXPECT_EQ(written.load(), 1);
}

TEST(EntryName, CleansSeparatorsAndRefusesEscapes)
{
    struct Case
    {
        std::string name;
        std::string path;
        bool folder;
        std::string refusal;
        bool absolute = false; // a leading separator or drive was removed
    };
    const std::string leaves = "path leaves the destination";
    const std::vector<Case> cases{
        {"a/b/c.txt", "a/b/c.txt", false, ""},
        {"./a//b/./c.txt", "a/b/c.txt", false, ""},
        {"dir\\sub\\file.txt", "dir/sub/file.txt", false, ""},
        {"folder/", "folder", true, ""},
        {"folder\\", "folder", true, ""},
        {"..foo/bar..", "..foo/bar..", false, ""},
        {"../x", "", false, leaves},
        {"a/../b", "", false, leaves},
        {"a/..", "", false, leaves},
        {"..\\x", "", false, leaves},
        {"a\\..\\..\\x", "", false, leaves},
        // Absolute names land inside, as every other reader puts them.
        {"/etc/passwd", "etc/passwd", false, "", true},
        {"//two/leading", "two/leading", false, "", true},
        {"\\\\server\\share\\x", "server/share/x", false, "", true},
        {"C:/x.txt", "x.txt", false, "", true},
        {"C:\\dir\\", "dir", true, "", true},
        {"/", "", true, "", true},
        {"/../x", "", false, leaves},
        {"/a/../../x", "", false, leaves},
        {"C:..\\x", "", false, leaves},
        {"c:x.txt", "", false, leaves}, // relative to the drive's current folder: anywhere
        {"", "", false, "empty name"},
        {".", "", false, "empty name"},
    };
    for (const Case& c : cases) {
        const corvanta::extractor::CleanedName cleaned =
            corvanta::extractor::cleanEntryName(c.name);
        EXPECT_EQ(cleaned.path, c.path) << c.name;
        EXPECT_EQ(cleaned.refusal, c.refusal) << c.name;
        if (c.refusal.empty()) {
            EXPECT_EQ(cleaned.isFolder, c.folder) << c.name;
            EXPECT_EQ(cleaned.wasAbsolute, c.absolute) << c.name;
        }
    }
}

// Names as messages show them: one line, UTF-8, undecodable bytes as U+FFFD (one for each
// broken sequence, as the front end's QString::fromUtf8 shows them).
TEST(EntryName, PrintableNamesAreOneLineOfUtf8)
{
    const std::string replacement = "\xef\xbf\xbd";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a\nb\x7f", "a?b?"},
        {"bad\xff\xfe.txt", "bad" + replacement + replacement + ".txt"},
        {"caf\xe9.zip", "caf" + replacement + ".zip"},
        {"\xe2\x82", replacement},                // cut short: one sequence
        {"\xe2\x82x", replacement + "x"},         // ended by ASCII
        {"\xc0\xaf", replacement + replacement},  // overlong: neither byte begins one
        {"\xed\xa0\x80", repeat(replacement, 3)}, // a surrogate
        {"R\xc3\xa9sum\xc3\xa9 \xe5\x90\x8d", "Résumé 名"},
        {"?   \xff\xff\xff", "?   " + repeat(replacement, 3)},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(corvanta::extractor::printableName(name), shown) << name;
}

TEST(EntryName, DecodesUtf8OrCp437)
{
    struct Case
    {
        std::string raw;
        bool flag;
        std::string decoded; // empty: refused
    };
    const std::vector<Case> cases{
        {"plain.txt", false, "plain.txt"},
        {"R\xc3\xa9sum\xc3\xa9", false, "Résumé"},          // UTF-8 without the flag
        {"R\x82sum\x82", false, "Résumé"},                  // CP437
        {"\xc0\xaf", false, "└»"},                          // overlong '/': not UTF-8
        {"\xed\xa0\x80", false, "φáÇ"},                     // a surrogate: not UTF-8
        {"\xf4\x90\x80\x80", false, "⌠ÉÇÇ"},                // past U+10FFFF
        {"\xe2\x82", false, "Γé"},                          // cut short
        {"\xf0\x9f\x93\x81 x", true, "\xf0\x9f\x93\x81 x"}, // four bytes, flagged
        {"bad\xff", true, ""},
        {"\xc0\xaf", true, ""},
    };
    for (const Case& c : cases) {
        const auto decoded = corvanta::extractor::decodeEntryName(c.raw, c.flag, std::nullopt);
        EXPECT_EQ(decoded.ok(), !c.decoded.empty()) << c.raw;
        if (decoded.ok()) {
            EXPECT_EQ(decoded.value(), c.decoded) << c.raw;
        }
    }
    EXPECT_EQ(corvanta::extractor::decodeEntryName("R_sum_", false, std::string("Résumé")).value(),
              "Résumé");
}

// Names without the UTF-8 flag that are not UTF-8: the code page is chosen for all the names of
// an archive together, from uchardet's answer, the user's locale and CP437.
TEST(EntryName, CodePageOfNamesIsToldFromAllOfThem)
{
    using corvanta::extractor::chooseNameCodePage;
    struct Case
    {
        const char* label;
        std::vector<std::string> names; // as stored
        std::string forced;
        std::string locale;
        std::string codePage;
    };
    const std::vector<Case> cases{
        {"Russian DOS", encoded("CP866", kRussianNames), "", "C.UTF-8", "CP866"},
        {"Russian Windows", encoded("CP1251", kRussianNames), "", "C.UTF-8", "CP1251"},
        {"Russian Unix", encoded("KOI8-R", kRussianNames), "", "en_US.UTF-8", "KOI8-R"},
        {"Japanese", encoded("CP932", kJapaneseNames), "", "C.UTF-8", "CP932"},
        {"Japanese, Russian user", encoded("CP932", kJapaneseNames), "", "ru_RU.UTF-8", "CP932"},
        {"Western", encoded("CP437", kWesternNames), "", "C.UTF-8", "CP437"},
        // Latin letters: the locale's code page would make them Cyrillic.
        {"Western, Russian user", encoded("CP437", kWesternNames), "", "ru_RU.UTF-8", "CP437"},
        {"Chinese, not sure", encoded("CP936", kChineseNames), "", "C.UTF-8", "CP437"},
        {"Chinese, Chinese user", encoded("CP936", kChineseNames), "", "zh_CN.UTF-8", "CP936"},
        {"forced", encoded("CP866", kRussianNames), "KOI8-R", "C.UTF-8", "KOI8-R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::string_view> names(c.names.begin(), c.names.end());
        EXPECT_EQ(chooseNameCodePage(names, c.forced, c.locale), c.codePage);
    }
    // Read in the code page chosen; a name it cannot read, as CP437; UTF-8 as it is.
    using corvanta::extractor::decodeEntryName;
    EXPECT_EQ(
        decodeEntryName(encoded("CP932", kJapaneseNames)[1], false, std::nullopt, "CP932").value(),
        kJapaneseNames[1]);
    EXPECT_EQ(decodeEntryName("R\x82sum\x82\x2e", false, std::nullopt, "CP932").value(), "Résumé.");
    EXPECT_EQ(decodeEntryName("R\xc3\xa9sum\xc3\xa9", false, std::nullopt, "CP866").value(),
              "Résumé");
    EXPECT_TRUE(corvanta::extractor::isUsableCodePage("cp866"));
    EXPECT_FALSE(corvanta::extractor::isUsableCodePage("UTF-16"));
    EXPECT_FALSE(corvanta::extractor::isUsableCodePage("no-such-page"));
}

TEST(Unzip, ExtractsStructureContentNamesModesAndTimes)
{
    TempDir tmp;
    const fs::path dest = tmp.path / "new" / "deeper"; // created with its missing parent
    const RunResult r = runUnzip({kFixtures + "/basic.zip", "-d", dest.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Extracted 10 files"), std::string::npos) << r.out;

    const std::vector<std::string> expected{"bin",
                                            "bin/tool.sh",
                                            "café.txt",
                                            "data",
                                            "data/big.txt",
                                            "data/packed.bz2.txt",
                                            "data/stored.bin",
                                            "docs",
                                            "docs/empty.txt",
                                            "docs/readme.txt",
                                            "dos",
                                            "dos/style",
                                            "dos/style/path.txt",
                                            "emptydir",
                                            "utime.txt",
                                            "名前.txt"};
    EXPECT_EQ(tree(dest), expected);

    const std::string readme = repeat("The quick brown fox jumps over the lazy dog.\n", 40);
    EXPECT_EQ(readFile(dest / "docs/readme.txt"), readme);
    EXPECT_EQ(readFile(dest / "data/packed.bz2.txt"), repeat(readme, 3)); // libzip's bzip2 path
    std::string big;
    for (int i = 0; i < 6000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %06d of a compressible text\n", i);
        big += line;
    }
    EXPECT_EQ(readFile(dest / "data/big.txt"), big);
    std::string stored;
    for (int i = 0; i < 1024; ++i)
        stored += static_cast<char>(i % 256);
    EXPECT_EQ(readFile(dest / "data/stored.bin"), stored);
    EXPECT_EQ(readFile(dest / "docs/empty.txt"), "");
    EXPECT_EQ(readFile(dest / "café.txt"), "cp437 name\n");
    EXPECT_EQ(readFile(dest / "dos/style/path.txt"), "backslashes\n");

    EXPECT_EQ(modeOf(dest / "bin/tool.sh"), 0755u) << "setuid must be dropped";
    EXPECT_EQ(modeOf(dest / "docs/readme.txt"), 0644u);
    EXPECT_EQ(mtimeOf(dest / "docs/readme.txt"), kFixtureTime);
    EXPECT_EQ(mtimeOf(dest / "utime.txt"), kFixtureTime + 1) << "extended timestamp wins";
}

TEST(Unzip, RefusesWhatIsUnsafeOrBroken)
{
    struct Case
    {
        std::string archive;
        int code;
        std::vector<std::string> present;  // relative to the destination
        std::vector<std::string> errLines; // each must appear as a whole line
        std::string lastLine;              // the line the front end shows
    };
    const std::vector<Case> cases{
        {"unsafe-names.zip",
         1,
         {"abs-corvanta-test.txt", "drive.txt", "good", "good/ok.txt"},
         {"../evil.txt: path leaves the destination", "a/../../up.txt: path leaves the destination",
          "..\\back.txt: path leaves the destination"},
         "3 of 6 entries could not be extracted (first: ../evil.txt: path leaves the destination)"},
        // A FIFO's mode on a ZIP entry: its data, a regular file.
        {"links.zip",
         1,
         {"fifo", "plain.txt"},
         {"escape: symbolic link, not created"},
         "1 of 3 entries could not be extracted (first: escape: symbolic link, not created)"},
        {"bad-entries.zip",
         1,
         {"good.txt"},
         {"bad-crc.txt: bad CRC", "bad-crc.bz2.txt: bad CRC", "damaged.txt: damaged data",
          "declared-longer.txt: fewer bytes than declared",
          "declared-shorter.txt: more bytes than declared",
          "encrypted.txt: encrypted; no password given", "lzma.txt: damaged data"},
         "7 of 8 entries could not be extracted (first: bad-crc.txt: bad CRC)"},
        // Refused as a whole: the destination is not even created.
        {"truncated.zip", 2, {}, {}, "truncated.zip: not a ZIP archive, or incomplete"},
        {"overlap.zip", 2, {}, {}, "overlap.zip: entries overlap (a zip bomb), refused"},
        {"huge-declared.zip", 3, {}, {}, "huge-declared.zip: not enough free space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir tmp;
        const fs::path dest = tmp.path / "out";
        const RunResult r = runUnzip({kFixtures + "/" + c.archive, "-d", dest.string()});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(tree(dest), c.present);
        EXPECT_EQ(tree(tmp.path).size(), c.present.size() + (c.present.empty() ? 0 : 1))
            << "wrote outside";
        if (c.archive == "unsafe-names.zip") {
            EXPECT_NE(r.out.find("2 absolute names extracted inside the folder (first: "
                                 "/abs-corvanta-test.txt as abs-corvanta-test.txt in " +
                                 dest.string() + ")\n"),
                      std::string::npos)
                << r.out;
        }
        const std::string errLines = "\n" + r.err;
        for (const std::string& line : c.errLines)
            EXPECT_NE(errLines.find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                            << r.err;
        EXPECT_NE(r.lastErrLine().find(c.lastLine), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists("/abs-corvanta-test.txt"));
}

// --max-bytes bounds what is written below the free space: an archive that declares more
// writes nothing, one within the bound is extracted; the bound must be a number.
TEST(Unzip, MaxBytesBoundsWhatIsWritten)
{
    TempDir tmp;
    const fs::path dest = tmp.path / "out";
    RunResult r =
        runUnzip({kFixtures + "/basic.zip", "-d", dest.string(), "--max-bytes", "218287"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.lastErrLine(), kFixtures + "/basic.zip: not enough free space: the archive "
                                           "needs 218.3 KB, only 218.3 KB may be written");
    EXPECT_EQ(tree(dest), std::vector<std::string>{});
    r = runUnzip({kFixtures + "/basic.zip", "-d", dest.string(), "--max-bytes", "218288"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = runUnzip({kFixtures + "/basic.zip", "-d", dest.string(), "--max-bytes", "-1"});
    EXPECT_EQ(r.code, 4) << r.err;
}

TEST(Unzip, KeepsExistingFilesUnlessOverwriteIsGiven)
{
    TempDir tmp;
    const fs::path dest = tmp.path / "out";
    fs::create_directories(dest / "docs");
    writeFile(dest / "docs/readme.txt", "mine");

    writeFile(dest / "utime.txt", "mine too");

    // Kept, and the run fails with its own status and a reason naming the first one.
    RunResult r = runUnzip({kFixtures + "/basic.zip", "-d", dest.string()});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_EQ(r.lastErrLine(), "2 files already exist and were kept (first: docs/readme.txt)");
    EXPECT_EQ(readFile(dest / "docs/readme.txt"), "mine");
    EXPECT_EQ(readFile(dest / "utime.txt"), "mine too");
    EXPECT_NE(r.out.find("docs/readme.txt: already exists, kept\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dest / "data/stored.bin").size(), 1024u) << "the others are extracted";

    // Failed entries come first in the exit status; the kept files are still told.
    r = runUnzip({kFixtures + "/bad-entries.zip", "-d", dest.string()});
    EXPECT_EQ(r.code, 1);
    r = runUnzip({kFixtures + "/bad-entries.zip", "-d", dest.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\n1 file already exists and was kept (first: good.txt)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.lastErrLine().rfind("7 of 8 entries could not be extracted", 0), 0u) << r.err;

    r = runUnzip({kFixtures + "/basic.zip", "-d", dest.string(), "-o", "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dest / "docs/readme.txt").substr(0, 9), "The quick");
    EXPECT_EQ(mtimeOf(dest / "docs/readme.txt"), kFixtureTime);
    EXPECT_FALSE(hasTemporaryFiles(dest));
}

TEST(Unzip, NeverWritesThroughALinkAlreadyInTheDestination)
{
    TempDir tmp;
    const fs::path dest = tmp.path / "out";
    const fs::path outside = tmp.path / "outside";
    fs::create_directories(outside);
    writeFile(outside / "victim.txt", "precious");

    // The first archive tries to plant a link; it must not appear.
    RunResult r = runUnzip({kFixtures + "/links.zip", "-d", dest.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "escape")));

    // Planted anyway (by another tool, or by hand): the second archive writes "escape/payload.txt"
    // and "victim.txt", both of which would land outside if the links were followed.
    fs::create_directory_symlink(outside, dest / "escape");
    fs::create_symlink(outside / "victim.txt", dest / "victim.txt");
    for (const std::string overwrite : {"", "-o"}) {
        SCOPED_TRACE(overwrite);
        std::vector<std::string> args{kFixtures + "/through-link.zip", "-d", dest.string()};
        if (!overwrite.empty())
            args.push_back(overwrite);
        r = runUnzip(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("escape/payload.txt: a symbolic link is in the way"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("victim.txt: a symbolic link is in the way"), std::string::npos)
            << r.err;
        EXPECT_EQ(tree(outside), std::vector<std::string>{"victim.txt"});
        EXPECT_EQ(readFile(outside / "victim.txt"), "precious");
        EXPECT_TRUE(fs::is_symlink(dest / "victim.txt"));
        EXPECT_FALSE(hasTemporaryFiles(dest));
    }
}

TEST(Unzip, FailedWriteLeavesNoFileUnderItsName)
{
    TempDir tmp;
    const fs::path dest = tmp.path / "out";
    // 100 KB per file: data/big.txt (210 KB) cannot be written, the rest can.
    const RunResult r = runUnzip({kFixtures + "/basic.zip", "-d", dest.string()}, 100 * 1024);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lastErrLine(), "1 of 11 entries could not be extracted (first: data/big.txt: file "
                               "too large for the destination)");
    EXPECT_FALSE(fs::exists(dest / "data/big.txt"));
    EXPECT_TRUE(fs::exists(dest / "data/stored.bin"));
    EXPECT_FALSE(hasTemporaryFiles(dest));
}

// A tree of mixed files, zipped by Info-ZIP zip; Unzip must give exactly what unzip gives.
TEST(Unzip, MatchesInfoZipUnzipFileByFile)
{
    if (system("command -v zip >/dev/null && command -v unzip >/dev/null") != 0)
        GTEST_SKIP() << "zip/unzip not installed";
    TempDir tmp;
    const fs::path src = tmp.path / "src";
    std::mt19937 random(42);
    for (int i = 0; i < 300; ++i) {
        const fs::path dir = src / ("d" + std::to_string(i % 7)) / ("s" + std::to_string(i % 3));
        fs::create_directories(dir);
        const fs::path file = dir / ("f" + std::to_string(i) + (i % 2 ? ".txt" : ".bin"));
        std::string data;
        const size_t size = (i % 10 == 0) ? 0 : random() % (i % 5 == 0 ? 300000 : 5000);
        for (size_t k = 0; k < size; ++k)
            data += (i % 2) ? static_cast<char>('a' + random() % 4) : static_cast<char>(random());
        writeFile(file, data);
        chmod(file.c_str(), i % 11 == 0 ? 0755 : (i % 13 == 0 ? 0600 : 0644));
        const timespec times[2] = {{1500000000 + i * 7777, 0}, {1500000000 + i * 7777, 0}};
        utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    const fs::path archive = tmp.path / "mixed.zip";
    ASSERT_EQ(system(("cd '" + src.string() + "' && zip -qr '" + archive.string() + "' .").c_str()),
              0);
    ASSERT_EQ(
        system(("unzip -qo '" + archive.string() + "' -d '" + (tmp.path / "theirs").string() + "'")
                   .c_str()),
        0);

    const RunResult r = runUnzip({archive.string(), "-d", (tmp.path / "ours").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> theirs = tree(tmp.path / "theirs");
    ASSERT_EQ(tree(tmp.path / "ours"), theirs);
    for (const std::string& p : theirs) {
        const fs::path a = tmp.path / "ours" / p;
        const fs::path b = tmp.path / "theirs" / p;
        if (fs::is_directory(b))
            continue;
        EXPECT_EQ(readFile(a), readFile(b)) << p;
        EXPECT_EQ(modeOf(a), modeOf(b)) << p;
        EXPECT_EQ(mtimeOf(a), mtimeOf(b)) << p;
    }
}

// Large entries are inflated chunk by chunk as they are written: right content when sound, and
// no file at all, with the entry's own reason, when the data or its header lies.
TEST(Unzip, LargeEntryIsVerifiedBeforeItGetsItsName)
{
    TempDir tmp;
    std::string data;
    std::mt19937 random(7);
    while (data.size() < (12u << 20))
        data += "record " + std::to_string(random() % 100000) + " of a large entry\n";
    const fs::path archive = tmp.path / "large.zip";
    ASSERT_TRUE(ZipWriter().add("large.txt", data).writeTo(archive.string()));
    RunResult r = runUnzip({archive.string(), "-d", (tmp.path / "good").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(readFile(tmp.path / "good/large.txt") == data);

    const std::string sound = readFile(archive);
    const size_t central = sound.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    const auto field = [](std::string& bytes, size_t at) -> uint32_t {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    const auto setField = [](std::string& bytes, size_t at, uint32_t v) {
        std::memcpy(bytes.data() + at, &v, 4);
    };
    // A header field changed in the local header (at) and in the central directory (at + 2).
    const auto change = [&](std::string& bytes, size_t at, auto how) {
        setField(bytes, at, how(field(bytes, at)));
        setField(bytes, central + at + 2, how(field(bytes, central + at + 2)));
    };
    const size_t dataStart = 30 + uint8_t(sound[26]) + 256u * uint8_t(sound[27]) +
                             uint8_t(sound[28]) + 256u * uint8_t(sound[29]);
    struct Case
    {
        const char* name;
        std::function<void(std::string&)> spoil;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"crc", [&](std::string& b) { change(b, 14, [](uint32_t v) { return v ^ 1; }); },
         "bad CRC"},
        {"declared-longer",
         [&](std::string& b) { change(b, 22, [](uint32_t v) { return v + 1; }); },
         "fewer bytes than declared"},
        {"declared-shorter",
         [&](std::string& b) { change(b, 22, [](uint32_t v) { return v - 1; }); },
         "more bytes than declared"},
        {"cut-short", [&](std::string& b) { change(b, 18, [](uint32_t v) { return v / 2; }); },
         "fewer bytes than declared"},
        // The first block's type set to 3, which Deflate does not have.
        {"bad-block", [&](std::string& b) { b[dataStart] |= 0x06; }, "damaged data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = sound;
        c.spoil(bytes);
        writeFile(archive, bytes);
        const fs::path dest = tmp.path / c.name;
        r = runUnzip({archive.string(), "-d", dest.string()});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.lastErrLine(),
                  std::string("1 of 1 entries could not be extracted (first: large.txt: ") +
                      c.reason + ")");
        EXPECT_EQ(tree(dest), std::vector<std::string>{});
    }
}

// Killed halfway, a run leaves only complete files under final names.
TEST(Unzip, KilledRunLeavesNoPartialFile)
{
    TempDir tmp;
    const fs::path archive = tmp.path / "zeros.zip";
    constexpr int kFiles = 8;
    constexpr std::uint64_t kSize = 32 << 20;
    {
        ZipWriter zip;
        for (int i = 0; i < kFiles; ++i)
            zip.addRepeated("zero" + std::to_string(i), '\0', kSize);
        ASSERT_TRUE(zip.writeTo(archive.string()));
    }
    const fs::path dest = tmp.path / "out";
    const pid_t pid = startUnzip({archive.string(), "-d", dest.string()}, tmp.path);
    // Kill it as soon as the first file is in place under its final name, while the others are
    // being written (or when it has ended by itself). Any file will not do: the extractor's own
    // probe of the folder may show for a moment.
    const auto anyInPlace = [&] {
        for (int i = 0; i < kFiles; ++i) {
            if (fs::exists(dest / ("zero" + std::to_string(i))))
                return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !anyInPlace()) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Files being written are unnamed where the file system allows it, and vanish with the
    // process; elsewhere a temporary name may stay behind, but never a final one.
    const int probe = open(tmp.path.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe >= 0) {
        close(probe);
        EXPECT_FALSE(hasTemporaryFiles(dest));
    }
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = dest / ("zero" + std::to_string(i));
        if (fs::exists(file)) {
            EXPECT_EQ(fs::file_size(file), kSize) << file;
        }
    }
}

TEST(Unzip, UsageVersionListingAndBadArguments)
{
    RunResult r = runUnzip({"-h"});
    EXPECT_EQ(r.code, 0);
    for (const std::string option :
         {"-d DIR", "-o ", "-l ", "-q ", "-h,", "--progress", "--beneath BASE", "--args-stdin",
          "--version", "Exit status", "  2  ", "  4  ", "  5  "})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    r = runUnzip({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Unzip (Corvanta Archive Watch) ", 0), 0u) << r.out;

    // A wrong command line: the usage on standard error, the reason last, status 4.
    struct Case
    {
        std::vector<std::string> args;
        std::string lastLine;
    };
    const std::vector<Case> wrong{
        {{}, "no archive given; run Unzip -h for help"},
        {{kFixtures + "/basic.zip", "-x"}, "unknown option -x; run Unzip -h for help"},
        {{kFixtures + "/basic.zip", "-d"}, "-d needs a folder; run Unzip -h for help"},
        {{"a.zip", "b.zip"}, "more than one archive given (b.zip); run Unzip -h for help"},
    };
    for (const Case& c : wrong) {
        r = runUnzip(c.args);
        EXPECT_EQ(r.code, 4) << c.lastLine;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Usage: Unzip", 0), 0u) << r.err;
        EXPECT_EQ(r.lastErrLine(), c.lastLine);
    }

    r = runUnzip({"-l", kFixtures + "/basic.zip"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("   210000  2020-05-17 10:20   data/big.txt\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("11 files"), std::string::npos);

    TempDir tmp;
    r = runUnzip({(tmp.path / "missing.zip").string(), "-d", (tmp.path / "out").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.lastErrLine().find("archive not found"), std::string::npos);
}

// Only a regular file is an archive: a FIFO put in its place must not stall the run (the queue
// behind it would wait for ever), and a link in its place is not followed.
TEST(Unzip, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    TempDir tmp;
    const fs::path fifo = tmp.path / "pipe.zip";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = tmp.path / "link.zip";
    fs::create_symlink(kFixtures + "/basic.zip", link);
    fs::create_directory(tmp.path / "folder.zip");
    const std::vector<std::pair<std::string, std::string>> cases{
        {fifo.string(), "a named pipe"},
        {link.string(), "a symbolic link"},
        {(tmp.path / "folder.zip").string(), "a folder"},
        {"/dev/null", "a device"},
    };
    for (const auto& [archive, kind] : cases) {
        SCOPED_TRACE(archive);
        TempDir logs;
        const fs::path dest = logs.path / "out";
        const pid_t pid = startUnzip({archive, "-d", dest.string()}, logs.path);
        const bool ended = endsWithin(pid, std::chrono::seconds(20));
        if (!ended)
            kill(pid, SIGKILL);
        const RunResult r = finishUnzip(pid, logs.path);
        ASSERT_TRUE(ended) << "the extractor stalled";
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.lastErrLine(),
                  archive + ": " + archive + " is not a regular file (" + kind + ")");
        EXPECT_FALSE(fs::exists(dest));
    }
}

// --beneath: the destination is reached from the given folder without following a link at any
// step (others may write in a watched folder and plant one named like the archive); a link
// fails the run before anything is written. Without the option the path is taken as given.
TEST(Unzip, DestinationBeneathAFolderIsReachedWithoutLinks)
{
    TempDir tmp;
    const fs::path watched = tmp.path / "watched";
    const fs::path outside = tmp.path / "outside";
    fs::create_directories(watched / "real");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, watched / "report");
    fs::create_directory_symlink(outside, watched / "real" / "inner");
    const std::string w = watched.string();
    struct Case
    {
        std::string destination;
        std::string beneath;
        int code;
        std::string lastLine; // after "<archive>: "; empty: extracted
    };
    const std::vector<Case> cases{
        {w + "/report", w, 3, w + "/report is a symbolic link; nothing was extracted"},
        {w + "/real/inner/deeper", w + "/", 3,
         w + "/real/inner is a symbolic link; nothing was extracted"},
        {w + "/../outside", w, 3,
         "the folder " + w + "/../outside is not inside " + w + "; nothing was extracted"},
        {tmp.path.string() + "/elsewhere", w, 3,
         "the folder " + tmp.path.string() + "/elsewhere is not inside " + w +
             "; nothing was extracted"},
        {w + "/new/deeper", w, 0, ""},
        {w + "//real/./made", w, 0, ""},
        {w, w, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        const std::vector<std::string> before = tree(watched);
        const RunResult r =
            runUnzip({kFixtures + "/basic.zip", "-q", "-d", c.destination, "--beneath", c.beneath});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(tree(outside), std::vector<std::string>{});
        if (c.code != 0) {
            EXPECT_EQ(r.lastErrLine(), kFixtures + "/basic.zip: " + c.lastLine);
            EXPECT_EQ(tree(watched), before);
        } else {
            EXPECT_EQ(readFile(fs::path(c.destination) / "data/stored.bin").size(), 1024u);
        }
    }
    // Called by hand without the option, the path is the caller's to choose.
    const RunResult r = runUnzip({kFixtures + "/basic.zip", "-q", "-d", w + "/report"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(outside / "data/stored.bin"));
}

// --args-stdin: the arguments as raw bytes, NUL-ended, as the front end passes them; a name that
// is not valid UTF-8 (any bytes but '/' and NUL are allowed) is extracted like any other.
TEST(Unzip, TakesArgumentsAsBytesFromStandardInput)
{
    TempDir tmp;
    const fs::path watched = tmp.path / "w\xe9tched";
    fs::create_directories(watched);
    const fs::path archive = watched / "caf\xe9 \xff\n.zip";
    fs::copy_file(kFixtures + "/basic.zip", archive);
    const fs::path dest = watched / "caf\xe9 \xff\n";
    const std::string input = archive.string() + '\0' + "-d" + '\0' + dest.string() + '\0' +
                              "--beneath" + '\0' + watched.string() + '\0';
    TempDir logs;
    RunResult r = finishUnzip(
        startUnzip({"--args-stdin", "--progress"}, logs.path, 0, false, input), logs.path);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(dest / "data/stored.bin").size(), 1024u);
    EXPECT_NE(r.out.find("PROGRESS "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" to " + dest.string() + "\n"), std::string::npos) << r.out;

    // The same name on the command line.
    r = runUnzip({archive.string(), "-q", "-d", (watched / "again\xfe").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(watched / "again\xfe" / "data/stored.bin").size(), 1024u);

    // An argument cut short (the writer died mid-way) is not taken for a whole one.
    struct Case
    {
        std::string input;
        std::string lastLine;
    };
    const std::vector<Case> wrong{
        {archive.string() + '\0' + "-d" + '\0' + tmp.path.string() + "/pa",
         "--args-stdin: the last argument is not ended by a NUL byte; run Unzip -h for help"},
        {"", "no archive given; run Unzip -h for help"},
        {std::string("--args-stdin") + '\0', "--args-stdin given twice; run Unzip -h for help"},
    };
    for (const Case& c : wrong) {
        TempDir wrongLogs;
        r = finishUnzip(startUnzip({"--args-stdin"}, wrongLogs.path, 0, false, c.input),
                        wrongLogs.path);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.lastErrLine(), c.lastLine);
    }
    EXPECT_FALSE(fs::exists(tmp.path / "pa"));
}

TEST(Unzip, NamesAsTheirWritersMeantThem)
{
    const fs::path& made = madeArchives();
    struct Case
    {
        std::string archive;
        std::string name; // what must appear, and nothing else
    };
    std::vector<Case> cases{
        {"names-zipfile-cp437.zip", "Résumé.txt"},        // CP437 bytes, no flag
        {"names-zipfile-utf8.zip", "名前/ファイル.txt"},  // UTF-8 with the flag
        {"names-utf8-unflagged.zip", "naïve/Résumé.txt"}, // UTF-8 without it (macOS)
        {"names-cp437.zip", "café/ÄÖ.txt"},               // not UTF-8: CP437
        {"names-unicode-path.zip", "Résumé.txt"},         // Info-ZIP Unicode Path
        {"names-unicode-path-central.zip", "Résumé.txt"}, // ... in the central directory alone
        {"names-unicode-path-stale.zip", "R_sum_.txt"},   // its checksum does not match
    };
    if (fs::exists(made / "names-infozip.zip"))
        cases.push_back({"names-infozip.zip", "Résumé.txt"}); // zip on Linux: UTF-8, no flag
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir tmp;
        const RunResult r = runUnzip({(made / c.archive).string(), "-d", tmp.path.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::string> files;
        for (const std::string& p : tree(tmp.path)) {
            if (!fs::is_directory(tmp.path / p))
                files.push_back(p);
        }
        EXPECT_EQ(files, std::vector<std::string>{c.name});
        EXPECT_EQ(readFile(tmp.path / c.name), "resume\n");
        const RunResult listed = runUnzip({"-l", (made / c.archive).string()});
        EXPECT_NE(listed.out.find("   " + c.name + "\n"), std::string::npos) << listed.out;
    }
}

// ZIPs as DOS and Windows writers make them, built here: names in the writer's code page without
// the UTF-8 flag, folders marked by the MS-DOS attribute alone; and what zip writes from a pipe.
// Each name is written, listed and told as it was meant.
TEST(Unzip, ZipEntriesAsTheirDosAndWindowsWritersMeantThem)
{
    constexpr std::uint8_t kDos = 0;
    constexpr std::uint8_t kUnix = 3;
    constexpr std::uint8_t kNtfs = 10;
    constexpr std::uint32_t kFolderAttribute = 0x10;
    const auto named = [](const std::vector<std::string>& names, const char* codePage) {
        ZipWriter zip;
        for (const std::string& name : encoded(codePage, names))
            zip.add(name, "x\n");
        return zip;
    };
    const auto pathsOf = [](const std::vector<std::string>& names) {
        std::set<std::string> paths;
        for (const std::string& name : names) {
            for (size_t cut = name.find('/'); cut != std::string::npos;
                 cut = name.find('/', cut + 1))
                paths.insert(name.substr(0, cut));
            paths.insert(name);
        }
        return std::vector<std::string>(paths.begin(), paths.end());
    };
    struct Case
    {
        const char* label;
        ZipWriter zip;
        std::vector<std::string> arguments; // after the archive
        std::string locale;                 // LC_ALL
        std::vector<std::string> present;
        std::string errLine; // empty: none expected, status 0
    };
    ZipWriter russian = named(kRussianNames, "CP866");
    russian.add(encoded("CP866", {kRussianNames[1]})[0], "again\n"); // told by its own name
    std::vector<Case> cases{
        {"CP866",
         russian,
         {},
         "C.UTF-8",
         pathsOf(kRussianNames),
         "Документы/Фото.jpg: duplicate name in the archive"},
        {"CP932", named(kJapaneseNames, "CP932"), {}, "C.UTF-8", pathsOf(kJapaneseNames), ""},
        {"CP437", named(kWesternNames, "CP437"), {}, "ru_RU.UTF-8", pathsOf(kWesternNames), ""},
        {"CP936 by the locale",
         named(kChineseNames, "CP936"),
         {},
         "zh_CN.UTF-8",
         pathsOf(kChineseNames),
         ""},
        {"CP936 forced",
         named(kChineseNames, "CP936"),
         {"--name-encoding", "CP936"},
         "C.UTF-8",
         pathsOf(kChineseNames),
         ""},
        {"KOI8-R forced over what uchardet tells",
         named(kRussianNames, "KOI8-R"),
         {"--name-encoding", "koi8-r"},
         "C.UTF-8",
         pathsOf(kRussianNames),
         ""},
        {"folders by the attribute",
         ZipWriter()
             .add("Folder", "")
             .madeWith(kDos, kFolderAttribute)
             .add("Folder/inner.txt", "inner\n")
             .add("NTFS", "", ZipWriter::Method::Stored)
             .madeWith(kNtfs, kFolderAttribute | 0x01)
             .add("NTFS/deeper/x.txt", "x\n")
             // Data, or a Unix mode that says otherwise: a file.
             .add("Data", "not a folder\n")
             .madeWith(kDos, kFolderAttribute)
             .add("unix", "")
             .madeWith(kUnix, 0100644u << 16 | kFolderAttribute),
         {},
         "C.UTF-8",
         {"Data", "Folder", "Folder/inner.txt", "NTFS", "NTFS/deeper", "NTFS/deeper/x.txt", "unix"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path archive = tmp.path / "names.zip";
        ASSERT_TRUE(c.zip.writeTo(archive.string()));
        const ScopedVariable locale("LC_ALL", c.locale);
        std::vector<std::string> arguments{archive.string(), "-d", (tmp.path / "out").string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult r = runUnzip(arguments);
        EXPECT_EQ(r.code, c.errLine.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(tree(tmp.path / "out"), c.present);
        if (!c.errLine.empty()) {
            EXPECT_NE(("\n" + r.err).find("\n" + c.errLine + "\n"), std::string::npos) << r.err;
        }
        std::vector<std::string> listArguments{"-l", archive.string()};
        listArguments.insert(listArguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult listed = runUnzip(listArguments);
        EXPECT_NE(listed.out.find("   " + c.present.back() + "\n"), std::string::npos)
            << listed.out;
    }
    EXPECT_EQ(runUnzip({"-l", "x.zip", "--name-encoding", "UTF-16"}).lastErrLine(),
              "--name-encoding: unknown code page UTF-16; run Unzip -h for help");

    // zip reading standard input records the FIFO it read from; the entry holds its data.
    TempDir tmp;
    const fs::path archive = tmp.path / "piped.zip";
    ASSERT_EQ(
        system(("printf 'from a pipe\\n' | zip -q - - | cat > '" + archive.string() + "'").c_str()),
        0);
    const RunResult r = runUnzip({archive.string(), "-d", (tmp.path / "out").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(tmp.path / "out" / "-"), "from a pipe\n");
}

TEST(Unzip, ExtractsEveryMethodByteForByte)
{
    const fs::path& made = madeArchives();
    const std::vector<std::string> common{"data/noise.bin", "data/records.bin", "docs/readme.txt",
                                          "empty.txt"};
    struct Case
    {
        std::string archive;
        std::string sources; // folder of the originals in the made archives
        std::vector<std::string> files;
    };
    const std::vector<Case> cases{
        {"7zz-deflate64.zip", "src", common},
        {"7zz-lzma.zip", "src", common},
        {"7zz-xz.zip", "src", common},
        {"7zz-bzip2.zip", "src", common},
        {"7zz-ppmd.zip", "src", common},
        {"zipfile-lzma.zip", "src", common},
        {"tools-xz-zstd.zip", "src", common},
        // Zstandard of a whole number of MiB; XZ of two concatenated streams; XZ of 1 MiB.
        {"tools-edge.zip",
         "edge",
         {"mib.zst.bin", "two-mib.zst.bin", "concatenated.xz.txt", "mib.xz.bin", "blocks.xz.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir tmp;
        const RunResult r = runUnzip({(made / c.archive).string(), "-d", tmp.path.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        for (const std::string& name : c.files) {
            ASSERT_TRUE(fs::exists(tmp.path / name)) << name;
            EXPECT_TRUE(readFile(tmp.path / name) == readFile(made / c.sources / name)) << name;
        }
        EXPECT_FALSE(hasTemporaryFiles(tmp.path));
    }
}

// Files below root (relative, sorted) with their contents; folders with nothing.
std::map<std::string, std::optional<std::string>> contentsBelow(const fs::path& root)
{
    std::map<std::string, std::optional<std::string>> contents;
    for (const std::string& p : tree(root))
        contents[p] = fs::is_directory(root / p) ? std::nullopt : std::optional(readFile(root / p));
    return contents;
}

// The same small tree written by every ZIP writer Debian packages, in each shape it writes
// (make_writer_corpus.py): each is extracted byte for byte, and as unzip extracts it wherever
// unzip reads the method.
TEST(Unzip, ExtractsWhatEveryZipWriterWrites)
{
    static TempDir made;
    ASSERT_EQ(
        system(("python3 '" + std::string(MAKE_WRITER_CORPUS) + "' '" + made.path.string() + "'")
                   .c_str()),
        0);
    struct Row
    {
        std::string archive;
        std::string tool; // the row is skipped without it
        bool encrypted;
        bool keepsEmptyFolders;
    };
    std::vector<Row> rows{
        {"zip", "zip", false, true},
        {"zip-store", "zip", false, true},
        {"zip-bzip2", "zip", false, true},
        {"zip-pipe", "zip", false, true},
        {"bsdtar-deflate", "bsdtar", false, true},
        {"bsdtar-store", "bsdtar", false, true},
        {"bsdtar-pipe-deflate", "bsdtar", false, true},
        {"bsdtar-pipe-store", "bsdtar", false, true},
        {"cmake", "cmake", false, true},
        {"zipfile-store", "python3", false, true},
        {"zipfile-deflate", "python3", false, true},
        {"zipfile-bzip2", "python3", false, true},
        {"zipfile-lzma", "python3", false, true},
        {"zipfile-pipe-zip64", "python3", false, false},
        {"git", "git", false, false},
        {"perl", "perl", false, true},
        {"perl-pipe", "perl", false, true},
        {"minizip", "minizip", false, false},
        {"minizip-store", "minizip", false, false},
        {"fastjar", "fastjar", false, true},
        {"advzip", "advzip", false, true},
        {"7zz-aes256-zstd", "zstd", true, true},
    };
    for (const std::string method : {"deflate", "deflate64", "bzip2", "lzma", "ppmd", "copy", "xz"})
        rows.push_back({"7zz-" + method, "7zz", false, true});
    for (const std::string method : {"copy", "deflate", "lzma", "xz", "ppmd", "bzip2", "deflate64"})
        rows.push_back({"7zz-aes256-" + method, "7zz", true, true});
    rows.push_back({"7zz-aes128-copy", "7zz", true, true});
    rows.push_back({"7zz-zipcrypto-lzma", "7zz", true, true});
    rows.push_back({"7zz-zipcrypto-ppmd", "7zz", true, true});

    const std::string password = "s3cret";
    auto expected = contentsBelow(made.path / "tree");
    auto withoutFolders = expected;
    withoutFolders.erase("empty folder");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        const fs::path archive = made.path / (row.archive + ".zip");
        if (!fs::exists(archive)) {
            EXPECT_NE(system(("command -v " + row.tool + " >/dev/null").c_str()), 0)
                << "not made although " << row.tool << " is there";
            std::cout << "skipped " << row.archive << ": " << row.tool << " not installed\n";
            continue;
        }
        TempDir out;
        const fs::path ours = out.path / "ours";
        TempDir logs;
        const std::string input = archive.string() + '\0' + "-d" + '\0' + ours.string() + '\0' +
                                  '\0' + (row.encrypted ? password + '\0' : std::string());
        const RunResult r = finishUnzip(
            startUnzip({"--args-stdin", "--passwords-stdin", "-q"}, logs.path, 0, false, input),
            logs.path);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto extracted = contentsBelow(ours);
        EXPECT_TRUE(extracted == (row.keepsEmptyFolders ? expected : withoutFolders));
        for (const auto& [name, content] : expected) {
            if (content) {
                EXPECT_TRUE(extracted.count(name) && extracted.at(name) == content) << name;
            }
        }
        // unzip as the reference, where it reads the method (not LZMA, PPMd, XZ or AES): the same
        // files and folders. (Not by name: UTF-8 names without the flag, as minizip and fastjar
        // write them, are CP437 to unzip.)
        const fs::path theirs = out.path / "theirs";
        if (system(("LC_ALL=C.UTF-8 unzip -qq -P " + password + " '" + archive.string() + "' -d '" +
                    theirs.string() + "' 2>/dev/null")
                       .c_str()) == 0) {
            const auto byContent = [](const fs::path& root) {
                std::multiset<std::optional<std::string>> found;
                for (const auto& [name, content] : contentsBelow(root))
                    found.insert(content);
                return found;
            };
            EXPECT_TRUE(byContent(ours) == byContent(theirs));
        }
    }
}

// Data descriptors as streaming writers leave them: the CRC and sizes after the data, with the
// descriptor's signature or without, or 8 bytes wide; the central directory is what counts.
TEST(Unzip, ReadsEntriesWhoseSizesFollowTheirData)
{
    using Descriptor = ZipWriter::Shape::Descriptor;
    const std::string deflated = repeat("deflated line\n", 5000);
    for (const Descriptor descriptor :
         {Descriptor::Signed, Descriptor::Unsigned, Descriptor::Zip64}) {
        SCOPED_TRACE(static_cast<int>(descriptor));
        ZipWriter::Shape shape;
        shape.descriptor = descriptor;
        TempDir tmp;
        ASSERT_TRUE(ZipWriter(shape)
                        .add("stored.txt", "stored\n", ZipWriter::Method::Stored)
                        .add("dir/deflated.txt", deflated)
                        .add("empty.txt", "")
                        .writeTo((tmp.path / "streamed.zip").string()));
        const RunResult r =
            runUnzip({(tmp.path / "streamed.zip").string(), "-d", (tmp.path / "out").string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(tmp.path / "out/stored.txt"), "stored\n");
        EXPECT_TRUE(readFile(tmp.path / "out/dir/deflated.txt") == deflated);
        EXPECT_EQ(readFile(tmp.path / "out/empty.txt"), "");
    }
}

// The program's own samples ("Load Sample" in the window) extract, each byte for byte.
TEST(Unzip, ExtractsEachShippedSample)
{
    size_t samples = 0;
    for (const auto& folder : fs::directory_iterator(SAMPLE_SOURCES)) {
        if (!folder.is_directory())
            continue;
        const std::string name = folder.path().filename().string();
        SCOPED_TRACE(name);
        ++samples;
        TempDir out;
        const RunResult r =
            runUnzip({std::string(SAMPLE_ARCHIVES) + "/" + name + ".zip", "-d", out.path.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(contentsBelow(out.path) == contentsBelow(folder.path()));
    }
    EXPECT_GE(samples, 3u);
}

// Entries that a reader going by the local headers would see otherwise, or whose encryption is
// not ours to read, fail alone with their reason; their neighbours are extracted.
TEST(Unzip, ForgedOrUnreadableEntriesFailAlone)
{
    const std::string sound = ZipWriter()
                                  .add("good.txt", "good\n")
                                  .add("named.txt", "payload\n")
                                  .add("strong.txt", "secret\n", ZipWriter::Method::Stored)
                                  .bytes();
    // Local headers come first: a name's first copy follows its local header.
    const auto localHeaderOf = [&](const std::string& name) { return sound.find(name) - 30; };
    std::string bytes = sound;
    // The local header names another file than the central record.
    bytes[localHeaderOf("named.txt") + 30] = 'N';
    // Flag bits 0 and 6 (encrypted, PKWARE strong encryption) in both headers.
    const size_t strongLocal = localHeaderOf("strong.txt");
    const size_t strongCentral = bytes.rfind("strong.txt") - 46;
    bytes[strongLocal + 6] |= 0x41;
    bytes[strongCentral + 8] |= 0x41;
    TempDir tmp;
    writeFile(tmp.path / "forged.zip", bytes);
    const fs::path dest = tmp.path / "out";
    TempDir logs;
    const std::string input = (tmp.path / "forged.zip").string() + '\0' + "-d" + '\0' +
                              dest.string() + '\0' + '\0' + "s3cret" + '\0';
    const RunResult r = finishUnzip(
        startUnzip({"--args-stdin", "--passwords-stdin"}, logs.path, 0, false, input), logs.path);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(("\n" + r.err).find("\nnamed.txt: its local header gives another name, refused\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(("\n" + r.err)
                  .find("\nstrong.txt: uses PKWARE strong encryption, which is not supported\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tree(dest), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(readFile(dest / "good.txt"), "good\n");
}

// Each odd entry fails with its own reason; every other entry is extracted.
TEST(Unzip, OddEntriesFailAlone)
{
    const fs::path& made = madeArchives();
    const std::string readme = readFile(made / "src/docs/readme.txt");
    struct Case
    {
        std::string archive;
        std::map<std::string, std::string> extracted; // name: content ("*": as in src)
        std::vector<std::string> errLines;
        std::string lastLine;
    };
    const std::vector<Case> cases{
        {"odd-entries.zip",
         {{"good.txt", "good\n"}, {"GOOD.TXT", "other case\n"}},
         {"good.txt: duplicate name in the archive",
          "bad\xef\xbf\xbd\xef\xbf\xbdname.txt: name is not valid UTF-8",
          "damaged.xz.txt: damaged data", "damaged-blocks.xz.bin: damaged data",
          "hugedict.xz.bin: needs 1025 MB of memory to decode",
          "short.zst.txt: fewer bytes than declared", "longer.zst.txt: more bytes than declared",
          "shrunk.txt: unsupported compression method Shrink"},
         "8 of 10 entries could not be extracted (first: good.txt: duplicate name in the archive)"},
        {"zipfile-duplicates.zip",
         {{"dir/a.txt", "first\n"}, {"b.txt", "b\n"}},
         {"dir/a.txt: duplicate name in the archive", "dir\\a.txt: duplicate name in the archive"},
         "2 of 4 entries could not be extracted (first: dir/a.txt: duplicate name in the archive)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir tmp;
        const RunResult r = runUnzip({(made / c.archive).string(), "-d", tmp.path.string()});
        EXPECT_EQ(r.code, 1) << r.err;
        size_t files = 0;
        for (const std::string& p : tree(tmp.path))
            files += fs::is_directory(tmp.path / p) ? 0 : 1;
        EXPECT_EQ(files, c.extracted.size());
        for (const auto& [name, content] : c.extracted) {
            const std::string expected = content == "*" ? readFile(made / "src" / name) : content;
            EXPECT_TRUE(readFile(tmp.path / name) == expected) << name;
        }
        for (const std::string& line : c.errLines)
            EXPECT_NE(("\n" + r.err).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                                  << r.err;
        EXPECT_EQ(r.lastErrLine(), c.lastLine);
        EXPECT_FALSE(hasTemporaryFiles(tmp.path));
    }
    // Encrypted files alone, no password: refused whole rather than entry by entry.
    TempDir tmp;
    const fs::path encrypted = made / "7zz-encrypted.zip";
    const RunResult r = runUnzip({encrypted.string(), "-d", (tmp.path / "out").string()});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.lastErrLine(), encrypted.string() + ": encrypted; no password given");
    EXPECT_FALSE(fs::exists(tmp.path / "out"));
}

// A destination that cannot be used gets one reason naming it, and nothing is written.
TEST(Unzip, UnusableDestinationIsNamedWithTheSystemsWords)
{
    TempDir tmp;
    chmod(tmp.path.c_str(), 0755); // reachable for the unprivileged runs
    writeFile(tmp.path / "file", "x");
    fs::create_directory(tmp.path / "locked");
    chmod((tmp.path / "locked").c_str(), 0555);
    const std::string base = tmp.path.string();
    const std::string archive = reachableCopy(kFixtures + "/basic.zip");
    struct Case
    {
        std::string destination;
        bool unprivileged;
        std::string lastLine;
    };
    const std::vector<Case> cases{
        {"", false, "cannot create the folder \"\": No such file or directory"},
        {base + "/file", false, "cannot open the folder " + base + "/file: Not a directory"},
        {base + "/file/sub", false,
         "cannot create the folder " + base + "/file/sub: Not a directory"},
        {base + "/locked/x", true,
         "cannot create the folder " + base + "/locked/x: Permission denied"},
        {base + "/locked/x/y", true,
         "cannot create the folder " + base + "/locked/x: Permission denied"},
        {base + "/locked", true,
         "cannot write to the folder " + base + "/locked: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        const RunResult r = runUnzip({archive, "-d", c.destination}, 0, c.unprivileged);
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_EQ(r.lastErrLine(), archive + ": " + c.lastLine);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(tree(tmp.path), (std::vector<std::string>{"file", "locked"}));
    }
}

// Temporaries that a killed run left (on file systems without unnamed files, or while replacing
// with -o) are removed by the next run that writes to their folder. They are known by the mark
// the extractor sets on them, not by their name: a user's file named like one stays.
TEST(Unzip, RemovesOnlyTheTemporariesThatKilledRunsLeft)
{
    TempDir tmp;
    const fs::path dest = tmp.path / "out";
    fs::create_directories(dest / "docs");
    fs::create_directories(dest / "elsewhere");
    // A process that has ended, and a live one that is not an extractor.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string dead = std::to_string(ended);
    const std::string notOurs = std::to_string(getpid());
    // The mark as the extractor sets it: the file's own inode number.
    const auto leaveMarked = [](const fs::path& path, bool rightInode) {
        writeFile(path, std::string(1000, 'p'));
        struct stat st
        {
        };
        stat(path.c_str(), &st);
        const std::string value = std::to_string(st.st_ino + (rightInode ? 0 : 1));
        return setxattr(path.c_str(), "user.corvanta-archive-watch.temporary", value.data(),
                        value.size(), 0) == 0;
    };
    const std::vector<std::string> leftovers{
        ".cvw" + dead + "-0.tmp", "docs/.cvw" + dead + "-17.tmp", "docs/.cvw" + notOurs + "-3.tmp"};
    bool marks = true;
    for (const std::string& name : leftovers)
        marks = leaveMarked(dest / name, true) && marks;
    // A mark copied with a file (another inode) is no mark.
    leaveMarked(dest / "docs" / (".cvw" + dead + "-5.tmp"), false);
    leaveMarked(dest / "elsewhere" / (".cvw" + dead + "-1.tmp"), true);
    const std::vector<std::string> kept{"elsewhere/.cvw" + dead + "-1.tmp", // not written to
                                        ".cvw" + dead + "-2.tmp",           // shaped so, unmarked
                                        "docs/.cvw" + dead + "-5.tmp",
                                        "docs/.cvwnotes.tmp",
                                        "docs/.cvw12-x.tmp",
                                        "docs/mine.txt"};
    std::map<std::string, std::string> contents;
    for (const std::string& name : kept) {
        if (!fs::exists(dest / name))
            writeFile(dest / name, "keep");
        contents[name] = readFile(dest / name);
    }

    const RunResult r = runUnzip({kFixtures + "/basic.zip", "-d", dest.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const auto& [name, content] : contents)
        EXPECT_EQ(readFile(dest / name), content) << name;
    if (marks) {
        for (const std::string& name : leftovers)
            EXPECT_FALSE(fs::exists(dest / name)) << name;
    }
    EXPECT_TRUE(fs::exists(dest / "docs/readme.txt"));

    // Replacing goes through a marked temporary name; the finished file keeps no mark.
    const RunResult again = runUnzip({kFixtures + "/basic.zip", "-d", dest.string(), "-o"});
    EXPECT_EQ(again.code, 0) << again.err;
    char names[256];
    EXPECT_EQ(listxattr((dest / "docs/readme.txt").c_str(), names, sizeof names), 0);
}

// --progress: "PROGRESS done total" lines, rising, the last one at 100 %.
TEST(Unzip, ReportsProgressForAFrontEnd)
{
    const fs::path& made = madeArchives();
    // Large enough to take a while: lines in between as well.
    TempDir work;
    const fs::path zeros = work.path / "zeros.zip";
    {
        ZipWriter zip;
        for (int i = 0; i < 12; ++i)
            zip.addRepeated("zero" + std::to_string(i), '\0', 16 << 20);
        ASSERT_TRUE(zip.writeTo(zeros.string()));
    }
    for (const fs::path& archive : {made / "7zz-xz.zip", made / "odd-entries.zip", zeros}) {
        SCOPED_TRACE(archive);
        TempDir tmp;
        const RunResult r =
            runUnzip({archive.string(), "-d", tmp.path.string(), "-q", "--progress"});
        std::istringstream lines(r.out);
        std::string line;
        std::vector<std::pair<uint64_t, uint64_t>> steps;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string word;
            uint64_t done = 0, total = 0;
            std::string rest;
            ASSERT_TRUE(fields >> word >> done >> total && word == "PROGRESS" && !(fields >> rest))
                << line;
            steps.emplace_back(done, total);
        }
        ASSERT_GE(steps.size(), 2u) << r.out;
        EXPECT_EQ(steps.front().first, 0u);
        EXPECT_GT(steps.front().second, 0u);
        for (size_t i = 1; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].second, steps.front().second);
            EXPECT_GE(steps[i].first, steps[i - 1].first);
        }
        EXPECT_EQ(steps.back().first, steps.back().second);
    }
}
