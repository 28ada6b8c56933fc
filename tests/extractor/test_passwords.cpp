// Encrypted ZIP archives made at test time by zip (ZipCrypto) and 7zz (WinZip AES), 7z archives
// by 7zz (AES-256, names encrypted or not), and RAR 4 and RAR 5 archives by the tests' RAR
// writer, opened by the real Unzip with passwords on its standard input; the real encrypted RAR
// files where they are.

#include "extractorprotocol.h"
#include "scratch.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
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
        // ZipCrypto's one-byte check lets a wrong password through to an entry's data once in
        // 256 (the archive is made anew each run): that entry then fails as "wrong password,
        // or damaged data", and the archive is no longer refused whole.
        if (std::string_view(c.archive) == "zipcrypto.zip" && !c.passwords.empty() && c.code != 0 &&
            r.err.find(corvanta::exchange::kWrongPasswordOrDamagedPhrase) != std::string::npos) {
            EXPECT_EQ(r.code, int(corvanta::exchange::ExtractorExit::EntriesFailed)) << r.err;
            continue;
        }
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

// RAR archives of stored files made by the tests' writer, encrypted as RAR 5 does (AES-256, a
// password check value and checksums keyed by the password) and as RAR 4 does (AES-128 under
// RAR 3's SHA-1 key, no check value: only the CRC tells a wrong password), with file data alone
// encrypted, with every header encrypted too, and in a set of parts: each password is tried in
// turn; an archive none of whose files opens is refused whole, no folder made.
TEST(Passwords, RarStoredDataIsDecryptedWithTheGivenPasswords)
{
    static TempDir made;
    const fs::path files = made.path / "files";
    writeFile(files / "notes/invoice.txt", content("invoice", 3000));
    writeFile(files / "notes/scan.bin", content("scan", 70001));
    writeFile(files / "notes/empty", "");
    struct Archive
    {
        const char* name; // the first part's
        std::vector<std::string> options;
        // RAR 4 has no check value: nothing tells a wrong password on an empty file, which
        // holds nothing to keep secret.
        bool emptyOpensAlways = false;
        std::string password = "s3cret";
    };
    const std::vector<Archive> archives{
        {"sealed.rar", {}},
        {"sealed4.rar", {"--format", "4"}, true},
        // Long enough for RAR 3's SHA-1 to write hashed blocks back into what the key
        // derivation hashes again.
        {"long4.rar", {"--format", "4"}, true, "a password of forty characters, or more!"},
        {"hidden.rar", {"--encrypt-headers"}},
        {"hidden4.rar", {"--format", "4", "--encrypt-headers"}},
        // The data of scan.bin is cut into pieces across the parts.
        {"set.part1.rar", {"--volume-size", "30000"}},
        {"hiddenset.part1.rar", {"--volume-size", "30000", "--encrypt-headers"}},
    };
    struct Case
    {
        std::vector<std::string> passwords;
        int code;
        std::string lastLine; // empty: success
    };
    const std::string noPassword = "encrypted; no password given";
    for (const Archive& archive : archives) {
        SCOPED_TRACE(archive.name);
        std::vector<std::string> write{"python3", CORVANTA_RAR_WRITER, "--password",
                                       archive.password};
        write.insert(write.end(), archive.options.begin(), archive.options.end());
        const std::string name = archive.name;
        write.push_back("../" + (name.find(".part1.") != std::string::npos
                                     ? name.substr(0, name.find(".part1.")) + ".rar"
                                     : name));
        write.push_back("notes");
        const RunResult written = run(write, {}, files);
        ASSERT_EQ(written.code, 0) << written.err;
        const std::string wholly = (made.path / name).string() + ": ";
        const std::vector<Case> cases{
            {{archive.password}, 0, ""},
            {{"not-it", archive.password, "later"}, 0, ""},
            {{"not-it", "also-not", archive.password}, 0, ""},
            {{"not-it", "S3cret"},
             archive.emptyOpensAlways ? 1 : 2,
             archive.emptyOpensAlways ? "2 of 4 entries could not be extracted (first: "
                                        "notes/invoice.txt: wrong password)"
                                      : wholly + "wrong password"},
            {{}, 2, wholly + noPassword},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.passwords.size()) + " passwords");
            TempDir out;
            const RunResult r = unzip(made.path / name, out.path, c.passwords);
            EXPECT_EQ(r.code, c.code) << r.err;
            for (const std::string& p : c.passwords)
                EXPECT_EQ((r.out + r.err).find(p), std::string::npos) << r.out << r.err;
            if (c.code != 0) {
                EXPECT_EQ(r.lastErrLine(), c.lastLine);
                EXPECT_FALSE(fs::exists(out.path / "notes/invoice.txt"));
                EXPECT_FALSE(fs::exists(out.path / "notes/scan.bin"));
                if (c.code == 2) {
                    EXPECT_TRUE(fs::is_empty(out.path)) << "a folder made for nothing";
                }
                continue;
            }
            for (const char* file : {"notes/invoice.txt", "notes/scan.bin", "notes/empty"})
                EXPECT_EQ(readFile(out.path / file), readFile(files / file)) << file;
        }
    }
}

// Each key of RAR 4 costs 2^18 rounds of SHA-1, and RAR writes one salt for an archive's
// headers: a file whose encrypted headers each bring a salt of their own is refused as damaged
// once it has brought a few, not followed through thousands of derivations.
TEST(Passwords, Rar4HeadersWithSaltsOfTheirOwnAreRefused)
{
    TempDir made;
    const std::string script =
        "import os, sys\n"
        "sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
        "import rarwriter\n"
        "writer = rarwriter.Rar4(True, None, True)\n"
        "out = writer.SIGNATURE + writer.main(False, 0)\n"
        "for i in range(20):\n"
        "    writer.sealing = rarwriter.Rar4Sealing('pw')\n"
        "    out += writer.file(rarwriter.Entry('f%d' % i, b'x'), b'x', False, False, 0)\n"
        "open('salty.rar', 'wb').write(out)\n";
    const RunResult written = run({"python3", "-c", script, CORVANTA_RAR_WRITER}, {}, made.path);
    ASSERT_EQ(written.code, 0) << written.err;
    TempDir out;
    const RunResult r = unzip(made.path / "salty.rar", out.path, {"pw"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.lastErrLine(),
              (made.path / "salty.rar").string() +
                  ": damaged archive (its headers bring more salts than RAR writes)");
}

// RAR 4 writes a name beyond ASCII twice, an OEM form and then its Unicode form, which
// libarchive decodes: an encrypted file so named that no password opens still says why, beside
// a plain one, and opens with the right password.
TEST(Passwords, Rar4FilesNamedBeyondAsciiSayWhyTheyFail)
{
    TempDir made;
    const std::string script =
        "import os, sys, zlib\n"
        "sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
        "import rarwriter\n"
        "writer = rarwriter.Rar4(True, None, False, oem_names=True)\n"
        "out = writer.SIGNATURE + writer.main(False, 0)\n"
        "for name, data, password in (('plain.txt', b'plain', None),\n"
        "                             ('\u00e9t\u00e9 \u0394.txt', b'summer', 's3cret')):\n"
        "    writer.sealing = rarwriter.Rar4Sealing(password) if password else None\n"
        "    out += writer.file(rarwriter.Entry(name, data), data, False, False, "
        "zlib.crc32(data))\n"
        "open('names.rar', 'wb').write(out + writer.end(False))\n";
    const RunResult written = run({"python3", "-c", script, CORVANTA_RAR_WRITER}, {}, made.path);
    ASSERT_EQ(written.code, 0) << written.err;
    const std::string name = "\u00e9t\u00e9 \u0394.txt";
    struct Case
    {
        std::vector<std::string> passwords;
        std::string lastLine; // empty: success
    };
    const std::vector<Case> cases{
        {{"not-it"}, "1 of 2 entries could not be extracted (first: " + name + ": wrong password)"},
        {{},
         "1 of 2 entries could not be extracted (first: " + name +
             ": encrypted; no password given)"},
        {{"not-it", "s3cret"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.passwords.size()) + " passwords");
        TempDir out;
        const RunResult r = unzip(made.path / "names.rar", out.path, c.passwords);
        EXPECT_EQ(r.code, c.lastLine.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(readFile(out.path / "plain.txt"), "plain");
        if (c.lastLine.empty()) {
            EXPECT_EQ(readFile(out.path / name), "summer");
        } else {
            EXPECT_EQ(r.lastErrLine(), c.lastLine);
        }
    }
}

// The real RAR files (WinRAR's, data compressed beneath the encryption; without encrypted
// names b.txt and d.txt have passwords of their own): libarchive decodes what the passwords
// decrypt. RAR 5's check value tells a wrong password at once, RAR 4's CRC only once the file
// is decoded; with encrypted headers the archive needs a password before anything is read. The
// plain files beside are extracted whatever is given.
TEST(Passwords, RealRarFilesAreDecryptedWithTheGivenPasswords)
{
    const fs::path fixtures = CORVANTA_RAR_FIXTURES;
    if (!fs::exists(fixtures))
        GTEST_SKIP() << "no RAR fixtures at ../shared/fixtures/rar (" << fixtures << ")";
    struct Case
    {
        const char* archive;
        std::vector<std::string> passwords;
        std::vector<std::string> extracted;
        std::string lastLine; // empty: success
    };
    const std::vector<std::string> all{"a.txt", "b.txt", "c.txt", "d.txt"};
    const std::vector<Case> cases{
        {"rar5_encrypted.rar",
         {"not-it"},
         {"a.txt", "c.txt"},
         "2 of 4 entries could not be extracted (first: b.txt: wrong password)"},
        {"rar5_encrypted.rar",
         {"not-it", "password"},
         {"a.txt", "b.txt", "c.txt"},
         "1 of 4 entries could not be extracted (first: d.txt: wrong password)"},
        {"rar5_encrypted.rar", {"password2", "password"}, all, ""},
        {"rar5_solid_encrypted.rar", {"not-it", "password"}, all, ""},
        {"rar4_encrypted.rar",
         {"not-it"},
         {"a.txt", "c.txt"},
         "2 of 4 entries could not be extracted (first: b.txt: wrong password)"},
        {"rar4_encrypted.rar",
         {},
         {"a.txt", "c.txt"},
         "2 of 4 entries could not be extracted (first: b.txt: encrypted; no password given)"},
        {"rar4_encrypted.rar",
         {"not-it", "password"},
         {"a.txt", "b.txt", "c.txt"},
         "1 of 4 entries could not be extracted (first: d.txt: wrong password)"},
        {"rar4_encrypted.rar", {"not-it", "password2", "password"}, all, ""},
        {"rar4_encrypted_filenames.rar", {"not-it", "x", "password"}, all, ""},
        {"rar4_encrypted_filenames.rar",
         {"not-it"},
         {},
         (fixtures / "rar4_encrypted_filenames.rar").string() + ": wrong password"},
        {"rar5_encrypted_filenames.rar", {"not-it", "x", "password"}, all, ""},
        {"rar5_solid_encrypted_filenames.rar", {"password"}, all, ""},
        {"rar5_encrypted_filenames.rar",
         {},
         {},
         (fixtures / "rar5_encrypted_filenames.rar").string() + ": encrypted; no password given"},
        // libarchive reads no solid RAR 4 file after the first, plain or decrypted.
        {"rar4_solid_encrypted.rar",
         {"password", "password2"},
         {"a.txt"},
         "1 of 2 entries could not be extracted (first: " +
             (fixtures / "rar4_solid_encrypted.rar").string() +
             ": damaged archive (RAR solid archive support unavailable.))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " with " + std::to_string(c.passwords.size()));
        TempDir out;
        const RunResult r = unzip(fixtures / c.archive, out.path, c.passwords);
        EXPECT_EQ(r.code, c.lastLine.empty() ? 0 : c.extracted.empty() ? 2 : 1) << r.err;
        if (!c.lastLine.empty()) {
            EXPECT_EQ(r.lastErrLine(), c.lastLine);
        }
        for (const std::string& name : all) {
            const bool wanted =
                std::find(c.extracted.begin(), c.extracted.end(), name) != c.extracted.end();
            EXPECT_EQ(fs::exists(out.path / name), wanted) << name;
            if (wanted) {
                EXPECT_EQ(readFile(out.path / name), "This is from " + name) << name;
            }
        }
    }
    // Data (a stored and a compressed file) and headers encrypted under one password.
    for (const char* archive : {"rar_encryption_data.rar", "rar_encryption_header.rar"}) {
        SCOPED_TRACE(archive);
        TempDir out;
        const RunResult r = unzip(fixtures / archive, out.path, {"1234", "12345678"});
        EXPECT_EQ(r.code, 0) << r.err;
        for (const char* name : {"foo.txt", "bar.txt"})
            EXPECT_EQ(readFile(out.path / name), "data of " + std::string(name) + "\n") << name;
    }
}

// Real RAR 5 data (compressed by RAR, from the fixtures) encrypted by the tests' writer in sets
// of parts, its compressed stream cut across them: each piece is decrypted under its own IV,
// and the stream's end found in the last piece read joined with those before. A solid set one
// of whose parts ends with a whole file after a file continued into it is where libarchive
// stops reading without a word: the files it did not give are told.
TEST(Passwords, RealRar5DataInEncryptedSetsIsDecryptedAcrossTheParts)
{
    const fs::path fixtures = CORVANTA_RAR_FIXTURES;
    if (!fs::exists(fixtures))
        GTEST_SKIP() << "no RAR fixtures at ../shared/fixtures/rar (" << fixtures << ")";
    struct Case
    {
        const char* source;
        std::vector<std::string> options;
        size_t extracted;
        std::string lastLine; // empty: success
    };
    const std::vector<Case> cases{
        {"rar5_compressed.rar", {"--volume-size", "160"}, 1, ""},
        {"rar5_compressed.rar", {"--volume-size", "160", "--encrypt-headers"}, 1, ""},
        {"rar5_multiple_files.rar", {"--volume-size", "500", "--encrypt-headers"}, 4, ""},
        {"rar5_solid.rar",
         {"--volume-size", "200"},
         3,
         "1 of 4 entries could not be extracted (first: {set}: damaged archive, or a set "
         "libarchive cannot read whole: 4 of its 7 files not read)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.options.back());
        TempDir made;
        std::vector<std::string> write{"python3",    CORVANTA_RAR_WRITER,
                                       "--reseal",   (fixtures / c.source).string(),
                                       "--password", "s3cret"};
        write.insert(write.end(), c.options.begin(), c.options.end());
        write.push_back("set.rar");
        const RunResult written = run(write, {}, made.path);
        ASSERT_EQ(written.code, 0) << written.err;
        TempDir plain;
        ASSERT_EQ(unzip(fixtures / c.source, plain.path, {}).code, 0);
        TempDir out;
        const fs::path first = made.path / "set.part1.rar";
        const RunResult r = unzip(first, out.path, {"not-it", "s3cret"});
        EXPECT_EQ(r.code, c.lastLine.empty() ? 0 : 1) << r.err;
        if (!c.lastLine.empty()) {
            std::string line = c.lastLine;
            line.replace(line.find("{set}"), 5, first.string());
            EXPECT_EQ(r.lastErrLine(), line);
        }
        size_t same = 0;
        for (const auto& file : fs::directory_iterator(plain.path))
            same += readFile(out.path / file.path().filename()) == readFile(file.path()) ? 1 : 0;
        EXPECT_EQ(same, c.extracted);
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

namespace {

// The archives of the tests on which libraries a run loads: a plain ZIP (one entry deflated,
// one stored), a ZIP with a bzip2 entry, an encrypted RAR 5 and a plain tar.gz.
const fs::path& libraryArchives()
{
    static TempDir made;
    static bool done = false;
    if (done)
        return made.path;
    done = true;
    const fs::path files = archives() / "files";
    const auto ok = [](const RunResult& r) { EXPECT_EQ(r.code, 0) << r.out << r.err; };
    const std::string at = made.path.string() + '/';
    ok(run({"zip", "-q", at + "plain.zip", "invoice.txt"}, {}, files));
    ok(run({"zip", "-q", "-0", at + "plain.zip", "scans/page.txt"}, {}, files));
    ok(run({"zip", "-q", "-Z", "bzip2", at + "bzip2.zip", "invoice.txt"}, {}, files));
    ok(run(
        {"python3", CORVANTA_RAR_WRITER, "--password", "s3cret", at + "sealed.rar", "invoice.txt"},
        {}, files));
    ok(run({"tar", "-czf", at + "plain.tar.gz", "invoice.txt"}, {}, files));
    return made.path;
}

// The shared objects a run of Unzip loaded (their names, "libzip.so.4"), as the dynamic loader
// itself reports them; the run's result in result.
std::set<std::string> librariesLoaded(const fs::path& archive, const fs::path& destination,
                                      const std::vector<std::string>& passwords, RunResult& result,
                                      const std::string& libraryPath = {})
{
    TempDir trace;
    std::vector<std::string> command{"env", "LD_DEBUG=files",
                                     "LD_DEBUG_OUTPUT=" + (trace.path / "loader").string()};
    if (!libraryPath.empty())
        command.push_back("LD_LIBRARY_PATH=" + libraryPath);
    command.insert(command.end(), {UNZIP_PATH, "--args-stdin", "--passwords-stdin"});
    result =
        run(command,
            records({archive.string(), "-d", destination.string()}) + '\0' + records(passwords),
            fs::temp_directory_path());
    std::set<std::string> loaded;
    for (const auto& item : fs::directory_iterator(trace.path)) {
        std::istringstream lines(readFile(item.path()));
        for (std::string line; std::getline(lines, line);) {
            const size_t name = line.find("file=");
            if (name != std::string::npos)
                loaded.insert(line.substr(name + 5, line.find(' ', name) - name - 5));
        }
    }
    return loaded;
}

bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
}

} // namespace

// A plain ZIP, the archive most runs see, pays for no library it does not use: libzip (and the
// libcrypto it brings) come only with encrypted or bzip2 entries, libarchive only with 7z, RAR
// and tar, libcrypto alone with RAR keys.
TEST(Passwords, EachArchiveLoadsOnlyTheLibrariesItNeeds)
{
    struct Case
    {
        fs::path archive;
        std::vector<std::string> passwords;
        std::vector<std::string> loads;
        std::vector<std::string> neverLoads;
    };
    const fs::path& made = libraryArchives();
    const std::vector<Case> cases{
        {made / "plain.zip", {}, {}, {"libcrypto.so", "libzip.so", "libarchive.so"}},
        {archives() / "zipcrypto.zip",
         {"s3cret"},
         {"libzip.so", "libcrypto.so"},
         {"libarchive.so"}},
        {archives() / "aes.zip", {"s3cret"}, {"libzip.so", "libcrypto.so"}, {"libarchive.so"}},
        {made / "bzip2.zip", {}, {"libzip.so"}, {"libarchive.so"}},
        {made / "sealed.rar", {"s3cret"}, {"libarchive.so", "libcrypto.so"}, {"libzip.so"}},
        {made / "plain.tar.gz", {}, {"libarchive.so"}, {"libcrypto.so", "libzip.so"}},
    };
    const std::string invoice = readFile(archives() / "files/invoice.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive.filename().string());
        TempDir out;
        RunResult r;
        const std::set<std::string> loaded = librariesLoaded(c.archive, out.path, c.passwords, r);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(out.path / "invoice.txt"), invoice);
        ASSERT_TRUE(anyStartsWith(loaded, "libc.so")) << "the loader reported nothing";
        for (const std::string& library : c.loads)
            EXPECT_TRUE(anyStartsWith(loaded, library)) << library << " was not loaded";
        for (const std::string& library : c.neverLoads)
            EXPECT_FALSE(anyStartsWith(loaded, library)) << library << " was loaded";
    }
}

// Where libzip or libcrypto cannot be loaded, the archive that needs it fails, saying which
// library and why; a plain ZIP is extracted as ever.
TEST(Passwords, MissingLibraryFailsOnlyTheArchivesThatNeedIt)
{
    TempDir broken;
    for (const char* library : {"libzip.so.4", "libcrypto.so.3"})
        writeFile(broken.path / library, "not a shared object\n");
    struct Case
    {
        fs::path archive;
        std::vector<std::string> passwords;
        int code;
        std::string reason; // in the last line of standard error; empty: success
    };
    const std::string zipReason =
        "cannot read this archive: " + (broken.path / "libzip.so.4").string() +
        ": file too short " + "(install libzip4)";
    const std::vector<Case> cases{
        {libraryArchives() / "plain.zip", {}, 0, {}},
        {archives() / "zipcrypto.zip", {"s3cret"}, 2, zipReason},
        {libraryArchives() / "bzip2.zip", {}, 2, zipReason},
        {libraryArchives() / "sealed.rar",
         {"s3cret"},
         1,
         "invoice.txt: cannot decrypt: " + (broken.path / "libcrypto.so.3").string() +
             ": file too short (install libssl3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive.filename().string());
        TempDir out;
        RunResult r;
        librariesLoaded(c.archive, out.path / "into", c.passwords, r, broken.path.string());
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            EXPECT_TRUE(fs::exists(out.path / "into/invoice.txt"));
            continue;
        }
        EXPECT_NE(r.lastErrLine().find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out.path / "into/invoice.txt"));
    }
}
