/*
 * Decodes an LZMA2 stream on several threads by cutting it where the dictionary is reset, since
 * nothing after such a point refers to data before it. scanLzma2 finds these runs from the chunk
 * headers alone. Workers then take the runs in order and queue their output in blocks, while
 * handOn, on the caller's thread, passes the blocks to the sink in stream order. One mutex and one
 * condition variable guard the queues, the memory counts and the stop flag. The run being handed
 * on may hold a few blocks whatever the count says, which keeps the whole from locking up when
 * memory is short.
 */
#include "sevenzip/lzma2runs.h"

#include "common/words.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <lzma.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvanta::extractor {

namespace {

constexpr const char* kDamaged = "damaged data";
// How much one decoding step gives out: the unit of handing on and of the memory count.
constexpr size_t kBlockSize = size_t(1) << 20;
// Blocks the run being handed on may hold beyond the memory count, so that it never waits for
// the runs after it.
constexpr size_t kHeadBlocks = 4;

// 0x01 is an uncompressed chunk with a dictionary reset, 0x02 one without; LZMA chunks reset the
// dictionary from 0xE0 up.
bool resetsDictionary(uint8_t control)
{
    return control == 0x01 || control >= 0xE0;
}

struct LzmaEnd
{
    void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

struct Block
{
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    // What holdBlock added to m_buffered for this block, to be taken off again when it is handed
    // on or given back; 0 for a default Block, which was not counted.
    size_t capacity = 0;
};

struct RunState
{
    std::deque<Block> blocks;
    bool finished = false;
    bool failed = false;
    std::string reason;
};

class ParallelRuns
{
public:
    ParallelRuns(const Lzma2Layout& layout, std::span<const uint8_t> packed,
                 const lzma_options_lzma& options, uint64_t memoryLimit)
        : m_layout(layout), m_packed(packed), m_options(options), m_memoryLimit(memoryLimit),
          m_runs(layout.runs.size())
    {
    }

    ~ParallelRuns()
    {
        {
            // Set under the mutex so that no worker can miss it between testing its condition and
            // going to sleep. A worker in the middle of a block sees it at its next holdBlock.
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }

    ParallelRuns(const ParallelRuns&) = delete;
    ParallelRuns& operator=(const ParallelRuns&) = delete;

    // The run's decoder options: no dictionary larger than what the run gives out.
    lzma_options_lzma fittedOptions(size_t run) const
    {
        // A run cannot refer back further than its own start, so a run of 1 MiB in a stream with a
        // 64 MiB dictionary gets by with 1 MiB. This is what lets several decoders fit under the
        // limit.
        lzma_options_lzma fitted = m_options;
        fitted.dict_size = uint32_t(std::clamp<uint64_t>(m_layout.runs[run].outputSize,
                                                         LZMA_DICT_SIZE_MIN, m_options.dict_size));
        return fitted;
    }

    uint64_t decoderMemory(size_t run) const
    {
        lzma_options_lzma fitted = fittedOptions(run);
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &fitted}, {LZMA_VLI_UNKNOWN, nullptr}};
        return lzma_raw_decoder_memusage(filters);
    }

    void start(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            m_workers.emplace_back([this] { work(); });
    }

    Result<void> handOn(const ChunkSink& sink)
    {
        std::unique_lock lock(m_mutex);
        for (size_t run = 0; run < m_runs.size(); ++run) {
            RunState& state = m_runs[run];
            for (;;) {
                m_changed.wait(
                    lock, [&] { return !state.blocks.empty() || state.finished || state.failed; });
                // Blocks come before the end or failure flags, so the sink gets whatever was
                // decoded ahead of the damage first.
                if (!state.blocks.empty()) {
                    Block block = std::move(state.blocks.front());
                    state.blocks.pop_front();
                    // The sink runs without the mutex so that the workers go on meanwhile. The
                    // block stays counted in m_buffered until the sink is done with it.
                    lock.unlock();
                    Result<void> taken = sink(block.bytes.get(), block.size);
                    lock.lock();
                    m_buffered -= block.capacity;
                    m_spare.push_back(std::move(block.bytes));
                    m_changed.notify_all();
                    if (!taken) {
                        m_stopped = true;
                        return taken;
                    }
                    continue;
                }
                if (state.failed) {
                    m_stopped = true;
                    m_changed.notify_all();
                    return Failure{state.reason};
                }
                break;
            }
            // The next run may now use its own few blocks; its worker may be asleep in holdBlock
            // waiting for just this.
            m_head = run + 1;
            m_changed.notify_all();
        }
        return {};
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The next run starts when its decoder fits beside those at work and the output
            // held, or when no decoder is at work.
            m_changed.wait(lock, [&] {
                // The test for the last run has to come before decoderMemory, which would
                // otherwise index past the runs. Starting when no decoder is at work guarantees
                // progress even if held output fills the limit.
                return m_stopped || m_nextRun == m_runs.size() || m_decodersAtWork == 0 ||
                       m_decoderMemory + m_buffered + decoderMemory(m_nextRun) <= m_memoryLimit;
            });
            if (m_stopped || m_nextRun == m_runs.size())
                return;
            const size_t run = m_nextRun++;
            const uint64_t memory = decoderMemory(run);
            m_decoderMemory += memory;
            ++m_decodersAtWork;
            lock.unlock();
            decode(run);
            lock.lock();
            m_decoderMemory -= memory;
            --m_decodersAtWork;
            m_changed.notify_all();
        }
    }

    // Waits until a block of the run may be held, and gives it (empty when everything stops).
    // Blocks handed on come back for reuse: their pages are mapped and warm.
    Block holdBlock(size_t run)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            if (m_stopped)
                return true;
            // The head run is bound by its queue length alone, because handOn is emptying that
            // queue. Were it bound by the memory count, blocks of later runs could fill the limit,
            // and they are not handed on until the head run is finished.
            if (run == m_head)
                return m_runs[run].blocks.size() < kHeadBlocks;
            return m_decoderMemory + m_buffered + kBlockSize <= m_memoryLimit;
        });
        if (m_stopped)
            return {};
        m_buffered += kBlockSize;
        Block block{nullptr, 0, kBlockSize};
        if (!m_spare.empty()) {
            block.bytes = std::move(m_spare.back());
            m_spare.pop_back();
        } else {
            // The space is already counted, so the allocation can be done without holding up the
            // other threads.
            lock.unlock();
            block.bytes = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
        }
        return block;
    }

    // Hands a decoded block to the run's queue (an empty one is given back), and its end or
    // failure with it.
    void deliver(size_t run, Block block, bool finished, std::string failure = {})
    {
        {
            // The last block and the finished flag are set under one lock, so handOn cannot see an
            // end without the data before it.
            const std::lock_guard lock(m_mutex);
            RunState& state = m_runs[run];
            if (block.size > 0) {
                state.blocks.push_back(std::move(block));
            } else {
                m_buffered -= block.capacity;
                if (block.bytes)
                    m_spare.push_back(std::move(block.bytes));
            }
            state.finished = finished;
            if (!failure.empty()) {
                state.failed = true;
                state.reason = std::move(failure);
            }
        }
        m_changed.notify_all();
    }

    void decode(size_t run)
    {
        const Lzma2Run& where = m_layout.runs[run];
        lzma_options_lzma fitted = fittedOptions(run);
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &fitted}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream stream = LZMA_STREAM_INIT;
        if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
            deliver(run, Block{}, false,
                    "needs " + megabytes(decoderMemory(run)) + " of memory to decode");
            return;
        }
        // Frees what the decoder allocated; the lzma_stream itself lives on the stack.
        const std::unique_ptr<lzma_stream, LzmaEnd> ender(&stream);
        // The run's chunks, then the end marker that makes them a stream of their own.
        static constexpr uint8_t kEndMarker = 0x00;
        stream.next_in = m_packed.data() + where.begin;
        stream.avail_in = where.end - where.begin;
        bool markerGiven = false;
        uint64_t left = where.outputSize;
        for (;;) {
            // One byte more than is left, so that a run giving more than its headers say shows.
            const size_t capacity = size_t(std::min<uint64_t>(kBlockSize, left + 1));
            Block block = holdBlock(run);
            if (!block.bytes)
                return;
            stream.next_out = block.bytes.get();
            stream.avail_out = capacity;
            lzma_ret code = LZMA_OK;
            while (stream.avail_out > 0 && code == LZMA_OK) {
                // The marker is added once, when the run's own bytes are used up, and the action
                // turns to LZMA_FINISH in the same step, as liblzma wants no new input after that.
                if (stream.avail_in == 0 && !markerGiven) {
                    stream.next_in = &kEndMarker;
                    stream.avail_in = 1;
                    markerGiven = true;
                }
                code = lzma_code(&stream, markerGiven ? LZMA_FINISH : LZMA_RUN);
            }
            block.size = capacity - stream.avail_out;
            // With 10 bytes left the capacity is 11, so an eleventh byte shows as a size of 11.
            // The block is cut back to 10 and the run fails.
            if (block.size > left) {
                block.size = size_t(left);
                deliver(run, std::move(block), false, kDamaged);
                return;
            }
            left -= block.size;
            if (code == LZMA_STREAM_END) {
                // A run of exactly 1 MiB fills its first block before the marker is read; the next
                // round, with room for 1 byte, gets the end with an empty block. An end that comes
                // with bytes still owed is damage.
                deliver(run, std::move(block), left == 0, left == 0 ? "" : kDamaged);
                return;
            }
            if (code != LZMA_OK) {
                deliver(run, std::move(block), false,
                        code == LZMA_MEM_ERROR ? "out of memory" : kDamaged);
                return;
            }
            deliver(run, std::move(block), false);
        }
    }

    const Lzma2Layout& m_layout;
    std::span<const uint8_t> m_packed;
    lzma_options_lzma m_options;
    uint64_t m_memoryLimit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RunState> m_runs;
    // The run handOn is at. Runs are taken in order, so m_nextRun, the next one a worker will
    // start, is not behind it while handOn waits for a run's blocks.
    size_t m_head = 0;
    size_t m_nextRun = 0;
    uint64_t m_decoderMemory = 0;
    unsigned m_decodersAtWork = 0;
    uint64_t m_buffered = 0;
    std::vector<std::unique_ptr<uint8_t[]>> m_spare;
    bool m_stopped = false;
    std::vector<std::thread> m_workers;
};

} // namespace

Lzma2Layout scanLzma2(std::span<const uint8_t> packed)
{
    Lzma2Layout layout;
    size_t at = 0;
    for (;;) {
        if (at >= packed.size()) {
            layout.damaged = true;
            return layout;
        }
        const uint8_t control = packed[at];
        if (control == 0x00)
            return layout;
        // Chunk sizes are stored less one, high byte first: an uncompressed chunk 01 0F FF carries
        // 0x0FFF + 1 = 4096 bytes.
        size_t header = 3;
        uint64_t output = 0;
        size_t input = 0;
        if (control == 0x01 || control == 0x02) {
            if (packed.size() - at < header) {
                layout.damaged = true;
                return layout;
            }
            output = ((size_t(packed[at + 1]) << 8) | packed[at + 2]) + 1;
            input = output;
        } else if (control >= 0x80) {
            // From 0xC0 up a properties byte follows the sizes.
            header = (control >= 0xC0) ? 6 : 5;
            if (packed.size() - at < header) {
                layout.damaged = true;
                return layout;
            }
            // The low five bits of the control byte are the top of a 21-bit size: E1 00 00 gives
            // 0x10000 + 1 = 65537 bytes.
            output = ((uint64_t(control & 0x1F) << 16) | (uint64_t(packed[at + 1]) << 8) |
                      packed[at + 2]) +
                     1;
            input = ((size_t(packed[at + 3]) << 8) | packed[at + 4]) + 1;
        } else {
            layout.damaged = true;
            return layout;
        }
        // Written as a subtraction so that it cannot overflow; the checks above ensure the header
        // itself fits. A chunk cut short joins no run, but the whole chunks before it stay in the
        // layout.
        if (packed.size() - at - header < input) {
            layout.damaged = true;
            return layout;
        }
        // The first chunk opens a run even without a reset, so that there is a run to add to; the
        // decoder is left to reject such a start.
        if (resetsDictionary(control) || layout.runs.empty())
            layout.runs.push_back({at, at, 0});
        at += header + input;
        layout.runs.back().end = at;
        layout.runs.back().outputSize += output;
    }
}

bool hasDictionaryResets(std::span<const uint8_t> packed)
{
    return scanLzma2(packed).runs.size() > 1;
}

Result<void> decodeLzma2Runs(uint8_t dictionaryProperty, std::span<const uint8_t> packed,
                             unsigned threads, uint64_t memoryLimit, const ChunkSink& sink)
{
    lzma_filter filter{LZMA_FILTER_LZMA2, nullptr};
    if (lzma_properties_decode(&filter, nullptr, &dictionaryProperty, 1) != LZMA_OK)
        return Failure{"unsupported LZMA options"};
    // liblzma allocates the options with malloc when given no allocator, and they are the caller's
    // to free.
    const std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
        static_cast<lzma_options_lzma*>(filter.options), &std::free);
    const Lzma2Layout layout = scanLzma2(packed);
    {
        ParallelRuns runs(layout, packed, *options, memoryLimit);
        // Checked for all runs before any thread starts, so a run too large for the limit fails
        // before the sink has received anything.
        for (size_t run = 0; run < layout.runs.size(); ++run)
            if (runs.decoderMemory(run) > memoryLimit)
                return Failure{"needs " + megabytes(runs.decoderMemory(run)) +
                               " of memory to decode"};
        // 8 threads for 3 runs gives 3 workers and 0 threads gives 1; a layout without runs starts
        // none, and handOn then returns at once.
        runs.start(std::min<unsigned>(std::max(threads, 1u), unsigned(layout.runs.size())));
        if (Result<void> handed = runs.handOn(sink); !handed)
            return handed;
    }
    // Damage found by the scan is reported only now, after the runs ahead of it have been handed
    // on.
    if (layout.damaged)
        return Failure{kDamaged};
    return {};
}

} // namespace corvanta::extractor
