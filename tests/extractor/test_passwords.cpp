// Encrypted ZIP archives made at test time by zip (ZipCrypto) and 7zz (WinZip AES), 7z archives
// by 7zz (AES-256, names encrypted or not), and RAR 5
// archives by the tests' RAR writer, opened by the real Unzip with passwords on its standard
// input; the real encrypted RAR files where they are.

#include "extractorprotocol.h"
#include "scratch.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using corvanta::test::readFile;
using corvanta::test::TempDir;
using corvanta::test::writeFile;

using corvanta::test::RunResult;

// Runs a program with `input` on its standard input; its output lands in files of `logs`.
RunResult run(const std::vector<std::string>& args, const std::string& input, const fs::path& cwd)
{
    TempDir logs;
    writeFile(logs.path / "in", input);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open((logs.path / "in").c_str(), O_RDONLY), STDIN_FILENO);
        dup2(open((logs.path / "out").c_str(), O_WRONLY | O_CREAT, 0600), STDOUT_FILENO);
        dup2(open((logs.path / "err").c_str(), O_WRONLY | O_CREAT, 0600), STDERR_FILENO);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(logs.path / "out"),
            readFile(logs.path / "err")};
}

std::string records(const std::vector<std::string>& items)
{
    std::string bytes;
    for (const std::string& item : items)
        bytes += item + '\0';
    return bytes;
}

RunResult unzip(const fs::path& archive, const fs::path& destination,
                const std::vector<std::string>& passwords)
{
    return run({UNZIP_PATH, "--args-stdin", "--passwords-stdin", "--progress"},
               records({archive.string(), "-d", destination.string()}) + '\0' + records(passwords),
               fs::temp_directory_path());
}

// Content that compresses (so Deflate is what is decrypted and then inflated), one file larger
// than the reading chunk.
std::string content(const std::string& seed, size_t size)
{
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += seed + ' ' + std::to_string(i * 7919 % 1000003) + '\n';
    text.resize(size);
    return text;
}

// The archives, once per test process: the same files under both kinds of encryption, an
// archive whose entries have different passwords, and one that mixes plain and encrypted.
const fs::path& archives()
{
    static TempDir made;
    static bool done = false;
    if (done)
        return made.path;
    done = true;
    const fs::path files = made.path / "files";
    writeFile(files / "invoice.txt", content("invoice", 3000));
    writeFile(files / "scans/page.txt", content("page", (size_t(3) << 20) + 5));
    const auto ok = [](const RunResult& r) { EXPECT_EQ(r.code, 0) << r.out << r.err; };
    ok(run({"zip", "-q", "-r", "-P", "s3cret", "../zipcrypto.zip", "."}, {}, files));
    ok(run({"7zz", "a", "-bd", "-tzip", "-mem=AES256", "-ps3cret", "../aes.zip", "."}, {}, files));
    // Stored beneath AES (as 7-Zip keeps what does not compress), and LZMA beneath AES-128.
    ok(run(
        {"7zz", "a", "-bd", "-tzip", "-mm=Copy", "-mem=AES256", "-ps3cret", "../aes-copy.zip", "."},
        {}, files));
    ok(run(
        {"7zz", "a", "-bd", "-tzip", "-mm=LZMA", "-mem=AES128", "-ps3cret", "../aes-lzma.zip", "."},
        {}, files));
    // 7z: AES-256 over LZMA2, over Copy (where only the CRC tells a wrong password), a folder
    // per file, and the names encrypted too.
    ok(run({"7zz", "a", "-bd", "-ps3cret", "../aes.7z", "."}, {}, files));
    ok(run({"7zz", "a", "-bd", "-m0=Copy", "-ps3cret", "../aes-copy.7z", "."}, {}, files));
    ok(run({"7zz", "a", "-bd", "-ms=off", "-ps3cret", "../aes-nonsolid.7z", "."}, {}, files));
    ok(run({"7zz", "a", "-bd", "-mhe=on", "-ps3cret", "../aes-names.7z", "."}, {}, files));
    // A first file larger than a password is tried on over its first bytes, beneath Copy,
    // where nothing but its CRC tells a wrong password.
    writeFile(made.path / "large/large.txt", content("large", (size_t(17) << 20) + 3));
    ok(run({"7zz", "a", "-bd", "-m0=Copy", "-ps3cret", "../aes-large-copy.7z", "."}, {},
           made.path / "large"));
    ok(run({"zip", "-q", "-P", "first", "../two.zip", "invoice.txt"}, {}, files));
    ok(run({"zip", "-q", "-P", "second", "../two.zip", "scans/page.txt"}, {}, files));
    ok(run({"zip", "-q", "-r", "../mixed.zip", "invoice.txt"}, {}, files));
    ok(run({"zip", "-q", "-r", "-P", "s3cret", "../mixed.zip", "scans"}, {}, files));
    return made.path;
}

} // namespace

// Each password is tried in turn on each entry; the right one anywhere in the list opens it.
TEST(Passwords, EachGivenPasswordIsTriedInTurn)
{
    struct Case
    {
        const char* archive;
        std::vector<std::string> passwords;
        int code;
        const char* lastLine; // empty: success
    };
    const std::vector<Case> cases{
        {"zipcrypto.zip", {"s3cret"}, 0, ""},
        {"aes.zip", {"s3cret"}, 0, ""},
        {"zipcrypto.zip", {"not-it", "not-it-2", "s3cret", "later"}, 0, ""},
        {"aes.zip", {"not-it", "not-it-2", "s3cret"}, 0, ""},
        {"two.zip", {"second", "not-it-3", "first"}, 0, ""},
        {"aes-copy.zip", {"not-it", "s3cret"}, 0, ""},
        {"aes-lzma.zip", {"not-it", "s3cret"}, 0, ""},
        // An archive whose every file wants another password is refused whole, as one.
        {"aes-copy.zip", {"not-it"}, 2, "wrong password"},
        {"zipcrypto.zip", {"not-it", "S3cret"}, 2, "wrong password"},
        {"aes.zip", {"not-it"}, 2, "wrong password"},
        {"aes.zip", {}, 2, "encrypted; no password given"},
        {"zipcrypto.zip", {}, 2, "encrypted; no password given"},
        {"aes.7z", {"s3cret"}, 0, ""},
        {"aes.7z", {"not-it", "not-it-2", "s3cret"}, 0, ""},
        {"aes-copy.7z", {"not-it", "s3cret"}, 0, ""},
        {"aes-nonsolid.7z", {"not-it", "s3cret"}, 0, ""},
        {"aes-names.7z", {"not-it", "not-it-2", "s3cret"}, 0, ""},
        {"aes.7z", {"not-it"}, 2, "wrong password"},
        {"aes-copy.7z", {"not-it", "not-it-2"}, 2, "wrong password"},
        {"aes-names.7z", {"not-it"}, 2, "wrong password"},
        {"aes-large-copy.7z", {"not-it", "s3cret"}, 0, ""},
        {"aes-large-copy.7z", {"not-it"}, 2, "wrong password"},
        {"aes.7z", {}, 2, "encrypted; no password given"},
        {"aes-names.7z", {}, 2, "encrypted; no password given"},
    };
    const fs::path files = archives() / "files";
    for (const Case& c : cases) {
        std::string list;
        for (const std::string& p : c.passwords)
            list += p + ',';
        SCOPED_TRACE(std::string(c.archive) + " with " + list);
        TempDir out;
        // A folder of its own, as the window's choice of a subfolder gives it.
        const fs::path into = out.path / "into";
        const RunResult r = unzip(archives() / c.archive, into, c.passwords);
        EXPECT_EQ(r.code, c.code) << r.err;
        // Nothing tells which password opened it, nor any password at all.
        for (const std::string& p : c.passwords)
            EXPECT_EQ((r.out + r.err).find(p), std::string::npos) << r.out << r.err;
        if (c.code == int(corvanta::exchange::ExtractorExit::ArchiveUnreadable)) {
            EXPECT_EQ(r.lastErrLine(), (archives() / c.archive).string() + ": " + c.lastLine);
            // Refused whole: not even the destination is made.
            EXPECT_FALSE(fs::exists(into));
            continue;
        }
        if (c.code != 0) {
            EXPECT_EQ(r.lastErrLine(), c.lastLine);
            // Nothing is made for entries that cannot be opened, not even their folder.
            EXPECT_FALSE(fs::exists(into / "scans"));
            continue;
        }
        if (std::string(c.archive) == "aes-large-copy.7z") {
            EXPECT_TRUE(readFile(into / "large.txt") == readFile(archives() / "large/large.txt"));
            continue;
        }
        EXPECT_EQ(readFile(into / "invoice.txt"), readFile(files / "invoice.txt"));
        EXPECT_EQ(readFile(into / "scans/page.txt"), readFile(files / "scans/page.txt"));
        // The progress reaches its total exactly once, however many passwords were tried.
        const std::string total = std::to_string(fs::file_size(files / "invoice.txt") +
                                                 fs::file_size(files / "scans/page.txt"));
        EXPECT_NE(r.out.find("PROGRESS " + total + ' ' + total + '\n'), std::string::npos) << r.out;
    }
}

// RAR 5 archives of stored files, encrypted as RAR 5 does (AES-256, a password check value and
// checksums keyed by the password): each password is tried in turn, a wrong one is told at once.
TEST(Passwords, Rar5StoredDataIsDecryptedWithTheGivenPasswords)
{
    static TempDir made;
    const fs::path files = made.path / "files";
    writeFile(files / "notes/invoice.txt", content("invoice", 3000));
    writeFile(files / "notes/scan.bin", content("scan", 70001));
    writeFile(files / "notes/empty", "");
    const RunResult written =
        run({"python3", CORVANTA_RAR_WRITER, "--password", "s3cret", "../sealed.rar", "notes"}, {},
            files);
    ASSERT_EQ(written.code, 0) << written.err;
    struct Case
    {
        std::vector<std::string> passwords;
        int code;
        const char* lastLine; // empty: success
    };
    const std::vector<Case> cases{
        {{"s3cret"}, 0, ""},
        {{"not-it", "s3cret", "later"}, 0, ""},
        {{"not-it", "S3cret"},
         1,
         "3 of 4 entries could not be extracted (first: notes/empty: wrong password)"},
        {{},
         1,
         "3 of 4 entries could not be extracted (first: notes/empty: encrypted; no password "
         "given)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.passwords.size()) + " passwords");
        TempDir out;
        const RunResult r = unzip(made.path / "sealed.rar", out.path, c.passwords);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string& p : c.passwords)
            EXPECT_EQ((r.out + r.err).find(p), std::string::npos) << r.out << r.err;
        if (c.code != 0) {
            EXPECT_EQ(r.lastErrLine(), c.lastLine);
            EXPECT_TRUE(fs::is_empty(out.path / "notes"));
            continue;
        }
        for (const char* name : {"notes/invoice.txt", "notes/scan.bin", "notes/empty"})
            EXPECT_EQ(readFile(out.path / name), readFile(files / name)) << name;
    }
}

// The real RAR 5 files (WinRAR's, data compressed beneath the encryption, b.txt and d.txt with
// passwords of their own): libarchive decodes what the passwords decrypt, the check value
// tells a wrong password at once, and the plain files beside are extracted whatever is given.
TEST(Passwords, Rar5CompressedDataIsDecryptedWithTheGivenPasswords)
{
    const fs::path fixtures = CORVANTA_RAR_FIXTURES;
    if (!fs::exists(fixtures))
        GTEST_SKIP() << "no RAR fixtures at ../shared/fixtures/rar (" << fixtures << ")";
    struct Case
    {
        const char* archive;
        std::vector<std::string> passwords;
        std::vector<std::string> extracted;
        const char* lastLine; // empty: success
    };
    const std::vector<Case> cases{
        {"rar5_encrypted.rar",
         {"not-it"},
         {"a.txt", "c.txt"},
         "2 of 4 entries could not be extracted (first: b.txt: wrong password)"},
        {"rar5_encrypted.rar",
         {"not-it", "password"},
         {"a.txt", "b.txt", "c.txt"},
         "1 of 4 entries could not be extracted (first: d.txt: wrong password)"},
        {"rar5_encrypted.rar", {"password2", "password"}, {"a.txt", "b.txt", "c.txt", "d.txt"}, ""},
        {"rar5_solid_encrypted.rar",
         {"not-it", "password"},
         {"a.txt", "b.txt", "c.txt", "d.txt"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " with " + std::to_string(c.passwords.size()));
        TempDir out;
        const RunResult r = unzip(fixtures / c.archive, out.path, c.passwords);
        EXPECT_EQ(r.code, c.lastLine[0] == 0 ? 0 : 1) << r.err;
        if (c.lastLine[0] != 0) {
            EXPECT_EQ(r.lastErrLine(), c.lastLine);
        }
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            const bool wanted =
                std::find(c.extracted.begin(), c.extracted.end(), name) != c.extracted.end();
            EXPECT_EQ(fs::exists(out.path / name), wanted) << name;
            if (wanted) {
                EXPECT_EQ(readFile(out.path / name), "This is from " + std::string(name)) << name;
            }
        }
    }
}

// The plain entries of an archive are extracted whatever the password; only the encrypted ones
// fail, and no folder is left for them.
TEST(Passwords, PlainEntriesBesideEncryptedOnesAreExtracted)
{
    TempDir out;
    const RunResult r = unzip(archives() / "mixed.zip", out.path, {"not-it"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lastErrLine(),
              "1 of 3 entries could not be extracted (first: scans/page.txt: wrong password)");
    EXPECT_EQ(readFile(out.path / "invoice.txt"), readFile(archives() / "files/invoice.txt"));
    EXPECT_TRUE(fs::is_empty(out.path / "scans"));
}

// Damaged data behind the right password: for AES the authentication code catches it and says
// so; for ZipCrypto's one-byte check the two causes cannot be told apart, and the reason says
// both. Neither is taken for a password that simply does not fit.
TEST(Passwords, DamagedDataIsNotTakenForAWrongPassword)
{
    struct Case
    {
        const char* archive;
        const char* reason;
    };
    for (const Case& c : {Case{"aes.zip", "damaged data"}, Case{"aes-copy.zip", "damaged data"},
                          Case{"aes-lzma.zip", "damaged data"},
                          Case{"zipcrypto.zip", "wrong password, or damaged data"}}) {
        SCOPED_TRACE(c.archive);
        TempDir tmp;
        std::string bytes = readFile(archives() / c.archive);
        // A byte well inside the large entry's data, which both tools store first.
        const size_t at = bytes.find("scans/page.txt") + 4096;
        ASSERT_LT(at, bytes.size());
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        writeFile(tmp.path / "damaged.zip", bytes);
        const RunResult r = unzip(tmp.path / "damaged.zip", tmp.path / "out", {"s3cret"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(std::string("scans/page.txt: ") + c.reason + '\n'), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(tmp.path / "out/scans/page.txt"));
        EXPECT_EQ(readFile(tmp.path / "out/invoice.txt"),
                  readFile(archives() / "files/invoice.txt"));
    }
}

// Passwords come only from standard input, after the arguments when these come from there too;
// a record cut short or records nobody asked for are a wrong command line.
TEST(Passwords, PasswordsOnStandardInputBesideTheArguments)
{
    TempDir tmp;
    const std::string archive = (archives() / "zipcrypto.zip").string();
    // Without --args-stdin every record is a password.
    RunResult r =
        run({UNZIP_PATH, archive, "-q", "-d", (tmp.path / "a").string(), "--passwords-stdin"},
            records({"not-it", "s3cret"}), tmp.path);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(tmp.path / "a/scans/page.txt"));

    struct Case
    {
        std::vector<std::string> args;
        std::string input;
        std::string lastLine;
    };
    const std::vector<Case> wrong{
        {{"--args-stdin"},
         records({archive, "-d", (tmp.path / "b").string()}) + '\0' + records({"s3cret"}),
         "--args-stdin: records after the empty one, but no --passwords-stdin"},
        {{"--args-stdin", "--passwords-stdin"},
         records({archive, "-d", (tmp.path / "b").string()}) + '\0' + "s3cr",
         "--passwords-stdin: the last password is not ended by a NUL byte"},
    };
    for (const Case& c : wrong) {
        std::vector<std::string> args{UNZIP_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = run(args, c.input, tmp.path);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.lastErrLine(), c.lastLine + "; run Unzip -h for help");
        EXPECT_EQ(r.err.find("s3cr"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(tmp.path / "b"));
}

// While it holds passwords the extractor can be neither dumped nor read by another process of
// its user, and writes no core file: seen from outside while it waits on its password pipe.
// Run as an ordinary user (root reads any process), whose /proc files turn root's when it is
// undumpable.
TEST(Passwords, ExtractorIsUndumpableWhileItReadsPasswords)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[0], STDIN_FILENO);
        close(pipeFds[1]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        execl(UNZIP_PATH, UNZIP_PATH, "missing.zip", "--passwords-stdin", nullptr);
        _exit(127);
    }
    close(pipeFds[0]);
    const fs::path proc = "/proc/" + std::to_string(pid);
    bool coreLimitZero = false;
    for (int i = 0; i < 500 && !coreLimitZero; ++i) {
        // "Max core file size  <soft>  <hard>  bytes"
        std::istringstream limits(readFile(proc / "limits"));
        for (std::string line; std::getline(limits, line);) {
            if (line.rfind("Max core file size", 0) != 0)
                continue;
            std::istringstream fields(line.substr(18));
            std::string soft, hard;
            fields >> soft >> hard;
            coreLimitZero = soft == "0" && hard == "0";
        }
        if (!coreLimitZero)
            usleep(10000);
    }
    struct stat st
    {
    };
    const bool statted = stat((proc / "status").c_str(), &st) == 0;
    const std::string status = readFile(proc / "status");
    close(pipeFds[1]); // no passwords: it goes on and fails on the missing archive
    int exitStatus = 0;
    waitpid(pid, &exitStatus, 0);
    EXPECT_TRUE(coreLimitZero) << "core file size limit not 0";
    ASSERT_TRUE(statted);
    EXPECT_NE(status.find("Uid:\t" + std::to_string(geteuid() == 0 ? 65534 : geteuid())),
              std::string::npos)
        << status;
    EXPECT_EQ(st.st_uid, 0u) << "/proc/PID/status not root's: the process is dumpable";
    EXPECT_EQ(WEXITSTATUS(exitStatus), 2);
}
