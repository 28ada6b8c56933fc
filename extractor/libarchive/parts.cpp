/*
 * Opens the files an archive consists of, feeds their bytes to libarchive through its callbacks,
 * and finds incomplete sets before decoding starts. The opened parts are handed first to the 7z or
 * RAR check, and a Client then points at the same vector, so the vector has to outlive the client.
 * Read, seek and skip share nothing but the client's position, from which each read works out anew
 * which part it falls in. Reads name their offset explicitly, so no callback depends on a
 * descriptor's own file position.
 */
#include "libarchive/parts.h"

#include "archiveformats.h"
#include "archivenames.h"
#include "common/entryname.h"
#include "common/filebytes.h"
#include "common/filemodes.h"
#include "common/words.h"
#include "formats.h"
#include "libarchive/rarheader.h"
#include "libarchive/rarview.h"
#include "littleendian.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::extractor {

namespace {

std::string baseName(const std::string& path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    return path.substr(path.rfind('/') + 1);
}

} // namespace

// One call returns bytes of one source only, at most kReadChunk, and never crosses a part's end.
// With parts of 100 and 50 bytes and position 120, the first part is passed over, offset becomes
// 20 and 30 bytes are wanted from the second. The bytes stay in the client's one buffer, so the
// next call overwrites them.
la_ssize_t readPart(archive*, void* data, const void** out)
{
    Client& c = *static_cast<Client*>(data);
    uint64_t offset = c.position;
    if (c.view != nullptr && offset < c.view->size()) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(kReadChunk, c.view->size() - offset));
        if (!c.view->read(offset, c.buffer, want))
            return -1;
        c.position += want;
        if (c.progress != nullptr)
            c.progress->add(want);
        *out = c.buffer;
        return static_cast<la_ssize_t>(want);
    }
    // Past the view's end, offset is counted from that end, as the loop below leaves it for plain
    // parts; the zero tail is measured from there in both cases.
    if (c.view != nullptr)
        offset -= c.view->size();
    for (size_t i = c.first; i < c.last && c.view == nullptr; ++i) {
        const Part& part = (*c.parts)[i];
        if (offset >= part.size) {
            offset -= part.size;
            continue;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, part.size - offset));
        ssize_t n;
        do {
            n = readAt(part.fd.get(), c.buffer, want, offset);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return -1;
        // A read may bring fewer bytes than wanted; the position moves by what came, so the next
        // call goes on right after them.
        c.position += static_cast<uint64_t>(n);
        if (c.progress != nullptr)
            c.progress->add(static_cast<uint64_t>(n));
        *out = c.buffer;
        return n;
    }
    if (offset < c.zeroTail) {
        const size_t zeros =
            static_cast<size_t>(std::min<uint64_t>(kReadChunk, c.zeroTail - offset));
        std::memset(c.buffer, 0, zeros);
        // The zeros move the position but not the progress, since they are no bytes of the
        // archive.
        c.position += zeros;
        *out = c.buffer;
        return static_cast<la_ssize_t>(zeros);
    }
    *out = c.buffer;
    // Zero bytes tell libarchive that the data has ended.
    return 0;
}

// A target before the start is refused and leaves the position as it was. One past the end is
// accepted; the reads after it find the zero tail or the end of data.
la_int64_t seekPart(archive*, void* data, la_int64_t offset, int whence)
{
    Client& c = *static_cast<Client*>(data);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(c.position);
    else if (whence == SEEK_END)
        base = static_cast<int64_t>(c.size);
    const int64_t target = base + offset;
    if (target < 0)
        return ARCHIVE_FATAL;
    c.position = static_cast<uint64_t>(target);
    return target;
}

la_int64_t skipPart(archive*, void* data, la_int64_t request)
{
    Client& c = *static_cast<Client*>(data);
    // A seek may have left the position past size, where the plain subtraction would wrap to a
    // huge number.
    const uint64_t left = c.size > c.position ? c.size - c.position : 0;
    const uint64_t step =
        std::min<uint64_t>(left, static_cast<uint64_t>(std::max<int64_t>(0, request)));
    // Skipped bytes count as progress too, as they are never read.
    c.position += step;
    if (c.progress != nullptr)
        c.progress->add(step);
    return static_cast<la_int64_t>(step);
}

int switchPart(archive*, void*, void* next)
{
    // A volume may be entered again after it was read, so each switch starts it from its first
    // byte.
    if (next != nullptr)
        static_cast<Client*>(next)->position = 0;
    return ARCHIVE_OK;
}

int openPart(archive*, void*)
{
    return ARCHIVE_OK;
}

Result<std::vector<Part>> openParts(const std::string& first)
{
    const ArchiveParts set = archiveParts(first);
    if (!set.missing.empty())
        return Failure{set.missing};
    std::vector<Part> parts;
    for (const std::string& path : set.paths) {
        Part part;
        part.path = path;
        part.fd.reset(openForReading(path));
        if (!part.fd.valid()) {
            if (errno == ENOENT)
                return Failure{"archive not found"};
            if (errno == ELOOP)
                return Failure{"the archive is a symbolic link, not read"};
            return Failure{"cannot open the archive: " + systemWords(errno)};
        }
        // The facts are taken from the open descriptor, not the path, so they describe the very
        // file that will be read.
        FileFacts st;
        if (!fileFacts(part.fd.get(), st) || st.type != S_IFREG)
            return Failure{"not a regular file, not read"};
        part.size = st.size;
        parts.push_back(std::move(part));
    }
    return parts;
}

// Anything without a full 32-byte start header and the 7z signature passes, as this check has
// nothing to say about it. Needs at least one part.
Result<void> wholeSet(const std::vector<Part>& parts, const std::string& first, bool joined)
{
    uint8_t start[32];
    if (readAt(parts[0].fd.get(), start, sizeof start, 0) != sizeof start ||
        std::memcmp(start, base::kSevenZipSignature.data(), base::kSevenZipSignature.size()) != 0)
        return {};
    const uint64_t offset = base::littleEndian64(start + 12);
    const uint64_t size = base::littleEndian64(start + 20);
    uint64_t have = 0;
    for (const Part& part : parts)
        have += part.size;
    // With each value at most a quarter of the 64-bit range, 32 + offset + size cannot overflow;
    // larger values count as damage, not as a missing part.
    const bool sane = offset <= UINT64_MAX / 4 && size <= UINT64_MAX / 4;
    if (sane && have >= 32 + offset + size)
        return {};
    // libarchive would take the header's size as stated (any number of GB) before it finds
    // the bytes missing.
    if (!joined || !sane)
        return Failure{"incomplete or damaged: it ends before its header"};
    // The missing part's name is the first one's with its last three characters replaced: after 3
    // parts, "a.7z.001" gives "a.7z.004".
    const std::string digits = std::to_string(parts.size() + 1);
    std::string next = first.substr(0, first.size() - std::min(first.size(), size_t(3)));
    next += std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits;
    return Failure{base::missingPartReason(static_cast<uint32_t>(parts.size() + 1),
                                           next.substr(next.rfind('/') + 1))};
}

// Returns at the first part that is not RAR, so other formats pass. The parts must come in set
// order, since the first and last are held to rules of their own.
Result<void> wholeRarSet(const std::vector<Part>& parts)
{
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        // The offset is compared first, so the subtraction cannot wrap; a short read counts as a
        // failed one.
        const base::ReadAt read = [&](uint64_t offset, std::span<uint8_t> buffer) {
            return offset <= part.size && buffer.size() <= part.size - offset &&
                   readAt(part.fd.get(), buffer.data(), buffer.size(), offset) ==
                       static_cast<ssize_t>(buffer.size());
        };
        const RarVolume volume = rarVolume(read, part.size);
        if (!volume.isRar)
            return {};
        const std::string name = baseName(part.path);
        if (i == 0 && volume.laterPart) {
            const std::optional<std::string> first = corvanta::base::firstPartName(name);
            return Failure{"a later part of a set; the set is extracted from its first part" +
                           (first ? " (" + printableName(*first) + ")" : std::string())};
        }
        if (!volume.cutShort.empty()) {
            return Failure{"incomplete or damaged: " +
                           (i == 0 ? std::string("it") : "its part " + printableName(name)) + ' ' +
                           printableName(volume.cutShort)};
        }
        // Only the last part may not continue, as any other has its successor in the list. The
        // next name comes from the part number in this one's name; where none can be made, the
        // reason goes without it.
        if (i + 1 == parts.size() && volume.continues) {
            const auto parsed = corvanta::base::parseArchiveName(name);
            const uint32_t next = parsed ? parsed->part + 1 : 0;
            const std::optional<std::string> nextName =
                parsed ? corvanta::base::splitPartName(name, next) : std::nullopt;
            if (nextName) {
                return Failure{base::missingPartReason(next, printableName(*nextName))};
            }
            return Failure{"incomplete: the set goes on in a part that is not there"};
        }
    }
    return {};
}

// Offset 90 and size 20 over parts of 100 and 50 bytes take 10 bytes from the first and 10 from
// the second. On false, out may already be partly filled.
bool readJoined(const std::vector<Part>& parts, uint64_t offset, uint8_t* out, size_t size)
{
    for (const Part& part : parts) {
        if (size == 0)
            break;
        if (offset >= part.size) {
            offset -= part.size;
            continue;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, part.size - offset));
        if (readAt(part.fd.get(), out, take, offset) != static_cast<ssize_t>(take))
            return false;
        out += take;
        size -= take;
        // Only the first part touched is entered midway; those after it are read from their start.
        offset = 0;
    }
    return size == 0;
}

} // namespace corvanta::extractor
