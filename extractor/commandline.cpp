#include "extractor.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace extractor {

namespace {

void archiveChanged(int)
{
    // A mapped file failed under us: the archive shrank (someone is rewriting it), or a file
    // system without space reservation ran full. Nothing sensible can go on; the files being
    // written are unnamed and vanish with the process.
    static const char message[] =
        "the archive changed while it was being read, or the disk is full\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(static_cast<int>(ExitCode::ArchiveUnreadable));
}

int usageError(std::ostream& err, const std::string& message)
{
    err << message << "; run Unzip -h for help\n";
    return static_cast<int>(ExitCode::Usage);
}

} // namespace

std::string usageText()
{
    return "Usage: Unzip ARCHIVE [-d DIR] [-o] [-q]\n"
           "       Unzip -l ARCHIVE\n"
           "       Unzip -h\n"
           "\n"
           "Extracts every entry of the ZIP archive ARCHIVE below DIR, keeping its folder "
           "structure.\n"
           "\n"
           "  -d DIR  extract into DIR (default: the current folder); DIR and its missing\n"
           "          parents are created\n"
           "  -o      overwrite existing regular files; without it no existing file is changed\n"
           "  -l      list the entries instead of extracting them\n"
           "  -q      quiet: print nothing but problems\n"
           "  -h      show this text\n"
           "\n"
           "Entries whose path would leave DIR, symbolic links and special files are never\n"
           "created, and nothing is written through a link that already sits in DIR. Each file\n"
           "appears under its name only when it is complete and verified.\n"
           "\n"
           "Exit status:\n"
           "  0  every entry was extracted or was already present\n"
           "  1  some entries could not be extracted (one line each on standard error,\n"
           "     then a summary line)\n"
           "  2  the archive is unreadable: missing, not a ZIP archive, incomplete, damaged\n"
           "     or refused as a whole; nothing was extracted\n"
           "  3  DIR cannot be created or opened, or has too little free space; nothing was\n"
           "     extracted\n"
           "  4  wrong command line\n";
}

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    if (arguments.empty()) {
        out << usageText();
        return static_cast<int>(ExitCode::Usage);
    }
    Options options;
    bool list = false;
    bool haveArchive = false;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            if (a == "-h" || a == "--help" || a == "-?") {
                out << usageText();
                return static_cast<int>(ExitCode::Success);
            } else if (a == "-d") {
                if (++i == arguments.size())
                    return usageError(err, "-d needs a folder");
                options.destination = arguments[i];
            } else if (a == "-o") {
                options.overwrite = true;
            } else if (a == "-q") {
                options.quiet = true;
            } else if (a == "-l") {
                list = true;
            } else if (a == "--") {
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
    if (options.destination.empty())
        return usageError(err, "-d needs a folder");

    // Without TZ the C library re-reads /etc/localtime for every DOS time libzip converts;
    // naming the same file once keeps the local time and saves system calls per entry.
    setenv("TZ", ":/etc/localtime", 0);

    struct sigaction action = {};
    action.sa_handler = archiveChanged;
    sigaction(SIGBUS, &action, nullptr);

    if (list) {
        std::string reason;
        const ExitCode code = listArchive(options.archive, out, reason);
        if (code != ExitCode::Success)
            err << options.archive << ": " << reason << '\n';
        return static_cast<int>(code);
    }

    const Report report = extractArchive(options);
    if (!report.archiveReason.empty()) {
        err << options.archive << ": " << report.archiveReason << '\n';
        return static_cast<int>(report.code);
    }
    if (!options.quiet) {
        for (const std::string& name : report.alreadyPresent)
            out << name << ": already exists, not overwritten\n";
    }
    for (const Problem& problem : report.problems)
        err << problem.entry << ": " << problem.reason << '\n';
    if (!report.problems.empty()) {
        const Problem& first = report.problems.front();
        err << report.problems.size() << " of " << report.entries
            << " entries could not be extracted (first: " << first.entry << ": " << first.reason
            << ")\n";
    } else if (!options.quiet) {
        out << "Extracted " << report.files << (report.files == 1 ? " file" : " files") << " and "
            << report.folders << (report.folders == 1 ? " folder" : " folders") << " to "
            << options.destination;
        if (!report.alreadyPresent.empty())
            out << "; " << report.alreadyPresent.size() << " already present";
        out << '\n';
    }
    out.flush();
    err.flush();
    return static_cast<int>(report.code);
}

} // namespace extractor
