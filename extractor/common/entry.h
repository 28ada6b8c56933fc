#pragma once

#include "common/destination.h"

#include <cstdint>
#include <string>

namespace corvanta::extractor {

struct EntryRecord; // a ZIP entry's central-directory record (zip/zipcentraldirectory.h)

enum class EntryKind
{
    File,
    Folder,
};

enum class EntryStatus
{
    Pending,
    Done,
    AlreadyPresent,
    Failed,
};

// What is to be made of one archive entry, and in the end what became of it.
struct Entry
{
    const EntryRecord* record = nullptr;
    std::string name; // printable
    EntryKind kind = EntryKind::File;
    std::string folderPath; // relative to the destination, '/'-separated
    std::string leaf;       // file name within its folder
    int folder = -1;        // Destination folder id, once made
    uint64_t size = 0;
    int64_t mtime = 0;
    unsigned mode = 0666;
    EntryStatus status = EntryStatus::Pending;
    std::string reason;
    bool madeRelative = false; // its absolute name was made relative (CleanedName)
    bool madeHoldable = false; // a name the platform cannot hold was changed (CleanedName)

    // Where it lands, relative to the destination.
    std::string path() const
    {
        if (folderPath.empty() || leaf.empty())
            return folderPath + leaf;
        return folderPath + '/' + leaf;
    }

    void fail(std::string why)
    {
        status = EntryStatus::Failed;
        reason = std::move(why);
    }
};

// Why an entry of that file type (its mode's S_IFMT bits: a device, FIFO or socket) is not made.
const char* specialFileRefusal(unsigned type);

// Gives a written file its final name (or finds the name taken) and records the outcome in the
// entry's status: shared by every reader's writer.
// With resume, a file of that name already finished by a run that was cut off counts as done.
void commitEntry(Entry& e, OutputFile& out, bool overwrite, bool resume);

struct Report;
// What one entry, once its reader is done with it, adds to the report: a failure, a name kept,
// a file written, a name made relative or one the platform can hold.
void tellEntry(const Entry& e, Report& report);

struct Options;
// Why an archive whose files need this many bytes is refused before anything is written (the
// destination's free space, or --max-bytes, is less); empty when they fit or the space is not
// known.
std::string lackOfRoom(uint64_t needed, const Options& options);

} // namespace corvanta::extractor
