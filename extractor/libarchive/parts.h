#pragma once

// The parts of an archive (one file, or the files of a split set): opened, checked whole, and
// read through libarchive's callbacks.

#include "common/progress.h"
#include "common/result.h"
#include "filedescriptor.h"
#include "libarchive/libarchiveapi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::extractor {

class DecryptedView;

// What libarchive reads at a time.
inline constexpr size_t kReadChunk = size_t(1) << 20;
// How far libarchive's RAR 5 reader looks for the next volume's signature at a time.
inline constexpr uint64_t kRarSignatureLook = 512;

// One opened part of the archive.
struct Part
{
    corvanta::base::FileDescriptor fd;
    uint64_t size = 0;
    std::string path;
};

// What libarchive reads through the callbacks: all parts as one stream (7z), or one part per
// client (RAR volumes, which libarchive switches between itself).
struct Client
{
    std::vector<Part>* parts = nullptr;
    size_t first = 0; // parts[first, last) make this client's bytes
    size_t last = 0;
    uint64_t size = 0;
    uint64_t position = 0;
    // Zero bytes read after the client's own: libarchive's RAR 5 reader looks for the next
    // volume's signature 512 bytes at a time, and a last volume shorter than that would end the
    // look before the signature is found, breaking a file that continues into it.
    uint64_t zeroTail = 0;
    uint8_t* buffer = nullptr;
    Progress* progress = nullptr;
    // What is read instead of the part's bytes: its encrypted headers and files decrypted.
    const DecryptedView* view = nullptr;
};

// libarchive's callbacks over a Client (its data pointer).
la_ssize_t readPart(archive*, void* data, const void** out);
la_int64_t seekPart(archive*, void* data, la_int64_t offset, int whence);
la_int64_t skipPart(archive*, void* data, la_int64_t request);
int switchPart(archive*, void*, void* next);
int openPart(archive*, void*);

// The archive's parts, opened without following a link and only when regular files.
Result<std::vector<Part>> openParts(const std::string& first);

// A 7z archive is whole when it reaches as far as its start header says its header lies; a
// set cut into parts, when the parts add up to that.
Result<void> wholeSet(const std::vector<Part>& parts, const std::string& first, bool joined);

// A RAR archive is read from its first part to its last, each whole: libarchive takes a file
// cut short for one that ends there, and a later part given alone for an archive of nothing.
Result<void> wholeRarSet(const std::vector<Part>& parts);

// Bytes of the parts read as one stream; false when they are not all there.
bool readJoined(const std::vector<Part>& parts, uint64_t offset, uint8_t* out, size_t size);

} // namespace corvanta::extractor
