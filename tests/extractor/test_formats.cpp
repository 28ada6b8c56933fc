// Runs the real Unzip program on 7z, RAR and tar archives: good ones made at test time by 7zz,
// tar and bsdtar (make_format_archives.py), hostile ones written by tarfile, and the real RAR
// files in the shared fixtures; then looks at what lands on disk.

#include "scratch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using corvanta::test::readFile;
using corvanta::test::TempDir;
using corvanta::test::writeFile;

const fs::path kRarFixtures = CORVANTA_RAR_FIXTURES;

struct RunResult
{
    int code = -1;
    std::string out;
    std::string err;
};

// usage, when given, gets the run's resource use (its peak resident memory).
RunResult runUnzip(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& environment = {},
                   rusage* usage = nullptr)
{
    TempDir logs;
    const std::string outPath = (logs.path / "out").string();
    const std::string errPath = (logs.path / "err").string();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        umask(022);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(UNZIP_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(UNZIP_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage used{};
    wait4(pid, &status, 0, &used);
    if (usage != nullptr)
        *usage = used;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
}

// The archives of make_format_archives.py: made once for the whole run by the CTest fixture
// FormatArchives (in MADE_ARCHIVES), or here when the program runs alone.
const fs::path& made()
{
    static const fs::path shared = MADE_ARCHIVES;
    static TempDir own;
    static const fs::path dir = fs::exists(shared / "done") ? shared : own.path;
    static const bool ok = [] {
        if (dir == shared)
            return true;
        const std::string command = "python3 '" + std::string(MAKE_FORMAT_ARCHIVES) + "' '" +
                                    dir.string() + "' '" + kRarFixtures.string() + "'";
        return system(command.c_str()) == 0;
    }();
    EXPECT_TRUE(ok) << "make_format_archives.py failed";
    return dir;
}

// Every path below root with what it is: "f <bytes>", "d", "l -> target".
std::map<std::string, std::string> listing(const fs::path& root)
{
    std::map<std::string, std::string> items;
    if (!fs::exists(root))
        return items;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = item.path().lexically_relative(root).string();
        if (item.is_symlink())
            items[name] = "l -> " + fs::read_symlink(item.path()).string();
        else if (item.is_directory())
            items[name] = "d";
        else
            items[name] = "f " + readFile(item.path());
    }
    return items;
}

unsigned modeOf(const fs::path& path)
{
    struct stat st
    {
    };
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

// Every format family, compression and 7z coder gives back the source tree byte for byte, with
// its permissions and times.
TEST(Formats, GoodArchivesExtractByteForByte)
{
    const fs::path& dir = made();
    const auto expected = listing(dir / "src");
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"good.tar",
                             "good-pax.tar",
                             "good.tar.gz",
                             "good.tar.bz2",
                             "good.tar.xz",
                             "good-blocks.tar.xz",
                             "good.tar.zst",
                             "good.tar.lz4",
                             "members.tar.gz",
                             "good.7z",
                             "good-solid.7z",
                             "good-lzma.7z",
                             "good-ppmd.7z",
                             "good-bigdict.7z",
                             "good-bcj2.7z",
                             "good-arm.7z",
                             "plain-header.7z",
                             "copy-header.7z",
                             "split.7z.001",
                             "written5.rar",
                             "written4.rar",
                             "written5-set.part1.rar",
                             "written4-set.part1.rar",
                             "written4-old.rar",
                             "written4-many.rar",
                             "written5-tail.part1.rar"}) {
        SCOPED_TRACE(name);
        TempDir out;
        const RunResult r = runUnzip({(dir / name).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(listing(out.path), expected);
        EXPECT_EQ(modeOf(out.path / "tool.sh"), 0755u);
        EXPECT_EQ(fs::last_write_time(out.path / "a.txt"),
                  fs::last_write_time(dir / "src" / "a.txt"));
        EXPECT_FALSE(fs::exists(out.path / ".cvw")) << "no temporary file left";
    }
}

// The hostile catalogue: each bad entry fails alone with its reason, the good ones are made, and
// nothing lands outside the destination.
TEST(Formats, HostileEntriesFailAloneWithReasons)
{
    const fs::path& dir = made();
    struct Case
    {
        const char* archive;
        int code;
        std::vector<std::string> reasons;        // lines expected on standard error
        std::map<std::string, std::string> tree; // what the destination holds afterwards
        bool wholeSource = false;                // it holds the whole source tree instead
    };
    const std::vector<Case> cases = {
        {"climb.tar",
         1,
         {"../evil.txt: path leaves the destination",
          "a/../../evil2.txt: path leaves the destination"},
         {{"ok.txt", "f fine\n"}}},
        // The reason shows the name's undecodable byte as U+FFFD.
        {"undecodable.tar",
         1,
         {"caf\xef\xbf\xbd/../../x: path leaves the destination"},
         {{"ok.txt", "f fine\n"}}},
        {"links.tar",
         1,
         {"out-link: symbolic link pointing outside the folder, not created",
          "dir/deep-out: symbolic link pointing outside the folder, not created",
          "abs-link: symbolic link to an absolute path, not created",
          "through: symbolic link through another link, not created",
          "hard-out: hard link to a file this archive did not write, not created",
          "hard-abs: hard link to a file this archive did not write, not created",
          "hard-unwritten: hard link to a file this archive did not write, not created"},
         {{"ok.txt", "f fine\n"},
          {"dir", "d"},
          {"dir/inner.txt", "f inner\n"},
          {"dir/up-link", "l -> ../ok.txt"},
          {"good-link", "l -> ok.txt"},
          {"here", "l -> ."},
          {"hard-good", "f fine\n"}}},
        {"special.7z",
         1,
         {"fifo: FIFO, not created", "device: device file, not created"},
         {{"ok.txt", "f fine\n"}}},
        {"special.tar",
         1,
         {"char-device: device file, not created", "block-device: device file, not created",
          "fifo: FIFO, not created"},
         {{"ok.txt", "f fine\n"}}},
        // tar's rule: the last copy stands.
        {"duplicate.tar", 0, {}, {{"same.txt", "f second\n"}}},
        {"sizelie.tar",
         1,
         {"liar.bin: damaged archive (Truncated tar archive)"},
         {{"ok.txt", "f fine\n"}}},
        {"truncated.tar.gz", 1, {"big.bin: damaged archive (truncated gzip input)"}, {}},
        {"truncated.tar.zst",
         1,
         {"big.bin: damaged archive (truncated zstd input)"},
         {{"a.txt", "f hello from the archive\n"}}},
        {"truncated.tar.xz",
         1,
         {"big.bin: damaged archive (truncated xz input)"},
         {{"a.txt", "f hello from the archive\n"}}},
        // A block of a threaded decoding damaged: the blocks before it reach the disk, the file
        // it is in does not.
        {"badblock.tar.xz",
         1,
         {"big.bin: damaged archive (xz decompression failed)"},
         {{"a.txt", "f hello from the archive\n"}}},
        {"badblock.tar.gz",
         1,
         {"badblock.tar.gz: damaged archive (gzip decompression failed)"},
         {{"ok.txt", "f fine\n"}}},
        {"badframe.tar.zst",
         1,
         {"badframe.tar.zst: damaged archive (zstd decompression failed"},
         {{"ok.txt", "f fine\n"}}},
        // The checksum comes after the tar's end marker: the files are out, the damage is told.
        {"badcrc.tar.gz", 1, {"badcrc.tar.gz: damaged archive (gzip checksum mismatch)"}, {}, true},
        // Nothing opens without a password: refused whole, as a ZIP archive is.
        {"encrypted.7z", 2, {"encrypted.7z: encrypted; no password given"}, {}},
        {"encrypted-names.7z", 2, {"encrypted-names.7z: encrypted; no password given"}, {}},
        {"hugedict.7z", 1, {"a.txt: needs 1025 MB of memory to decode"}, {}},
        // The dictionary that counts is what the data fills.
        {"hugedict-small.7z", 0, {}, {{"a.txt", "f hello from the archive\n"}}},
        {"hugedict.tar.xz", 2, {"hugedict.tar.xz: needs 1025 MB of memory to decode"}, {}},
        // A PPMd model too large fails its folder, as a dictionary does.
        {"hugemodel.7z", 1, {"a.txt: needs 257 MB of memory to decode"}, {}},
        {"hugemodel-packed.7z", 1, {"a.txt: needs 257 MB of memory to decode"}, {}},
        {"hugemodel.rar", 2, {"hugemodel.rar: needs 256 MB of memory to decode"}, {}},
        {"gap.7z.001", 2, {"gap.7z.001: part 2 of the set is missing (gap.7z.002)"}, {}},
        {"truncated.7z", 2, {"truncated.7z: incomplete or damaged: it ends before its header"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir parent;
        const fs::path out = parent.path / "out";
        const RunResult r = runUnzip({(dir / c.archive).string(), "-d", out.string()});
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string& reason : c.reasons) {
            const bool named = r.err.find(reason) != std::string::npos;
            EXPECT_TRUE(named) << "missing \"" << reason << "\" in:\n" << r.err;
        }
        auto tree = listing(out);
        // A cut gzip stream: what came before the cut is whole, nothing after it.
        if (std::string(c.archive) == "truncated.tar.gz") {
            EXPECT_EQ(tree.count("big.bin"), 0u);
            tree.clear();
        }
        EXPECT_EQ(tree, c.wholeSource ? listing(dir / "src") : c.tree);
        EXPECT_EQ(listing(parent.path).size(), listing(out).size() + (fs::exists(out) ? 1 : 0))
            << "something landed beside the destination";
    }
}

// Blocks too large for two to be decoded side by side within the decoders' budget are decoded
// one at a time: the whole run stays within 200 MB and gives what GNU tar gives.
TEST(Formats, XzBlocksBeyondTheMemoryBudgetDecodeOneByOne)
{
    const fs::path archive = made() / "bigblocks.tar.xz";
    TempDir ours;
    TempDir theirs;
    rusage usage{};
    const RunResult r = runUnzip({archive.string(), "-d", ours.path.string()}, {}, &usage);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_LE(usage.ru_maxrss, 200L * 1024) << "peak resident memory in KB";
    const std::string tar = "tar -xf '" + archive.string() + "' -C '" + theirs.path.string() + "'";
    ASSERT_EQ(system(tar.c_str()), 0);
    for (const char* name : {"part0.bin", "part1.bin", "part2.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::file_size(ours.path / name), uint64_t(64) << 20);
        EXPECT_TRUE(readFile(ours.path / name) == readFile(theirs.path / name));
    }
}

// An absolute name loses its leading '/' and lands inside, with one line saying so, whoever
// wrote it; a link still points inside only.
TEST(Formats, AbsoluteNamesExtractInside)
{
    const fs::path& dir = made();
    struct Case
    {
        const char* archive;
        std::string entry; // as stored
        std::string path;  // where it lands
        std::string content;
    };
    const std::vector<Case> cases{
        {"absolute-gnu.tar", "/abs/name/file.txt", "abs/name/file.txt", "absolute\n"},
        {"absolute-bsdtar.tar", "/abs/name/file.txt", "abs/name/file.txt", "absolute\n"},
        {"absolute.7z", "/abs/name/file.txt", "abs/name/file.txt", "absolute\n"},
        {"absolute.zip", "/abs/name/file.txt", "abs/name/file.txt", "absolute\n"},
        {"absolute.tar", "/tmp/corvanta-absolute.txt", "tmp/corvanta-absolute.txt", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir parent;
        const fs::path out = parent.path / "out";
        const RunResult r = runUnzip({(dir / c.archive).string(), "-d", out.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(out / c.path), c.content);
        const std::string line = "1 absolute name extracted inside the folder: " + c.entry +
                                 " as " + c.path + " in " + out.string() + "\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(listing(parent.path).size(), listing(out).size() + 1)
            << "something landed beside the destination";
    }
    EXPECT_FALSE(fs::exists("/tmp/corvanta-absolute.txt"));
    EXPECT_FALSE(fs::exists("/abs/name/file.txt"));
}

// A 7z whose modes carry permission bits but no file type holds plain files.
TEST(Formats, ModeWithoutATypeIsAFile)
{
    TempDir out;
    const RunResult r = runUnzip({(made() / "typeless.7z").string(), "-d", out.path.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(out.path), listing(made() / "typeless-src"));
    EXPECT_EQ(modeOf(out.path / "b.txt"), 0644u);
}

// A non-solid 7z is decoded a folder at a time, several side by side: a damaged file fails
// alone, and the files after it come out whole.
TEST(Formats, DamagedFileOfANonSolid7zFailsAlone)
{
    const fs::path& dir = made();
    auto expected = listing(dir / "nonsolid");
    ASSERT_EQ(expected.erase("f4.txt"), 1u);
    for (const auto& [archive, reason] :
         {std::pair{"damaged-nonsolid.7z", "f4.txt: damaged data"},
          std::pair{"badcrc-nonsolid.7z", "f4.txt: damaged data"}}) {
        SCOPED_TRACE(archive);
        TempDir out;
        const RunResult r = runUnzip({(dir / archive).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_EQ(listing(out.path), expected);
    }
}

// Permission bits keep only read, write and execute.
TEST(Formats, SetuidSetgidAndStickyAreDropped)
{
    TempDir out;
    const RunResult r = runUnzip({(made() / "modes.tar").string(), "-d", out.path.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(modeOf(out.path / "setuid"), 0755u);
    EXPECT_EQ(modeOf(out.path / "sticky-group"), 0750u);
    EXPECT_EQ(modeOf(out.path / "plain"), 0640u);
}

// A bomb stops at the free space (the test switch stands in for a small disk); what it left
// half written is gone.
TEST(Formats, BombStopsAtTheFreeSpace)
{
    TempDir out;
    const RunResult r = runUnzip({(made() / "bomb.tar.gz").string(), "-d", out.path.string()},
                                 {{"CORVANTA_UNZIP_TEST_FREE_BYTES", "20000000"}});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("not enough free space"), std::string::npos) << r.err;
    uint64_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(out.path))
        total += item.is_regular_file() ? item.file_size() : 0;
    EXPECT_LE(total, 20000000u);
}

// --max-bytes bounds what is written below the free space: a streamed archive stops there.
TEST(Formats, MaxBytesStopsAStreamedArchive)
{
    TempDir out;
    const RunResult r = runUnzip(
        {(made() / "bomb.tar.gz").string(), "-d", out.path.string(), "--max-bytes", "20000000"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("not enough free space: the archive holds more than the 20 MB that may "
                         "be written; extraction stopped"),
              std::string::npos)
        << r.err;
    uint64_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(out.path))
        total += item.is_regular_file() ? item.file_size() : 0;
    EXPECT_LE(total, 20000000u);
}

// Existing files are kept and reported, as for ZIP (status 5); links too.
TEST(Formats, ExistingFilesAreKept)
{
    TempDir out;
    std::ofstream(out.path / "ok.txt") << "mine";
    std::ofstream(out.path / "good-link") << "mine too";
    const RunResult r = runUnzip({(made() / "links.tar").string(), "-d", out.path.string()});
    EXPECT_EQ(readFile(out.path / "ok.txt"), "mine");
    EXPECT_EQ(readFile(out.path / "good-link"), "mine too");
    EXPECT_NE(r.out.find("ok.txt: already exists, kept"), std::string::npos) << r.out;
    // The hard link's target was kept: so is the link.
    EXPECT_NE(r.out.find("hard-good: already exists, kept"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("hard-good:"), std::string::npos) << r.err;

    TempDir again;
    std::ofstream(again.path / "a.txt") << "mine";
    const RunResult kept =
        runUnzip({(made() / "good.tar.zst").string(), "-d", again.path.string()});
    EXPECT_EQ(kept.code, 5) << kept.err;
    EXPECT_EQ(readFile(again.path / "a.txt"), "mine");
}

// The real RAR files: what libarchive reads comes out whole; links follow the same rules;
// encrypted and broken ones fail with a reason.
TEST(Formats, RealRarArchives)
{
    if (!fs::exists(kRarFixtures))
        GTEST_SKIP() << "no RAR fixtures at " << kRarFixtures;
    struct Case
    {
        const char* archive;
        int code;
        std::map<std::string, std::string> files; // a few entries to look at, as listing() shows
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"rar5_stored.rar", 0, {{"helloworld.txt", "f hello libarchive test suite!\n"}}, nullptr},
        {"rar5_multiple_files_solid.rar", 0, {}, nullptr},
        {"rar5_solid.rar", 0, {}, nullptr},
        {"rar5_win32.rar", 0, {}, nullptr},
        {"rar5_arm.rar", 0, {}, nullptr},
        {"rar_unicode.rar", 0, {}, nullptr},
        {"rar5_symlink.rar",
         0,
         {{"symlink.txt", "l -> file.txt"}, {"dirlink", "l -> dir"}},
         nullptr},
        {"rar5_hardlink.rar", 0, {}, nullptr},
        {"rar_encryption_header.rar", 2, {}, "encrypted; no password given"},
        {"rar4_encrypted.rar", 1, {}, nullptr},
        {"rar5_distance_overflow.rar", 2, {}, "damaged archive"},
        // Its headers announce more than the file holds (libarchive never ends on it).
        {"rar5_bad_window_sz_in_mltarc_file.rar", 2, {}, "incomplete or damaged: it ends before"},
        // RAR 2 wrote no end block: the archive is whole without one.
        {"rar_noeof.rar", 0, {}, nullptr},
        {"rar5_split.part02.rar",
         2,
         {},
         "rar5_split.part02.rar: a later part of a set; the set is extracted from its first part "
         "(rar5_split.part01.rar)"},
        {"rar4_split.part3.rar",
         2,
         {},
         "a later part of a set; the set is extracted from its first part (rar4_split.part1.rar)"},
        {"rar5_split.part01.rar", 0, {}, nullptr},
        {"rar4_split.part1.rar", 0, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir out;
        const RunResult r =
            runUnzip({(kRarFixtures / c.archive).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, c.code) << r.err;
        const auto tree = listing(out.path);
        for (const auto& [name, what] : c.files) {
            const auto found = tree.find(name);
            ASSERT_NE(found, tree.end()) << name;
            EXPECT_EQ(found->second, what);
        }
        if (c.reason != nullptr) {
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        }
        if (c.code == 0) {
            EXPECT_FALSE(tree.empty());
        }
    }
}

// The real RAR files cut short (at every block's start, inside every header and in the middle
// of every block's data) are never taken for whole archives: each fails as incomplete.
TEST(Formats, RarCutShortFailsAsIncomplete)
{
    if (!fs::exists(kRarFixtures))
        GTEST_SKIP() << "no RAR fixtures at ../shared/fixtures/rar (" << kRarFixtures << ")";
    size_t cuts = 0;
    for (const auto& item : fs::directory_iterator(made() / "rar-cuts")) {
        SCOPED_TRACE(item.path().filename().string());
        TempDir out;
        const RunResult r = runUnzip({item.path().string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        const bool told =
            r.err.find(": incomplete or damaged: it ends before ") != std::string::npos ||
            r.err.find(": part 2 of the set is missing (") != std::string::npos;
        EXPECT_TRUE(told) << r.err;
        EXPECT_TRUE(listing(out.path).empty());
        ++cuts;
    }
    EXPECT_GT(cuts, 150u);
}

// RAR 4 and RAR 5 archives and volumes of the tests' own writer: whole, cut inside a file's
// data or a header or before the end block, a later volume given alone, and a first volume whose
// next one is not there.
TEST(Formats, MadeRarArchivesAndVolumes)
{
    const fs::path& dir = made();
    for (const char* name : {"stored4.rar", "stored5.rar"}) {
        SCOPED_TRACE(name);
        TempDir out;
        const RunResult r = runUnzip({(dir / name).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(out.path / "a.txt"), "first file\n");
        EXPECT_EQ(fs::file_size(out.path / "b.bin"), 5120u);
    }
    for (const auto& [name, reason] :
         {std::pair{"cut4-data.rar", "incomplete or damaged: it ends before the end of b.bin"},
          std::pair{"cut5-data.rar", "incomplete or damaged: it ends before the end of b.bin"},
          std::pair{"cut5-end.rar",
                    "incomplete or damaged: it ends before its end-of-archive block"},
          std::pair{"cut4-header.rar",
                    "incomplete or damaged: it ends before the end of a block's header"},
          std::pair{"lonely.part1.rar", "part 2 of the set is missing (lonely.part2.rar)"},
          std::pair{"orphan.part2.rar", "a later part of a set; the set is extracted from its "
                                        "first part (orphan.part1.rar)"}}) {
        SCOPED_TRACE(name);
        TempDir out;
        const RunResult r = runUnzip({(dir / name).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(std::string(name) + ": " + reason), std::string::npos) << r.err;
        EXPECT_TRUE(listing(out.path).empty());
    }
}

// A RAR split set is read from its first part, every part together; the set's content matches
// what libarchive reads with all parts given (510280 bytes in two files).
TEST(Formats, RarSplitSetReadsEveryPart)
{
    if (!fs::exists(kRarFixtures))
        GTEST_SKIP() << "no RAR fixtures at " << kRarFixtures;
    TempDir out;
    const RunResult r =
        runUnzip({(kRarFixtures / "rar5_split.part01.rar").string(), "-d", out.path.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    uint64_t total = 0;
    size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(out.path)) {
        if (item.is_regular_file())
            total += item.file_size(), ++files;
    }
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(total, 510280u);
}

// A RAR set that lacks a part after the first fails naming the part, and writes nothing.
TEST(Formats, RarSetWithoutAPartNamesIt)
{
    if (!fs::exists(kRarFixtures))
        GTEST_SKIP() << "no RAR fixtures at ../shared/fixtures/rar (" << kRarFixtures << ")";
    struct Case
    {
        std::string stem;
        std::string first;
        std::string missing;
        const char* reason;
    };
    const Case cases[] = {
        {"rar5_split.part", "rar5_split.part01.rar", "rar5_split.part03.rar",
         "part 3 of the set is missing (rar5_split.part03.rar)"},
        {"rar4_split.part", "rar4_split.part1.rar", "rar4_split.part5.rar",
         "part 5 of the set is missing (rar4_split.part5.rar)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        TempDir set, out;
        for (const auto& item : fs::directory_iterator(kRarFixtures)) {
            const std::string name = item.path().filename().string();
            if (name.rfind(c.stem, 0) == 0 && name != c.missing)
                fs::copy_file(item.path(), set.path / name);
        }
        const RunResult r = runUnzip({(set.path / c.first).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.first + ": " + c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(listing(out.path).empty());
    }
}

// A ZIP archive split by Info-ZIP's zip -s (name.z01 ... name.zip) made at test time from the
// source tree, in dir; how many parts it has.
size_t makeSplitZip(const fs::path& dir, const fs::path& source)
{
    const std::string command =
        "cd '" + source.string() + "' && zip -q -r -s 64k '" + (dir / "set.zip").string() + "' .";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    size_t parts = 0;
    for (const auto& item : fs::directory_iterator(dir))
        parts += item.path().stem() == "set" ? 1 : 0;
    return parts;
}

// A split ZIP named by its .zip part gives the tree back byte for byte, with the modes and times
// its directory holds, whatever the case of the endings.
TEST(Formats, SplitZipSetExtractsByteForByte)
{
    const fs::path& dir = made();
    const auto expected = listing(dir / "src");
    for (const bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "upper case" : "lower case");
        TempDir set, out;
        ASSERT_GT(makeSplitZip(set.path, dir / "src"), 10u);
        fs::path archive = set.path / "set.zip";
        if (upper) {
            for (const auto& item : fs::directory_iterator(set.path)) {
                std::string name = item.path().filename().string();
                std::transform(name.begin(), name.end(), name.begin(), ::toupper);
                fs::rename(item.path(), set.path / name);
            }
            archive = set.path / "SET.ZIP";
        }
        const RunResult r = runUnzip({archive.string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(listing(out.path), expected);
        EXPECT_EQ(modeOf(out.path / "tool.sh"), 0755u);
        EXPECT_EQ(fs::last_write_time(out.path / "a.txt"),
                  fs::last_write_time(dir / "src" / "a.txt"));
    }
}

// A part missing anywhere in the set fails the whole set with the part's number and name, and
// nothing is written; a symbolic link in a split ZIP fails alone, as in any ZIP archive.
TEST(Formats, SplitZipSetMissingPartAndLinks)
{
    TempDir set;
    const size_t parts = makeSplitZip(set.path, made() / "src");
    for (const size_t missing : {size_t(1), size_t(2), parts - 1}) {
        SCOPED_TRACE(missing);
        const std::string digits = (missing < 10 ? "0" : "") + std::to_string(missing);
        const fs::path part = set.path / ("set.z" + digits);
        const fs::path aside = set.path / "aside";
        fs::rename(part, aside);
        TempDir out;
        const RunResult r = runUnzip({(set.path / "set.zip").string(), "-d", out.path.string()});
        fs::rename(aside, part);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("part " + std::to_string(missing) + " of the set is missing (set.z" +
                             digits + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(listing(out.path).empty());
    }

    // The same with the directory's place in a ZIP64 record (zip -fz), where a reader that
    // misses it takes the link for a file holding its target and drops the modes.
    TempDir tree;
    std::ofstream(tree.path / "file") << "kept";
    std::ofstream(tree.path / "noise")
        << std::string(200000, 'x') + readFile(made() / "src" / "big.bin");
    fs::copy_file(made() / "src" / "tool.sh", tree.path / "tool.sh");
    fs::create_symlink("/etc/passwd", tree.path / "link");
    for (const char* zip64 : {"", "-fz"}) {
        SCOPED_TRACE(zip64);
        TempDir links, out;
        const std::string command = "cd '" + tree.path.string() + "' && zip -q -y " + zip64 +
                                    " -s 64k '" + (links.path / "set.zip").string() +
                                    "' file link noise tool.sh";
        ASSERT_EQ(system(command.c_str()), 0);
        ASSERT_TRUE(fs::exists(links.path / "set.z01"));
        const RunResult r = runUnzip({(links.path / "set.zip").string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("link: symbolic link, not created"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(out.path / "file"), "kept");
        EXPECT_EQ(fs::file_size(out.path / "noise"), fs::file_size(tree.path / "noise"));
        EXPECT_EQ(modeOf(out.path / "tool.sh"), 0755u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(out.path / "link")));
    }
}

// --help says what is read; -l lists a tar.
TEST(Formats, HelpAndListing)
{
    const RunResult help = runUnzip({"--help"});
    EXPECT_NE(help.out.find("7z, RAR 4 and\nRAR 5, and tar"), std::string::npos) << help.out;
    const RunResult list = runUnzip({"-l", (made() / "good.tar.xz").string()});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("sub/deep/c.txt"), std::string::npos) << list.out;
}

// --resume, for an archive whose extraction was cut off: what that run finished (same size and
// bytes; a link as the entry makes it) counts as extracted, so the run succeeds; without it the
// same files are kept (status 5); a file that differs is kept with --resume too.
TEST(Formats, ResumeRecognisesWhatACutOffRunFinished)
{
    TempDir work;
    const fs::path src = work.path / "src";
    fs::create_directories(src / "sub");
    std::ofstream(src / "a.txt") << "alpha\n";
    std::ofstream(src / "sub" / "b.txt") << std::string(200000, 'b');
    std::ofstream(src / "sub" / "c.txt") << "gamma\n";
    fs::create_symlink("a.txt", src / "to-a");
    fs::create_hard_link(src / "a.txt", src / "hard-a");
    const std::string make = "cd '" + src.string() +
                             "' && zip -qr ../plain.zip a.txt sub && tar -czf ../linked.tar.gz "
                             "a.txt hard-a to-a sub";
    ASSERT_EQ(system(make.c_str()), 0);

    struct Case
    {
        const char* archive;
        std::vector<std::string> finished; // what the cut-off run left in place
        int statusWithoutResume;
    };
    const Case cases[] = {
        {"plain.zip", {"a.txt", "sub/b.txt"}, 5},
        {"linked.tar.gz", {"a.txt", "hard-a", "to-a", "sub/b.txt"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const fs::path archive = work.path / c.archive;
        TempDir whole;
        ASSERT_EQ(runUnzip({archive.string(), "-d", whole.path.string()}).code, 0);
        const auto prepare = [&](const fs::path& out) {
            fs::create_directories(out / "sub");
            for (const std::string& name : c.finished)
                fs::copy(whole.path / name, out / name, fs::copy_options::copy_symlinks);
            if (fs::exists(out / "hard-a")) { // as the cut-off run made it: one file, two names
                fs::remove(out / "hard-a");
                fs::create_hard_link(out / "a.txt", out / "hard-a");
            }
        };

        TempDir resumed;
        prepare(resumed.path);
        const RunResult r = runUnzip({archive.string(), "-d", resumed.path.string(), "--resume"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(listing(resumed.path), listing(whole.path));

        TempDir plain;
        prepare(plain.path);
        EXPECT_EQ(runUnzip({archive.string(), "-d", plain.path.string()}).code,
                  c.statusWithoutResume);

        TempDir differing;
        prepare(differing.path);
        std::ofstream(differing.path / "sub" / "b.txt") << std::string(200000, 'c');
        const RunResult kept =
            runUnzip({archive.string(), "-d", differing.path.string(), "--resume"});
        EXPECT_EQ(kept.code, 5) << kept.err;
        EXPECT_NE(kept.err.find("kept (first: sub/b.txt)"), std::string::npos) << kept.err;
        EXPECT_EQ(readFile(differing.path / "sub" / "b.txt"), std::string(200000, 'c'));
    }
}

// A second extraction over the first: every file is kept, the hard link to a kept file too, and
// the run says so (status 5), as for any kept file.
TEST(Formats, HardLinkToAKeptFileIsKept)
{
    TempDir work, out;
    const fs::path src = work.path / "src";
    fs::create_directories(src);
    std::ofstream(src / "file.txt") << "one file, two names\n";
    fs::create_hard_link(src / "file.txt", src / "link.txt");
    const std::string make = "cd '" + src.string() + "' && tar -cf ../linked.tar file.txt link.txt";
    ASSERT_EQ(system(make.c_str()), 0);
    const std::string archive = (work.path / "linked.tar").string();
    ASSERT_EQ(runUnzip({archive, "-d", out.path.string()}).code, 0);
    const RunResult again = runUnzip({archive, "-d", out.path.string()});
    EXPECT_EQ(again.code, 5) << again.err;
    EXPECT_NE(again.err.find("2 files already exist and were kept (first: file.txt)"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(again.err.find("hard link"), std::string::npos) << again.err;
}

// Sparse files in every form GNU tar writes come out byte for byte, a file that ends in a hole
// too, with their holes left as holes.
TEST(Formats, SparseFilesExtractWhole)
{
    const fs::path& dir = made();
    for (const char* name : {"sparse-0.0.tar", "sparse-0.1.tar", "sparse-1.0.tar", "sparse-gnu.tar",
                             "sparse-oldgnu.tar"}) {
        SCOPED_TRACE(name);
        TempDir out;
        const RunResult r = runUnzip({(dir / name).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(listing(out.path), listing(dir / "holes"));
        for (const auto& [file, most] :
             {std::pair{"image", uint64_t(2) << 20}, std::pair{"small", uint64_t(64) << 10}}) {
            struct stat st
            {
            };
            ASSERT_EQ(stat((out.path / file).c_str(), &st), 0);
            EXPECT_LT(uint64_t(st.st_blocks) * 512, most) << file << ": holes filled in";
        }
    }
}

// Compression is known by its structure, and wrapped at most twice around a tar: zstd behind a
// skippable frame, lz4's legacy frame and a tar gzipped twice extract; ten layers, a gzip file
// that decompresses to itself, or a 7z inside the compression, are refused at once.
TEST(Formats, CompressionLayers)
{
    const fs::path& dir = made();
    const auto expected = listing(dir / "src");
    for (const char* name : {"good-pzstd.tar.zst", "good-legacy.tar.lz4", "twice.tar.gz"}) {
        SCOPED_TRACE(name);
        TempDir out;
        const RunResult r = runUnzip({(dir / name).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(listing(out.path), expected);
    }
    for (const auto& [name, reason] :
         {std::pair{"tentimes.tar.gz",
                    "tentimes.tar.gz: compressed 10 times over; more than two layers of "
                    "compression are refused"},
          std::pair{"quine.tar.gz", "quine.tar.gz: compressed over and over; more than two layers "
                                    "of compression are refused"},
          std::pair{"seven.tar.gz",
                    "seven.tar.gz: compressed, but what the compression holds is not a tar "
                    "archive"}}) {
        SCOPED_TRACE(name);
        TempDir out;
        const RunResult r = runUnzip({(dir / name).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_TRUE(listing(out.path).empty());
        const RunResult list = runUnzip({"-l", (dir / name).string()});
        EXPECT_EQ(list.code, 2);
        EXPECT_NE(list.err.find(reason), std::string::npos) << list.err;
    }
}

// An archive no reader recognises is refused as the kind its name says it is.
TEST(Formats, UnrecognisedArchivesAreNamedByTheirKind)
{
    for (const auto& [name, reason] :
         {std::pair{"noise.tar.gz", "not a gzip-compressed tar archive, or incomplete"},
          std::pair{"noise.7z", "not a 7z archive, or incomplete"},
          std::pair{"noise.rar", "not a RAR archive, or incomplete"},
          std::pair{"noise.tar", "not a tar archive, or incomplete"}}) {
        SCOPED_TRACE(name);
        TempDir out;
        const RunResult r = runUnzip({(made() / name).string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(std::string(name) + ": " + reason), std::string::npos) << r.err;
    }
}

// What tar -r appends, a newer copy of a file, replaces the copy the same extraction wrote, small
// or large; a file that was there before stays kept (status 5), whichever copy comes.
TEST(Formats, LaterCopyInATarStands)
{
    TempDir work;
    const fs::path src = work.path / "src";
    fs::create_directories(src);
    const std::string large(3 << 20, 'o');
    std::ofstream(src / "notes.txt") << "first draft\n";
    std::ofstream(src / "large.bin") << large;
    std::ofstream(src / "other.txt") << "unchanged\n";
    const std::string make =
        "cd '" + src.string() + "' && tar -cf ../appended.tar notes.txt large.bin other.txt";
    ASSERT_EQ(system(make.c_str()), 0);
    std::ofstream(src / "notes.txt") << "second draft\n";
    std::ofstream(src / "large.bin") << "now small\n";
    const std::string append =
        "cd '" + src.string() + "' && tar -rf ../appended.tar notes.txt large.bin";
    ASSERT_EQ(system(append.c_str()), 0);
    const std::string archive = (work.path / "appended.tar").string();

    TempDir out;
    const RunResult r = runUnzip({archive, "-d", out.path.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(out.path / "notes.txt"), "second draft\n");
    EXPECT_EQ(readFile(out.path / "large.bin"), "now small\n");
    EXPECT_NE(r.out.find("Extracted 3 files"), std::string::npos) << r.out;

    TempDir kept;
    std::ofstream(kept.path / "notes.txt") << "mine\n";
    const RunResult k = runUnzip({archive, "-d", kept.path.string()});
    EXPECT_EQ(k.code, 5) << k.err;
    EXPECT_EQ(readFile(kept.path / "notes.txt"), "mine\n");
    EXPECT_EQ(readFile(kept.path / "large.bin"), "now small\n");
}

namespace {

// Runs a shell command in folder; whether it ended with status 0.
bool shell(const fs::path& folder, const std::string& command)
{
    return system(("cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// What every 7z coder must carry: bytes that do not compress (with the call and branch
// patterns the filters rewrite, at random), text, a file large enough for LZMA2 to cut into
// chunks, an empty file and folder, a link, names outside ASCII.
const fs::path& sevenZipSource()
{
    static TempDir made;
    static const bool ok = [] {
        const fs::path src = made.path / "src";
        std::mt19937 random(7);
        std::string noise(200000, '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        writeFile(src / "noise.bin", noise);
        std::string text;
        for (int i = 0; text.size() < 3000000; ++i)
            text += "line " + std::to_string(i * 7919 % 100003) + " of the report\n";
        writeFile(src / "docs/report.txt", text);
        writeFile(src / "docs/\xc3\xbcnic\xc3\xb8"
                        "de \xe2\x98\x83.txt",
                  "snow\n");
        writeFile(src / "empty.txt", "");
        fs::create_directories(src / "nothing/inside");
        fs::create_symlink("docs/report.txt", src / "report-link");
        return true;
    }();
    EXPECT_TRUE(ok);
    return made.path;
}

} // namespace

// One archive per coder and chain, written by 7zz: our reader gives what `7zz x` gives, byte for
// byte, with the files' modes.
TEST(SevenZip, EveryCoderAndChainGivesWhat7zzGives)
{
    const fs::path& dir = sevenZipSource();
    struct Case
    {
        std::string name;
        std::string switches;
    };
    std::vector<Case> cases{
        {"lzma2", "-m0=LZMA2"},
        {"lzma", "-m0=LZMA"},
        {"copy", "-m0=Copy"},
        {"bzip2", "-m0=BZip2"},
        {"deflate", "-m0=Deflate"},
        {"deflate64", "-m0=Deflate64"},
        // Folders decoded side by side through unarr.
        {"deflate64-non-solid", "-m0=Deflate64 -ms=off"},
        {"delta-lzma", "-m0=Delta:4 -m1=LZMA"},
        {"delta-copy", "-m0=Delta:2 -m1=Copy"},
        {"bcj-copy", "-m0=BCJ -m1=Copy"},
        {"arm64-copy", "-m0=ARM64 -m1=Copy"},
        // Several chunks with dictionary resets in one stream.
        {"lzma2-threads", "-m0=LZMA2 -mmt=2 -md=256k"},
        {"non-solid", "-ms=off"},
        {"solid-by-ending", "-ms=e"},
        {"split", "-v700k"},
    };
    for (const char* filter : {"BCJ", "ARM", "ARMT", "ARM64", "PPC", "SPARC", "IA64"}) {
        for (const char* coder : {"LZMA", "LZMA2"})
            cases.push_back({std::string(filter) + '-' + coder,
                             std::string("-m0=") + filter + " -m1=" + coder});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.switches);
        const fs::path archive = dir / (c.name + ".7z");
        ASSERT_TRUE(
            shell(dir / "src", "7zz a -snl -mx=1 " + c.switches + " '" + archive.string() + "' ."));
        const fs::path first = c.name == "split" ? fs::path(archive.string() + ".001") : archive;
        TempDir out, reference;
        ASSERT_TRUE(shell(reference.path, "7zz x -snl '" + first.string() + "'"));
        const RunResult r = runUnzip({first.string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "") << "nothing on standard error but problems";
        EXPECT_EQ(listing(out.path), listing(reference.path));
        EXPECT_EQ(listing(out.path), listing(dir / "src"));
        EXPECT_EQ(modeOf(out.path / "docs/report.txt"), modeOf(dir / "src/docs/report.txt"));
        // To the second, as every reader's files are.
        const auto seconds = [](const fs::path& path) {
            return std::chrono::floor<std::chrono::seconds>(
                fs::last_write_time(path).time_since_epoch());
        };
        EXPECT_EQ(seconds(out.path / "noise.bin"), seconds(reference.path / "noise.bin"));
    }
}

// A damaged byte in the middle folder of three (its LZMA2 data, or the bytes a Copy folder
// stores) fails that folder's file alone, by name; the files before and after it come out
// whole, and nothing of the damaged one is left under any name.
TEST(SevenZip, DamagedFolderFailsItsFilesAlone)
{
    TempDir dir;
    const fs::path src = dir.path / "src";
    std::mt19937 random(3);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        std::string data(100000, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i % 3 == 0 ? random() : i % 251);
        writeFile(src / name, data);
    }
    for (const char* coder : {"LZMA2", "Copy"}) {
        SCOPED_TRACE(coder);
        const fs::path archive = dir.path / (std::string(coder) + ".7z");
        ASSERT_TRUE(shell(src, "7zz a -ms=off -m0=" + std::string(coder) + " '" + archive.string() +
                                   "' a.bin b.bin c.bin"));
        // Non-solid: the folders' data follow the start header in the files' order, each of
        // about the same size; the middle of the archive's data is in b.bin's.
        std::string bytes = readFile(archive);
        const size_t middle = 32 + (bytes.size() - 32) / 2;
        bytes[middle] = static_cast<char>(bytes[middle] ^ 0x55);
        writeFile(archive, bytes);
        TempDir out;
        const RunResult r = runUnzip({archive.string(), "-d", out.path.string()});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("1 of 3 entries could not be extracted (first: b.bin: damaged data)"),
                  std::string::npos)
            << r.err;
        const auto tree = listing(out.path);
        EXPECT_EQ(tree,
                  (std::map<std::string, std::string>{{"a.bin", "f " + readFile(src / "a.bin")},
                                                      {"c.bin", "f " + readFile(src / "c.bin")}}));
    }
}

// An entry stored without a name (7zz -si) is named after the archive, without its ending.
TEST(SevenZip, NamelessEntryTakesTheArchivesName)
{
    TempDir dir;
    ASSERT_TRUE(shell(dir.path, "printf 'from stdin\\n' | 7zz a -si data.7z"));
    TempDir out;
    const RunResult r = runUnzip({(dir.path / "data.7z").string(), "-d", out.path.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(out.path), (std::map<std::string, std::string>{{"data", "f from stdin\n"}}));
}

// The hostile cases in a 7z, as in a tar: a name that climbs fails alone, links that lead out
// of the destination are not made, the rest is.
TEST(SevenZip, ClimbingNamesAndLinksOutFailAlone)
{
    TempDir dir;
    const fs::path src = dir.path / "src";
    writeFile(src / "ok.txt", "fine\n");
    writeFile(src / "evil.txt", "evil\n");
    fs::create_symlink("ok.txt", src / "good-link");
    fs::create_symlink("../../outside", src / "out-link");
    fs::create_symlink("/etc/passwd", src / "abs-link");
    const fs::path archive = dir.path / "hostile.7z";
    ASSERT_TRUE(shell(src, "7zz a -snl '" + archive.string() + "' . && 7zz rn '" +
                               archive.string() + "' evil.txt ../evil.txt"));
    TempDir parent;
    const fs::path out = parent.path / "out";
    const RunResult r = runUnzip({archive.string(), "-d", out.string()});
    EXPECT_EQ(r.code, 1) << r.err;
    for (const char* reason : {"../evil.txt: path leaves the destination",
                               "out-link: symbolic link pointing outside the folder, not created",
                               "abs-link: symbolic link to an absolute path, not created"})
        EXPECT_NE(r.err.find(reason), std::string::npos) << reason << " in:\n" << r.err;
    EXPECT_EQ(listing(out), (std::map<std::string, std::string>{{"ok.txt", "f fine\n"},
                                                                {"good-link", "l -> ok.txt"}}));
    EXPECT_EQ(listing(parent.path).size(), 3u) << "something landed beside the destination";
}

// A 7z holding more than may be written is refused whole, before anything is made, saying how
// much it needs.
TEST(SevenZip, MoreThanMayBeWrittenIsRefusedWhole)
{
    TempDir dir;
    writeFile(dir.path / "src/a.txt", std::string(5000, 'a'));
    ASSERT_TRUE(shell(dir.path / "src", "7zz a ../five.7z a.txt"));
    const fs::path out = dir.path / "out";
    const RunResult r =
        runUnzip({(dir.path / "five.7z").string(), "-d", out.string(), "--max-bytes", "1000"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("five.7z: not enough free space: the archive needs 5.0 KB, only 1.0 KB "
                         "may be written"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
}
