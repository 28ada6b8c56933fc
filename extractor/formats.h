#pragma once

#include <string>
#include <vector>

namespace corvanta::extractor {

enum class ArchiveFamily
{
    Zip,        // our own reader; also anything unrecognised, which it names as not a ZIP archive
    SevenZip,   // our own reader
    Libarchive, // RAR 4 and 5, tar plain or compressed with gzip, bzip2, xz, zstd or lz4
};

// Decided by the archive's first bytes, not by its name.
ArchiveFamily archiveFamily(const std::string& path);

// Why an archive that no reader recognises is refused, named by the kind its name (else its
// first bytes) says it is: "not a 7z archive, or incomplete", "not a tar archive, ...".
std::string unrecognisedReason(const std::string& path);

// The same reason for a file that the name gives as no ZIP archive (a .7z, .rar or .tar.gz)
// whose first bytes are neither that kind's nor a ZIP's: the ZIP reader would call it "not a
// ZIP archive". Empty where the ZIP reader is the one to tell.
std::string misnamedReason(const std::string& path);

// The files a split set is read from, the first part being given: "name.partN.rar" and the
// parts numbered after it, "name.rar" with "name.r00", "name.r01"..., "name.7z.001" with
// ".002"..., or "name.zip" whose directory names the disks "name.z01"... before it. A single
// file is a set of one.
struct ArchiveParts
{
    std::vector<std::string> paths; // in reading order: a split ZIP's .zip part comes last
    // 7z and ZIP parts are pieces of one file cut at arbitrary places, read as one stream; RAR
    // volumes are each a file of their own.
    bool joined = false;
    bool zipSet = false;
    // Why the set cannot be read when a part its structure names is not there.
    std::string missing;
};
ArchiveParts archiveParts(const std::string& first);

} // namespace corvanta::extractor
