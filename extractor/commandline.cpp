#include "common/entryname.h"
#include "common/process.h"
#include "extractor.h"
#include "extractorprotocol.h"

#include <cstring>
#include <istream>
#include <iterator>
#include <libdeflate.h>
#include <lzma.h>
#include <zipconf.h>
#include <zstd.h>

namespace corvanta::extractor {

using namespace exchange;

namespace {

// Prints the long usage text first so that the message is the last line, where it is seen and
// where the usage text promises the reason. Returning the status lets callers report and leave in
// one statement.
int usageError(std::ostream& err, const std::string& message)
{
    err << usageText() << '\n' << message << "; run Unzip -h for help\n";
    return static_cast<int>(ExitCode::Usage);
}

// Gives "1 file" for 1 and "0 files" for 0.
std::string plural(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

// Standard input as NUL-ended records, read once when first asked for: the arguments of
// --args-stdin up to an empty record (or the end), then the passwords of --passwords-stdin.
// Bytes pass unchanged: any name the file system allows, any password.
class StandardInput
{
public:
    explicit StandardInput(std::istream& in) : m_in(in) {}
    ~StandardInput() { wipeSecret(m_bytes.data(), m_bytes.size()); }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

    // Leaves m_next just behind the empty record, where passwords() goes on. From "a", NUL, "-q",
    // NUL, NUL, "pw", NUL it returns "a" and "-q" and stops with m_next at 6, the "p".
    Result<std::vector<std::string>> arguments()
    {
        load();
        std::vector<std::string> records;
        while (m_next < m_bytes.size()) {
            const size_t end = m_bytes.find('\0', m_next);
            if (end == std::string::npos)
                return Failure{"--args-stdin: the last argument is not ended by a NUL byte"};
            const size_t start = m_next;
            // Moved before the test for an empty record, so that the ending record is consumed
            // too. Otherwise hasMore() would take its NUL for leftover input, and a run without
            // --passwords-stdin would be refused.
            m_next = end + 1;
            if (end == start)
                break;
            records.push_back(m_bytes.substr(start, end - start));
        }
        return records;
    }

    // What follows the arguments; empty records are no passwords.
    Result<std::vector<std::string>> passwords()
    {
        load();
        std::vector<std::string> records;
        while (m_next < m_bytes.size()) {
            const size_t end = m_bytes.find('\0', m_next);
            if (end == std::string::npos)
                return Failure{"--passwords-stdin: the last password is not ended by a NUL byte"};
            // Skipping empty records here, rather than stopping at them, means that a list of
            // passwords goes on to the end of the input.
            if (end > m_next)
                records.push_back(m_bytes.substr(m_next, end - m_next));
            m_next = end + 1;
        }
        return records;
    }

    // Does not load anything: until arguments() or passwords() has run it is false, so a run that
    // uses neither option leaves standard input unread.
    bool hasMore() const { return m_next < m_bytes.size(); }

private:
    // Read once and whole: a record cut short (the writer died) is never taken for a whole one.
    void load()
    {
        // A flag rather than a test for an empty buffer, so that empty input is not read a second
        // time.
        if (m_loaded)
            return;
        m_loaded = true;
        m_bytes.assign(std::istreambuf_iterator<char>(m_in), std::istreambuf_iterator<char>());
    }

    std::istream& m_in;
    bool m_loaded = false;
    std::string m_bytes;
    // Offset of the first byte not yet handed out, shared by arguments() and passwords(); it only
    // moves forward.
    size_t m_next = 0;
};

} // namespace

std::string usageText()
{
    return "Usage: Unzip ARCHIVE [-d DIR [--beneath BASE]] [-o | --resume] [-q] [--progress]\n"
           "             [--passwords-stdin] [--name-encoding CODEPAGE]\n"
           "       Unzip --args-stdin [--passwords-stdin] [OPTION...]\n"
           "       Unzip -l ARCHIVE\n"
           "       Unzip -h | --help | --version\n"
           "\n"
           "Extracts every entry of the archive ARCHIVE below DIR, keeping its folder "
           "structure.\n"
           "Reads ZIP (stored, Deflate, Deflate64, bzip2, LZMA, XZ, Zstd, PPMd), 7z, RAR 4 and\n"
           "RAR 5, and tar (ustar, pax, GNU) plain or compressed with gzip, bzip2, xz, zstd or\n"
           "lz4. Split sets are read from their first part: name.part1.rar, name.rar with\n"
           "name.r00..., name.7z.001, and name.zip with name.z01... For 7z, RAR and tar,\n"
           "symbolic links that stay inside DIR and hard links to files the same archive wrote\n"
           "are made (a hard link to a file that was kept is kept too); for RAR and tar\n"
           "progress counts archive bytes read. A damaged 7z folder fails its own files\n"
           "alone. In a tar the last copy of a name stands, sparse files keep\n"
           "their holes, and at most two layers of compression are unwrapped. A RAR file cut\n"
           "short, or a later part of a set given alone, is refused as a whole.\n"
           "\n"
           "  -d DIR      extract into DIR (default: the current folder); DIR and its missing\n"
           "              parents are created\n"
           "  --beneath BASE\n"
           "              DIR must lie at or below the folder BASE, and is opened from BASE one\n"
           "              folder at a time without following symbolic links: a link at any\n"
           "              step fails the run (status 3) before anything is written\n"
           "  -o          overwrite existing regular files; without it no existing file is\n"
           "              changed\n"
           "  --resume    this archive's extraction was cut off before: an existing file\n"
           "              with the entry's size and content (and a link as the entry makes\n"
           "              it) counts as extracted, not as kept\n"
           "  -l          list the entries instead of extracting them\n"
           "  -q          quiet: print nothing but problems\n"
           "  --progress  print \"PROGRESS DONE TOTAL\" lines on standard output while\n"
           "              extracting: DONE and TOTAL are bytes of file content, at most four\n"
           "              lines a second, the last one with DONE equal to TOTAL\n"
           "  --max-bytes N\n"
           "              write at most N bytes of file content, though more is free; an\n"
           "              archive that holds more fails as for too little free space\n"
           "  --args-stdin\n"
           "              read further arguments from standard input, each ended by a NUL\n"
           "              byte, taken as raw bytes exactly as if they were on the command line\n"
           "              here (names need not be valid UTF-8); an empty one ends them\n"
           "  --passwords-stdin\n"
           "              read passwords for encrypted ZIP entries (ZipCrypto and AES), 7z\n"
           "              archives (AES-256, encrypted names too) and RAR archives (RAR 5 and\n"
           "              RAR 3/4, data or headers encrypted) from\n"
           "              standard input, each ended by a NUL byte; with --args-stdin they\n"
           "              follow the arguments after an empty one. Each is tried in turn; an\n"
           "              entry none opens fails with \"wrong password\". Passwords are never\n"
           "              taken from the command line, which other users can read; a process\n"
           "              that reads them writes no core file and cannot be debugged\n"
           "  --name-encoding CODEPAGE\n"
           "              read ZIP names that have no UTF-8 flag and are not UTF-8 in CODEPAGE\n"
           "              (CP866, CP932, KOI8-R..., any the C library converts); auto, the\n"
           "              default, tells it from the names (see below)\n"
           "  -h, --help  show this text\n"
           "  --version   show the version\n"
           "\n"
           "Entries whose path would leave DIR (a \"..\" in it), symbolic links in ZIP archives\n"
           "(and links leading out of DIR in others) and special files are never created, and\n"
           "nothing is written through a link that already sits in DIR. Absolute names\n"
           "(\"/a/b\", \"C:\\a\") lose their leading \"/\" or drive and are extracted inside\n"
           "DIR, which one line tells. An entry whose mode has no file type, or in a ZIP\n"
           "archive a type ZIP cannot hold (a FIFO's), is a regular file; a ZIP entry marked\n"
           "only by the MS-DOS folder attribute is a folder. Each file appears under its name\n"
           "only when it is complete and verified. ZIP names without the UTF-8 flag are read\n"
           "as UTF-8 when they are valid UTF-8; the others, all together, in the code page\n"
           "uchardet tells for a non-Latin script (Cyrillic, Chinese, Japanese, Korean,\n"
           "Thai), else where it is not sure in the DOS code page of the locale's language\n"
           "(LC_ALL, LC_CTYPE or LANG: CP866 for Russian, CP932 for Japanese...), else in\n"
           "code page 437. Names that are not UTF-8 are shown with U+FFFD for their\n"
           "undecodable bytes.\n"
           "\n"
           "Exit status (the last line on standard error gives the reason of a failure):\n"
           "  0  every entry was extracted\n"
           "  1  some entries could not be extracted, the others were (one line each on\n"
           "     standard error, then a summary line)\n"
           "  2  the archive is unreadable: missing, not a ZIP archive, incomplete, damaged\n"
           "     or refused as a whole (as one none of whose files opens without another\n"
           "     password); nothing was extracted\n"
           "  3  DIR cannot be created, opened or written, or has too little free space;\n"
           "     nothing was extracted\n"
           "  4  wrong command line\n"
           "  5  files of the same name already existed and were kept (without -o); every\n"
           "     other entry was extracted\n";
}

std::string versionText()
{
    return std::string("Unzip (Corvanta Archive Watch) ") + CORVANTA_VERSION + "\nlibzip " +
           LIBZIP_VERSION + ", liblzma " + lzma_version_string() + ", libzstd " +
           ZSTD_versionString() + ", libdeflate " + LIBDEFLATE_VERSION_STRING + ", unarr\n";
}

int runCommandLine(const std::vector<std::string>& commandLine, std::istream& in, std::ostream& out,
                   std::ostream& err)
{
    if (commandLine.empty())
        return usageError(err, "no archive given");
    std::vector<std::string> arguments = commandLine;
    Options options;
    bool list = false;
    bool haveArchive = false;
    bool optionsEnded = false;
    bool readStdin = false;
    bool readPasswords = false;
    StandardInput input(in);
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string a = arguments[i];
        if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            if (a == "-h" || a == "--help" || a == "-?") {
                out << usageText();
                return static_cast<int>(ExitCode::Success);
            } else if (a == "--version") {
                out << versionText();
                return static_cast<int>(ExitCode::Success);
            } else if (a == kExtractorDestinationOption) {
                if (++i == arguments.size())
                    return usageError(err, "-d needs a folder");
                options.destination = arguments[i];
            } else if (a == kExtractorOverwriteOption) {
                options.overwrite = true;
            } else if (a == kExtractorResumeOption) {
                options.resume = true;
            } else if (a == kExtractorQuietOption) {
                options.quiet = true;
            } else if (a == kExtractorListOption) {
                list = true;
            } else if (a == kExtractorBeneathOption) {
                if (++i == arguments.size())
                    return usageError(err, "--beneath needs a folder");
                options.beneath = arguments[i];
            } else if (a == kExtractorArgumentsOnStdin) {
                if (readStdin)
                    return usageError(err, "--args-stdin given twice");
                readStdin = true;
                Result<std::vector<std::string>> more = input.arguments();
                if (!more)
                    return usageError(err, more.reason());
                arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 more->begin(), more->end());
            } else if (a == kExtractorPasswordsOnStdin) {
                readPasswords = true;
            } else if (a == kExtractorProgressOption) {
                options.progress = true;
            } else if (a == kExtractorNameEncodingOption) {
                if (++i == arguments.size())
                    return usageError(err, "--name-encoding needs a code page");
                const std::string& page = arguments[i];
                if (page == kExtractorNameEncodingAuto || page == "AUTO")
                    options.nameEncoding.clear();
                else if (!isUsableCodePage(page))
                    return usageError(err,
                                      "--name-encoding: unknown code page " + printableName(page));
                else
                    options.nameEncoding = page;
            } else if (a == kExtractorMaxBytesOption) {
                if (++i == arguments.size() || arguments[i].empty() ||
                    arguments[i].find_first_not_of("0123456789") != std::string::npos ||
                    arguments[i].size() > 19)
                    return usageError(err, "--max-bytes needs a number of bytes");
                options.maxBytes = std::stoull(arguments[i]);
            } else if (a == kExtractorEndOfOptions) {
                optionsEnded = true;
            } else {
                return usageError(err, "unknown option " + a);
            }
        } else if (!haveArchive) {
            options.archive = a;
            haveArchive = true;
        } else {
            return usageError(err, "more than one archive given (" + a + ")");
        }
    }
    if (!haveArchive)
        return usageError(err, "no archive given");
    // Read after the arguments, whatever the order of the two options.
    if (readPasswords) {
        keepSecretsOutOfCoreFiles();
        Result<std::vector<std::string>> passwords = input.passwords();
        if (!passwords)
            return usageError(err, passwords.reason());
        options.passwords = std::move(passwords.value());
    } else if (input.hasMore()) {
        return usageError(err, "--args-stdin: records after the empty one, but no "
                               "--passwords-stdin");
    }
    const struct PasswordWipe
    {
        std::vector<std::string>& passwords;
        ~PasswordWipe()
        {
            for (std::string& password : passwords)
                wipeSecret(password.data(), password.size());
        }
    } wipe{options.passwords};

    if (list) {
        const Result<void> listed = listArchive(options.archive, out, options.nameEncoding);
        if (!listed) {
            err << options.archive << ": " << listed.reason() << '\n';
            return static_cast<int>(ExitCode::ArchiveUnreadable);
        }
        return static_cast<int>(ExitCode::Success);
    }

    const Report report = extractArchive(options, out);
    if (!report.archiveReason.empty()) {
        err << options.archive << kExtractorReasonSeparator << report.archiveReason << '\n';
        return static_cast<int>(report.code);
    }
    if (!options.quiet) {
        for (const std::string& name : report.kept)
            out << name << ": already exists, kept\n";
        if (!report.madeRelative.empty()) {
            const MadeRelative& first = report.madeRelative.front();
            const std::string where = printableName(first.path) + " in " + options.destination;
            if (report.madeRelative.size() == 1)
                out << "1 absolute name extracted inside the folder: " << first.entry << " as "
                    << where << '\n';
            else
                out << report.madeRelative.size()
                    << " absolute names extracted inside the folder (first: " << first.entry
                    << " as " << where << ")\n";
        }
        if (!report.madeHoldable.empty()) {
            const MadeRelative& first = report.madeHoldable.front();
            const std::string where = printableName(first.path) + " in " + options.destination;
            if (report.madeHoldable.size() == 1)
                out << "1 name Windows cannot hold extracted under a safe name: " << first.entry
                    << " as " << where << '\n';
            else
                out << report.madeHoldable.size()
                    << " names Windows cannot hold extracted under safe names (first: "
                    << first.entry << " as " << where << ")\n";
        }
    }
    for (const Problem& problem : report.problems)
        err << problem.entry << kExtractorReasonSeparator << problem.reason << '\n';
    if (!report.kept.empty()) {
        err << (report.kept.size() == 1
                    ? "1 file already exists and was kept"
                    : plural(report.kept.size(), "file", "files") + " already exist and were kept")
            << " (first: " << report.kept.front() << ")\n";
    }
    if (!report.problems.empty()) {
        const Problem& first = report.problems.front();
        err << report.problems.size() << " of " << report.entries
            << " entries could not be extracted (first: " << first.entry
            << kExtractorReasonSeparator << first.reason << ")\n";
    }
    if (!options.quiet) {
        out << kExtractorSummaryPrefix << plural(report.files, "file", "files") << " and "
            << plural(report.folders, "folder", "folders") << " to " << options.destination << '\n';
    }
    out.flush();
    err.flush();
    return static_cast<int>(report.code);
}

} // namespace corvanta::extractor
