#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::extractor {

class Progress;

// The compression around a tar archive that we decode ourselves.
enum class OuterCompression
{
    None, // anything else: libarchive's own filters read it
    Gzip,
    Zstd,
    Xz,
};

// Told by the file's first bytes (a whole gzip header is 10 bytes; a zstd stream may start with
// skippable frames, looked through as far as the bytes go).
OuterCompression outerCompression(const uint8_t* start, size_t size);

// A gzip (ISA-L), zstd or xz file decoded in a thread of its own (an xz file of several blocks
// on a few): on an archive of many small files decoding takes as long as parsing the tar stream
// and handing out its files, and libarchive's own filters do both on one thread. The plain
// bytes wait in a few pieces at most, so memory stays bounded however far the decoder runs
// ahead.
class OuterDecoder
{
public:
    // threads: the most an xz file of several blocks is decoded on (0: one per usable core).
    OuterDecoder(int fd, uint64_t size, OuterCompression kind, Progress* progress,
                 unsigned threads = 0);
    ~OuterDecoder();
    OuterDecoder(const OuterDecoder&) = delete;
    OuterDecoder& operator=(const OuterDecoder&) = delete;

    // The next decoded piece, valid until the next call; size 0 at the end of the stream, or
    // when decoding failed (failure() then says why).
    const uint8_t* next(size_t& size);
    std::string failure();
    // Decodes what the reader left unread, to the stream's end: why the stream is not whole,
    // or empty (also when the reader was told already).
    std::string finish();

private:
    void run();
    bool decodeGzip();
    bool decodeZstd();
    bool decodeXz();
    // Reads the next input from the file after what is left unread; 0 at its end, -1 on error.
    ssize_t refill();
    // Refills when all input is used and the file has more; sets atEnd at its end. False on a
    // read error (the failure is set).
    bool refillWhenEmpty(bool& atEnd);
    // Hands a full piece to the reader; false when the reader is gone.
    bool handOver(std::vector<uint8_t>& piece);
    // The first filled bytes of piece, if any, to the reader; false when the reader is gone.
    bool handOverRest(std::vector<uint8_t>& piece, size_t filled);
    // A full piece to the reader, filling starting again; false when the reader is gone.
    bool handOverWhenFull(std::vector<uint8_t>& piece, size_t& filled);
    // What was decoded before the damage still reaches the reader, then the reason; false.
    bool failAfter(std::vector<uint8_t>& piece, size_t filled, std::string reason);
    void fail(std::string reason);

    const int m_fd;
    const uint64_t m_size;
    const OuterCompression m_kind;
    Progress* const m_progress;
    const unsigned m_threads;

    // The producer's input: m_input[m_inputAt, m_inputEnd) is not yet decoded.
    std::vector<uint8_t> m_input;
    size_t m_inputAt = 0;
    size_t m_inputEnd = 0;
    uint64_t m_fileOffset = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<uint8_t>> m_ready;
    std::vector<std::vector<uint8_t>> m_spare;
    std::vector<uint8_t> m_current; // the piece the reader holds
    bool m_finished = false;        // the producer has handed over its last piece
    bool m_stop = false;            // the reader is gone
    std::string m_failure;
    bool m_failureTold = false; // next() has ended the stream with the failure
    std::thread m_thread;
};

} // namespace corvanta::extractor
