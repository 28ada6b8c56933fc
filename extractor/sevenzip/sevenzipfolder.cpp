/*
 * Turns one 7z folder, a graph of coders joined by bind pairs, into a single readable Coder.
 * openFolder checks the memory limit, then has a ChainBuilder start at the main coder and work
 * down, building whatever feeds each coder until it reaches the pack streams. Data flows the other
 * way, on demand: a read on the outermost coder pulls from its inputs, down to the archive's
 * bytes. decodeFolder reads such a chain into one buffer and checks its CRC. The chain refers to
 * the ArchiveBytes it was given, so these must outlive it.
 */
#include "sevenzip/sevenzipfolder.h"

#include "common/words.h"
#include "sevenzip/lzma2runs.h"

#include <algorithm>
#include <cstring>
#include <libdeflate.h>
#include <optional>

namespace corvanta::extractor::sevenzip {

namespace {

// A source over size bytes from offset on, giving 0 once they are used up. The position sits
// behind a shared_ptr, so copies of the source carry on from one another instead of each starting
// over.
ChunkSource packStream(const ArchiveBytes& bytes, uint64_t offset, uint64_t size)
{
    struct State
    {
        uint64_t at;
        uint64_t left;
    };
    auto state = std::make_shared<State>(State{offset, size});
    return [&bytes, state](uint8_t* buffer, size_t capacity) -> Result<size_t> {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, state->left));
        if (n == 0)
            return size_t(0);
        // The copy checks no bounds itself: offset and size come from readStreamsInfo, which
        // refuses pack streams beyond the archive's size.
        if (!bytes.mapped.empty())
            std::memcpy(buffer, bytes.mapped.data() + state->at, n);
        else if (!bytes.read(state->at, {buffer, n}))
            return Failure{"damaged data (cannot be read)"};
        state->at += n;
        state->left -= n;
        return n;
    };
}

// The source shares ownership of the coder, which therefore lives as long as whatever reads from
// it.
ChunkSource fromCoder(std::shared_ptr<Coder> coder)
{
    return [coder](uint8_t* buffer, size_t capacity) { return coder->read(buffer, capacity); };
}

// Builds a folder's coders by recursion: build makes a coder, inputsOf makes what feeds it and
// calls build again for the coders beneath. One builder serves one chain, since m_built is not
// cleared.
class ChainBuilder
{
public:
    ChainBuilder(const StreamsInfo& streams, const Folder& folder, const ArchiveBytes& bytes,
                 const std::string& password, unsigned threads, uint64_t memoryLimit)
        : m_streams(streams), m_folder(folder), m_bytes(bytes), m_password(password),
          m_threads(threads), m_memoryLimit(memoryLimit), m_built(folder.coders.size(), false)
    {
        // Inputs are numbered across the whole folder: coders with 1, 4 and 1 inputs start at 0, 1
        // and 5.
        uint64_t first = 0;
        for (const CoderInfo& coder : folder.coders) {
            m_firstInput.push_back(first);
            first += coder.inputs;
        }
    }

    Result<std::unique_ptr<Coder>> build(size_t index)
    {
        // An output feeds a single reader, so meeting a built coder again is damage. Refusing it
        // also keeps the recursion finite.
        if (index >= m_folder.coders.size() || m_built[index])
            return Failure{"damaged archive (a folder's coders bound in a circle)"};
        m_built[index] = true;
        const CoderInfo& info = m_folder.coders[index];
        CoderInputs in;
        in.method = info.method;
        in.properties = info.properties;
        in.outputSize = m_folder.unpackSizes[index];
        in.password = m_password;
        in.threads = m_threads;
        in.memoryLimit = m_memoryLimit;
        // A branch filter right over LZMA runs inside liblzma's decoder of it.
        if (isBranchFilter(info.method) && info.inputs == 1) {
            if (const auto bound = boundCoder(m_firstInput[index]);
                bound &&
                (m_folder.coders[*bound].method == kLzma ||
                 m_folder.coders[*bound].method == kLzma2) &&
                m_folder.coders[*bound].inputs == 1 && !m_built[*bound]) {
                // Marked here because this path calls inputsOf directly and does not pass through
                // build.
                m_built[*bound] = true;
                Result<CoderInputs> beneath = inputsOf(*bound);
                if (!beneath)
                    return Failure{beneath.reason()};
                // Unless the LZMA2 stream decodes in runs on several threads: then the
                // filter reads what they give.
                if (decodesInRuns(beneath.value())) {
                    Result<std::unique_ptr<Coder>> runs = makeCoder(std::move(beneath.value()));
                    if (!runs)
                        return Failure{runs.reason()};
                    in.inputs.push_back(fromCoder(std::move(runs.value())));
                    return makeCoder(std::move(in));
                }
                // The filter gets no source of its own: the inputs of the LZMA coder go along
                // beside it, and the two become one coder.
                return makeFilteredLzmaCoder(std::move(in), std::move(beneath.value()));
            }
        }
        Result<CoderInputs> inputs = inputsOf(index);
        if (!inputs)
            return Failure{inputs.reason()};
        // The other fields are already set above; only what inputsOf finds out about the sources
        // is taken over.
        in.inputs = std::move(inputs->inputs);
        in.mappedInput = inputs->mappedInput;
        in.packedSize = inputs->packedSize;
        return makeCoder(std::move(in));
    }

private:
    // Runs need the compressed bytes in memory. mappedInput is set only when the coder reads a
    // mapped pack stream directly, so LZMA2 behind another coder does not qualify.
    static bool decodesInRuns(const CoderInputs& lzma)
    {
        return lzma.method == kLzma2 && lzma.threads > 1 && !lzma.mappedInput.empty() &&
               hasDictionaryResets(lzma.mappedInput);
    }

    std::optional<size_t> boundCoder(uint64_t input) const
    {
        for (const BindPair& pair : m_folder.bindPairs) {
            if (pair.input == input)
                return static_cast<size_t>(pair.coder);
        }
        return std::nullopt;
    }

    // The coder's inputs: its bound coders built, its pack streams opened.
    Result<CoderInputs> inputsOf(size_t index)
    {
        const CoderInfo& info = m_folder.coders[index];
        CoderInputs in;
        in.method = info.method;
        in.properties = info.properties;
        in.outputSize = m_folder.unpackSizes[index];
        in.password = m_password;
        in.threads = m_threads;
        in.memoryLimit = m_memoryLimit;
        for (uint64_t input = m_firstInput[index]; input < m_firstInput[index] + info.inputs;
             ++input) {
            if (const auto bound = boundCoder(input)) {
                // With one input the packed size is what the coder beneath puts out; with several
                // there is no single size to give.
                if (info.inputs == 1)
                    in.packedSize = m_folder.unpackSizes[*bound];
                Result<std::unique_ptr<Coder>> coder = build(*bound);
                if (!coder)
                    return Failure{coder.reason()};
                in.inputs.push_back(fromCoder(std::move(coder.value())));
                continue;
            }
            const auto packed =
                std::find(m_folder.packedInputs.begin(), m_folder.packedInputs.end(), input);
            if (packed == m_folder.packedInputs.end())
                return Failure{"damaged archive (a coder's input unbound)"};
            // A place in packedInputs is a place among the folder's pack streams: with
            // firstPackStream 3 and packedInputs {2, 0}, input 0 reads stream 4.
            const size_t stream = m_folder.firstPackStream +
                                  static_cast<size_t>(packed - m_folder.packedInputs.begin());
            if (stream >= m_streams.packSizes.size())
                return Failure{"damaged archive (a folder without its pack streams)"};
            const uint64_t offset = m_streams.packOffsets[stream];
            const uint64_t size = m_streams.packSizes[stream];
            in.inputs.push_back(packStream(m_bytes, offset, size));
            if (info.inputs == 1) {
                in.packedSize = size;
                if (!m_bytes.mapped.empty())
                    in.mappedInput = m_bytes.mapped.subspan(offset, size);
            }
        }
        return in;
    }

    const StreamsInfo& m_streams;
    const Folder& m_folder;
    const ArchiveBytes& m_bytes;
    const std::string& m_password;
    const unsigned m_threads;
    const uint64_t m_memoryLimit;
    std::vector<uint64_t> m_firstInput;
    std::vector<bool> m_built;
};

} // namespace

bool isBranchFilter(uint64_t method)
{
    switch (method) {
    case kX86:
    case kPowerPc:
    case kIa64:
    case kArm:
    case kArmThumb:
    case kSparc:
    case kArm64:
    case kRiscV:
    case kDelta:
        return true;
    default:
        return false;
    }
}

uint64_t folderMemory(const Folder& folder)
{
    // Relies on unpackSizes holding one entry per coder, as readUnpackInfo arranges.
    uint64_t total = 0;
    for (size_t i = 0; i < folder.coders.size(); ++i)
        total += coderMemory(folder.coders[i].method, folder.coders[i].properties,
                             folder.unpackSizes[i]);
    return total;
}

Result<std::unique_ptr<Coder>> openFolder(const StreamsInfo& streams, size_t folder,
                                          const ArchiveBytes& bytes, const std::string& password,
                                          unsigned threads, uint64_t memoryLimit)
{
    const Folder& f = streams.folders.at(folder);
    // A memoryLimit of 0 means no limit. The check comes before any coder is built.
    if (const uint64_t needed = folderMemory(f); memoryLimit > 0 && needed > memoryLimit)
        return Failure{kNeedsMemoryWords + megabytes(needed) + " of memory to decode"};
    ChainBuilder builder(streams, f, bytes, password, threads, memoryLimit);
    // No bind pair takes the main coder's output, so that output is the folder's.
    return builder.build(f.mainCoder);
}

Result<std::vector<uint8_t>> decodeFolder(const StreamsInfo& streams, size_t folder,
                                          const ArchiveBytes& bytes, const std::string& password,
                                          uint64_t memoryLimit, uint64_t most)
{
    const Folder& f = streams.folders.at(folder);
    // Checked before the buffer is made, because the size is whatever the archive claims.
    if (f.unpackSize() > most)
        return Failure{"damaged archive (a header of " + megabytes(f.unpackSize()) + ")"};
    Result<std::unique_ptr<Coder>> coder =
        openFolder(streams, folder, bytes, password, 1, memoryLimit);
    if (!coder)
        return Failure{coder.reason()};
    std::vector<uint8_t> out(static_cast<size_t>(f.unpackSize()));
    size_t at = 0;
    // A read may give less than asked for, hence the loop; 0 before the buffer is full means the
    // data ended early.
    while (at < out.size()) {
        Result<size_t> got = coder.value()->read(out.data() + at, out.size() - at);
        if (!got)
            return Failure{got.reason()};
        if (got.value() == 0)
            return Failure{"damaged data"};
        at += got.value();
    }
    // A folder that stores no CRC is accepted as decoded.
    if (f.crc && libdeflate_crc32(0, out.data(), out.size()) != *f.crc)
        return Failure{"damaged data"};
    return out;
}

} // namespace corvanta::extractor::sevenzip
