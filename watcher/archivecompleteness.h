#pragma once

// Whether an archive has fully arrived, told from its own structure where the format has an
// end that can be checked cheaply:
// - ZIP: its end of central directory record (with the ZIP64 record where it has one) sits
//   at the very end of the file, and the central directory it points to lies right before
//   it and has been written;
// - 7z: the start header's next-header offset and size put the header's end at the end of
//   the file, and that header's checksum holds;
// - RAR 5 and RAR 4: the blocks, followed from the start with their checksums, end in the
//   end-of-archive block (a volume may be padded with zero bytes after it);
// - xz: the stream footer ends the file and the index before it is whole.
// gzip, bzip2, zstd, lz4 and plain tar have no such end: they are never complete by
// structure and wait for the quiet period. A copy still being written ends in the middle of
// some block and fails the test; so does a file made at full size first and filled later
// (checksums and signatures of zero bytes do not hold).

#include "archivenames.h"
#include "littleendian.h"

#include <cstdint>

namespace corvanta::watcher {

using base::ReadAt;

struct ArchiveStructure
{
    bool complete = false;
    bool volume = false;      // one part of a split set, by its own headers (RAR, ZIP)
    bool moreVolumes = false; // RAR: the volume says a later one follows
    // RAR 4 volumes of old writers carry no end block: whole blocks up to the file's end, which
    // only the quiet period can call complete; moreVolumes then comes from the last file,
    // which says whether it goes on in the next volume.
    bool endsWithoutEndBlock = false;
    std::uint32_t disks = 1;   // ZIP: the parts of the set, this last one included
    std::uint64_t setSize = 0; // 7z: the size of the whole archive, all parts together
};

ArchiveStructure examineArchive(base::ArchiveFormat format, std::uint64_t size, const ReadAt& read);

// Whether examineArchive can call an archive of that format complete at all.
bool hasStructuralEnd(base::ArchiveFormat format);

// An open file read at offsets (treefiles.h).
ReadAt readerOf(int fd);

// The ZIP test alone.
bool isCompleteArchive(std::uint64_t size, const ReadAt& read);

} // namespace corvanta::watcher
