#pragma once

#include "common/result.h"
#include "extractorprotocol.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvanta::extractor {

// Exit statuses of Unzip; the usage text lists them.
using ExitCode = exchange::ExtractorExit;

struct Options
{
    std::string archive;
    std::string destination = ".";
    std::string beneath; // when set, destination must lie below it, reached without links
    bool overwrite = false;
    bool resume = false; // files and links a cut-off run finished count as extracted
    bool quiet = false;
    bool progress = false; // "PROGRESS done total" lines on standard output
    unsigned threads = 0;  // 0: one per core
    // --max-bytes: the most file content it may write, below the free space (a share of the
    // disk for archives found inside extracted ones); more fails as too little free space.
    std::optional<uint64_t> maxBytes;
    // Tried in turn on encrypted ZIP entries (--passwords-stdin); never printed.
    std::vector<std::string> passwords;
    // The code page of ZIP names that need one (--name-encoding); empty: told from the names.
    std::string nameEncoding;
};

struct Problem
{
    std::string entry; // printable entry name
    std::string reason;
};

// An entry whose absolute name was made relative, and where it went.
struct MadeRelative
{
    std::string entry; // printable entry name
    std::string path;  // below the destination
};

struct Report
{
    ExitCode code = ExitCode::Success;
    std::string archiveReason;     // set when the archive or destination failed as a whole
    std::vector<Problem> problems; // in archive order
    std::vector<std::string> kept; // files that already existed and were left as they were
    // Extracted inside, their absolute names made relative.
    std::vector<MadeRelative> madeRelative;
    // Extracted under a name the platform can hold (Windows: windowsSafeName).
    std::vector<MadeRelative> madeHoldable;
    size_t entries = 0;
    size_t files = 0; // files written
    size_t folders = 0;
};

// Extracts every entry of the archive below options.destination. The archive is checked as a
// whole first (complete, consistent, no overlapping entries, fits the free space); then entries
// are written by one worker per core, each file appearing under its name only when verified.
// Progress lines, when asked for, go to progressOut.
Report extractArchive(const Options& options, std::ostream& progressOut);

// Prints the entries (size, date, time, name) in the style of unzip -l; ZIP names that need a
// code page are read as extraction reads them (Options::nameEncoding).
Result<void> listArchive(const std::string& archive, std::ostream& out,
                         const std::string& nameEncoding = {});

// The whole program: parses arguments, runs, prints problems and the summary.
// `in` is read only when --args-stdin asks for it.
int runCommandLine(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                   std::ostream& err);

std::string usageText();
std::string versionText();

} // namespace corvanta::extractor
