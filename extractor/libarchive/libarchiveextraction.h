#pragma once

// One extraction of a 7z, RAR or tar archive through libarchive: entries read one after the
// other (solid archives allow nothing else) and put on disk under the same rules as ZIP entries.
// Small files are handed to writer threads, so the decoder keeps decoding while the file system
// works; large ones are written as they are decoded.

#include "common/destination.h"
#include "common/entry.h"
#include "common/result.h"
#include "extractor.h"
#include "libarchive/libarchiveapi.h"
#include "libarchive/openedarchive.h"
#include "libarchive/smallfilewriters.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvanta::extractor {

class LibarchiveExtraction
{
public:
    LibarchiveExtraction(const LibarchiveApi& api, const Options& options, Destination& destination,
                         int root, uint64_t outputLimit, const OpenedArchive& opened)
        : m_api(api), m_options(options), m_destination(destination), m_root(root),
          m_outputLimit(outputLimit), m_zipModes(opened.zipModes),
          m_compressionLayers(opened.compressionLayers)
    {
    }

    // Reads every entry; returns the reason when the archive broke off partway.
    std::string run(archive* a, std::deque<Entry>& entries);

    // Decrypts the data of an encrypted file libarchive cannot read, by the file's name and
    // libarchive's entry (counted from 0): its data, or why not; nothing when it is not one it
    // knows.
    using Unsealer = std::function<std::optional<Result<std::vector<uint8_t>>>(
        const std::string& name, size_t entry)>;
    void setUnsealer(Unsealer unsealer) { m_unseal = std::move(unsealer); }

    bool outputExceeded() const { return m_outputExceeded; }
    size_t foldersMade() const { return m_foldersMade; }
    // Files written and then replaced by a later copy of the same name.
    size_t replacedFiles() const { return m_replacedFiles; }

private:
    struct PendingLink
    {
        Entry* entry;
        std::string path;   // cleaned, below the destination
        std::string target; // as stored
        bool hard;
    };

    // False when the archive's data broke off inside this entry.
    bool readEntry(archive* a, archive_entry* header, Entry& e);

    // sparse: the entry is a sparse file, whose data may end before its size (in a hole).
    // replace: the entry is a later copy of a file this extraction wrote, which it replaces.
    bool readData(archive* a, Entry& e, bool sized, bool sparse = false, bool replace = false);

    bool isTar(archive* a) const;

    // The first entry of a name is the one extracted; later ones fail, as in a ZIP archive.
    // With replace given (a file in a tar), tar's rule holds instead: the last copy stands
    // (tar -r and -u append newer copies). It replaces the copy this extraction wrote (replace
    // set), takes the place of one that failed, and is kept with a file that was there before.
    bool claimName(const std::string& path, Entry& e, bool* replace = nullptr);

    // The folder's id in the destination, made (with its parents) on first use.
    Result<int> folderId(const std::string& path);

    // Counts bytes against the output bound; false once it is passed.
    bool account(uint64_t bytes);

    // Reads a small file whole, then queues it for a writer.
    bool readSmall(archive* a, Entry& e, bool sized, bool sparse, bool replace);

    // Writes a large file (or one of unknown size) as it is decoded.
    bool writeStreamed(archive* a, Entry& e, bool sized, bool sparse, bool replace);

    bool skipData(archive* a);

    // Hands the entry's data block by block to sink, a hole of a sparse entry as a null block
    // of its size; false when the data is damaged. A sink that refuses stops reading; the rest
    // is skipped by the next header. A sparse file's data ends at its last data block: a hole
    // up to sparseEnd (its size) follows.
    template <typename Sink> bool readData(archive* a, Sink&& sink, uint64_t sparseEnd = 0);

    void finish(Entry& e, OutputFile& out, bool replace);

    void writeNow(Entry& e, const std::vector<uint8_t>& data, bool replace);

    // With --resume: the link a cut-off run made is there as this entry would make it.
    bool linkAlreadyMade(const PendingLink& link, const std::string& targetPath, int folder,
                         const std::string& leaf) const;

    // Links come last, when every file they may name is in place: a hard link only to a file
    // this archive wrote, a symbolic link only when it leads to a place inside the destination.
    void makeLinks();

    const LibarchiveApi& m_api;
    const Options& m_options;
    Destination& m_destination;
    const int m_root;
    const uint64_t m_outputLimit;
    const std::unordered_map<std::string, uint32_t>& m_zipModes;
    const int m_compressionLayers;
    std::atomic<uint64_t> m_output{0};
    std::atomic<bool> m_outputExceeded{false};
    std::atomic<bool> m_fatal{false};
    Unsealer m_unseal;
    uint64_t m_headerOrdinal = 0; // the header being read, 0 for the first
    size_t m_foldersMade = 0;
    size_t m_replacedFiles = 0;

    std::unordered_map<std::string, Entry*> m_byPath;
    std::map<std::string, std::pair<int, std::string>> m_folders;
    std::shared_mutex m_folderMutex;
    std::vector<PendingLink> m_links;
    std::set<std::string> m_linkPaths;

    // Last: its threads, which write through this object, end before anything else goes.
    SmallFileWriters m_smallFiles{[this](Entry& e, const std::vector<uint8_t>& data, bool replace) {
        writeNow(e, data, replace);
    }};
};

} // namespace corvanta::extractor
