#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace extractor {

// Exit statuses of Unzip; the usage text lists them.
enum class ExitCode : int
{
    Success = 0,             // every entry extracted or already present
    EntriesFailed = 1,       // some entries could not be extracted; the others were
    ArchiveUnreadable = 2,   // not a ZIP archive, incomplete, damaged or refused as a whole
    DestinationUnusable = 3, // the folder cannot be created or opened, or lacks free space
    Usage = 4,               // wrong command line
};

struct Options
{
    std::string archive;
    std::string destination = ".";
    bool overwrite = false;
    bool quiet = false;
    unsigned threads = 0; // 0: one per core
};

struct Problem
{
    std::string entry; // printable entry name
    std::string reason;
};

struct Report
{
    ExitCode code = ExitCode::Success;
    std::string archiveReason;     // set when the archive or destination failed as a whole
    std::vector<Problem> problems; // in archive order
    std::vector<std::string> alreadyPresent;
    size_t entries = 0;
    size_t files = 0; // files written
    size_t folders = 0;
};

// Extracts every entry of the archive below options.destination. The archive is checked as a
// whole first (complete, consistent, no overlapping entries, fits the free space); then entries
// are written by one worker per core, each file appearing under its name only when verified.
Report extractArchive(const Options& options);

// Prints the entries (size, date, time, name) in the style of unzip -l.
ExitCode listArchive(const std::string& archive, std::ostream& out, std::string& reason);

// The whole program: parses arguments, runs, prints problems and the summary.
int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

std::string usageText();

} // namespace extractor
