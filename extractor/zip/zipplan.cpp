/*
 * Turns an archive's records into a list of entries to extract, then makes the folders they need.
 * The planning step settles each record by itself, so one that cannot be made fails with its
 * reason while the rest go on. The folder step takes those still pending, works down from the
 * destination's root, and either finishes a folder entry or gives a file entry its folder's id. It
 * has to run before files are written, as the writer creates each file in that folder.
 */
#include "zip/zipplan.h"

#include "common/entryname.h"
#include "common/filemodes.h"
#include "common/process.h"
#include "zip/ziparchive.h"
#include "zip/zipmethods.h"

#include <map>
#include <unordered_set>

namespace corvanta::extractor {

namespace {

// The making system decides how externalAttributes is read: as a Unix mode in the upper 16 bits,
// or as DOS attribute bits. For any other value neither is looked at, and only the name can mark a
// folder.
constexpr uint8_t kSystemDos = 0;
constexpr uint8_t kSystemUnix = 3;
constexpr uint8_t kSystemNtfs = 10;
constexpr uint8_t kSystemVfat = 14;
constexpr uint8_t kSystemOsX = 19;
// The MS-DOS attribute byte's folder bit, which DOS and Windows writers may give alone, without
// a trailing '/'.
constexpr uint32_t kDosFolderAttribute = 0x10;

} // namespace

// The result has one entry per record, in the same order, each pointing into records. That vector
// must outlive the entries and not be resized; the writer also works out an entry's index from
// that pointer.
std::vector<Entry> planEntries(const std::vector<EntryRecord>& records,
                               std::string_view nameEncoding)
{
    std::vector<std::string_view> undecided;
    for (const EntryRecord& record : records) {
        if (needsCodePage(record.rawName, (record.flags & EntryRecord::kUtf8) != 0,
                          record.unicodePath))
            undecided.push_back(record.rawName);
    }
    // One choice is made from all the undecided names together, so they are all read alike. With
    // none undecided, the locale is not even asked for.
    const std::string codePage = undecided.empty()
                                     ? std::string(kDefaultNameCodePage)
                                     : chooseNameCodePage(undecided, nameEncoding, userLocale());

    std::vector<Entry> entries(records.size());
    std::unordered_set<std::string> files;
    for (size_t i = 0; i < records.size(); ++i) {
        const EntryRecord& record = records[i];
        Entry& e = entries[i];
        e.record = &record;
        e.size = record.size;
        e.mtime = modificationTime(record);

        const Result<std::string> name = decodeEntryName(
            record.rawName, (record.flags & EntryRecord::kUtf8) != 0, record.unicodePath, codePage);
        // Set before the failure check, so that an entry whose name cannot be decoded still has
        // something printable to be reported by.
        e.name = printableName(name ? name.value() : record.rawName);
        if (!name) {
            e.fail(name.reason());
            continue;
        }
        const bool unixLike =
            record.madeBySystem == kSystemUnix || record.madeBySystem == kSystemOsX;
        const bool dosLike = record.madeBySystem == kSystemDos ||
                             record.madeBySystem == kSystemNtfs ||
                             record.madeBySystem == kSystemVfat;
        // Attributes of 0x81A40000 give 0x81A4, octal 100644: type S_IFREG, permissions 0644.
        // Where the system is not Unix-like both are 0, and e.mode keeps its default.
        const unsigned unixMode = unixLike ? record.externalAttributes >> 16 : 0;
        const unsigned type = unixMode & S_IFMT;
        const CleanedName cleaned = cleanEntryName(name.value());
        if (!cleaned.refusal.empty()) {
            e.fail(cleaned.refusal);
            continue;
        }
        e.madeRelative = cleaned.wasAbsolute;
        e.madeHoldable = cleaned.madeHoldable;
        if (type == S_IFLNK) {
            e.fail("symbolic link, not created");
            continue;
        }
        // Any other type is one a ZIP cannot hold (a FIFO's, say, where `zip - -` read its
        // data from one): the entry is its data, a regular file.
        // Permission bits only: setuid, setgid and sticky are dropped.
        if ((unixMode & 0777) != 0 || type == S_IFREG)
            e.mode = unixMode & 0777;
        // The folder bit alone does not turn an entry that has data into a folder.
        const bool dosFolder =
            dosLike && (record.externalAttributes & kDosFolderAttribute) != 0 && record.size == 0;
        if (cleaned.isFolder || type == S_IFDIR || dosFolder) {
            e.kind = EntryKind::Folder;
            e.folderPath = cleaned.path;
            continue;
        }
        const size_t cut = cleaned.path.rfind('/');
        e.folderPath = cut == std::string::npos ? std::string() : cleaned.path.substr(0, cut);
        e.leaf = cut == std::string::npos ? cleaned.path : cleaned.path.substr(cut + 1);
        // The first copy of a name is the one extracted, whatever the threads' order.
        const bool encrypted = (record.flags & EntryRecord::kEncrypted) != 0;
        // The name is claimed before the checks below, so when a first copy fails one of them, a
        // later copy is still a duplicate and does not take its place.
        if (!files.insert(cleaned.path).second)
            e.fail("duplicate name in the archive");
        else if (record.localNameDiffers)
            e.fail("its local header gives another name, refused");
        else if (encrypted && (record.flags & EntryRecord::kStrongEncryption) != 0)
            e.fail("uses PKWARE strong encryption, which is not supported");
        else if (!methodSupported(record.dataMethod()))
            e.fail("unsupported compression method " + methodName(record.dataMethod()));
    }
    return entries;
}

size_t makeFolders(Destination& destination, std::vector<Entry>& entries)
{
    struct FolderState
    {
        // Stays below 0 for a folder that could not be opened; reason then says why.
        int id = -1;
        std::string reason;
    };
    std::map<std::string, FolderState> folders; // ordered: a parent sorts before its children
    folders[std::string()] = {Destination::kRoot, {}};
    for (const Entry& e : entries) {
        if (e.status != EntryStatus::Pending)
            continue;
        // For "a/b/c" this adds "a" and "a/b", and "a/b/c" itself follows the loop, so parents
        // that no entry names are made too.
        for (size_t cut = e.folderPath.find('/'); cut != std::string::npos;
             cut = e.folderPath.find('/', cut + 1))
            folders.try_emplace(e.folderPath.substr(0, cut));
        folders.try_emplace(e.folderPath);
    }
    const size_t budget = raiseHandleLimit();
    for (auto& [path, state] : folders) {
        if (path.empty())
            continue;
        const size_t cut = path.rfind('/');
        const std::string parentPath =
            cut == std::string::npos ? std::string() : path.substr(0, cut);
        const FolderState& parent = folders[parentPath];
        // A failed folder hands its reason down, so everything beneath it fails with the first
        // cause and is not tried.
        if (parent.id < 0) {
            state.reason = parent.reason;
            continue;
        }
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        const Result<int> id = destination.openFolder(parent.id, name);
        if (!id) {
            state.reason = id.reason();
            continue;
        }
        state.id = id.value();
        // Far more folders than handles: keep the handles of the latest ones only.
        if (destination.keptFolderHandles() > budget)
            destination.releaseFolder(parent.id);
    }
    size_t made = 0;
    for (Entry& e : entries) {
        if (e.status != EntryStatus::Pending)
            continue;
        const FolderState& state = folders[e.folderPath];
        if (state.id < 0) {
            e.fail(state.reason);
        } else if (e.kind == EntryKind::Folder) {
            e.status = EntryStatus::Done;
            // Counts folder entries, not folders: a parent made only for a deeper path is left
            // out.
            ++made;
        } else {
            e.folder = state.id;
        }
    }
    return made;
}

} // namespace corvanta::extractor
