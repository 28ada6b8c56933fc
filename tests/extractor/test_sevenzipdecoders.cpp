// The 7z coders no library has (BCJ2, PPMd H) and LZMA2 decoded in runs on several threads, each
// on streams 7zz wrote at test time (taken out of archives with plain headers), compared with the
// input 7zz was given; then whole archives using them, made by 7zz and by the tests' own 7z
// writer, extracted by Unzip.

#include "scratch.h"
#include "sevenzip/bcj2decoder.h"
#include "sevenzip/lzma2runs.h"
#include "sevenzip/ppmd7decoder.h"
#include "sevenzipstreams.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

using corvanta::extractor::Bcj2Decoder;
using corvanta::extractor::ChunkSource;
using corvanta::extractor::decodeLzma2Runs;
using corvanta::extractor::Failure;
using corvanta::extractor::Lzma2Layout;
using corvanta::extractor::Lzma2Run;
using corvanta::extractor::Ppmd7Decoder;
using corvanta::extractor::Result;
using corvanta::extractor::scanLzma2;
using corvanta::test::PlainSevenZipFolder;
using corvanta::test::plainSevenZipFolder;
using corvanta::test::readFile;
using corvanta::test::TempDir;
using corvanta::test::writeFile;

const std::string kBcj2Id("\x03\x03\x01\x1B", 4);
const std::string kPpmdId("\x03\x04\x01", 3);
const std::string kLzma2Id("\x21", 1);

// A source over bytes held here, giving at most step bytes a call.
ChunkSource sourceOf(std::string bytes, size_t step = SIZE_MAX)
{
    // The returned function owns the bytes and its place in them, so it needs nothing from the
    // caller later. Ten bytes with a step of 4 come as 4, 4, 2 and then 0 on each further call.
    return
        [bytes = std::move(bytes), at = size_t(0), step](uint8_t* buffer, size_t capacity) mutable {
            const size_t count = std::min({capacity, step, bytes.size() - at});
            std::copy_n(bytes.data() + at, count, buffer);
            at += count;
            return Result<size_t>(count);
        };
}

// Everything a coder's read gives, in reads of at most capacity bytes; the failure if one came.
template <typename Decoder> Result<std::string> readAll(Decoder& decoder, size_t capacity = 1 << 16)
{
    // The result is either the whole output or the reason: bytes gathered before a failure are
    // dropped. Tests that care about partial output need another way to collect it, as Lzma2Runs
    // has.
    std::string out;
    std::string buffer(capacity, '\0');
    for (;;) {
        Result<size_t> got = decoder.read(reinterpret_cast<uint8_t*>(buffer.data()), capacity);
        if (!got)
            return Failure{got.reason()};
        if (got.value() == 0)
            return out;
        out.append(buffer, 0, got.value());
    }
}

// An archive of one file made by 7zz with the given switches, its header plain.
PlainSevenZipFolder sevenZipOf(const fs::path& input, const std::string& switches)
{
    TempDir made;
    const fs::path archive = made.path / "made.7z";
    const std::string command = "7zz a -bd -bso0 -mhc=off " + switches + " '" + archive.string() +
                                "' '" + input.string() + "'";
    // Throwing here makes a missing or failing 7zz show up with its command line, before anything
    // tries to read an archive that was not made.
    if (system(command.c_str()) != 0)
        throw std::runtime_error("7zz failed: " + command);
    return plainSevenZipFolder(readFile(archive));
}

// Program code with many CALLs and JMPs: the test program itself, and its first bytes again so
// that the same targets recur.
std::string x86Code()
{
    const std::string program = readFile("/proc/self/exe");
    // At most 3 MB (3145728 bytes) are taken, and a smaller program is given whole. Callers that
    // skip the first MB therefore need a test program larger than that.
    return program.substr(0, std::min<size_t>(program.size(), 3 << 20));
}

// The archive is made once and shared by the tests through static members. Tests take copies of
// the four streams from streams(), change those, and build a new decoder for each pass, since
// reading uses up its sources.
class Bcj2 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_code = x86Code();
        writeFile(s_dir->path / "code.bin", s_code);
        // BCJ2 splits its input into four streams. Three are bound to Copy coders, which leave the
        // bytes as they are, and the fourth is left unbound, so the inputs of the BCJ2 coder can
        // be taken from the archive without decoding anything else.
        s_folder = new PlainSevenZipFolder(
            sevenZipOf(s_dir->path / "code.bin",
                       "-m0=BCJ2 -m1=Copy -m2=Copy -m3=Copy -mb0s0:1 -mb0s1:2 -mb0s2:3"));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        delete s_dir;
    }

    // The order of the streams matters: the main code, the CALL targets, the jump targets, then
    // the range coded flags. The output size is the one the archive declares, even when a test
    // passes streams it has damaged.
    static Bcj2Decoder decoder(std::array<std::string, 4> streams, size_t step = SIZE_MAX)
    {
        const auto& c = s_folder->coder(kBcj2Id);
        return Bcj2Decoder(sourceOf(streams[0], step), sourceOf(streams[1], step),
                           sourceOf(streams[2], step), sourceOf(streams[3], step),
                           s_folder->outputSize(c));
    }
    static std::array<std::string, 4> streams()
    {
        const auto& c = s_folder->coder(kBcj2Id);
        return {s_folder->input(c, 0), s_folder->input(c, 1), s_folder->input(c, 2),
                s_folder->input(c, 3)};
    }

    static inline TempDir* s_dir = nullptr;
    static inline std::string s_code;
    static inline PlainSevenZipFolder* s_folder = nullptr;
};

TEST_F(Bcj2, GivesBackWhat7zzConvertedInReadsOfAnySize)
{
    const auto parts = streams();
    // A converted target takes 4 bytes, so more than 1000 bytes means over 250 CALLs. Without this
    // check the round trip could pass on input where hardly anything was converted.
    ASSERT_GT(parts[1].size(), 1000u) << "the code should have converted CALLs";
    ASSERT_GT(parts[2].size(), 100u) << "the code should have converted jumps";
    // Reads that end inside a converted target, and sources that give a byte at a time.
    for (const auto& [capacity, step] :
         {std::pair<size_t, size_t>{1 << 16, SIZE_MAX}, {1, SIZE_MAX}, {3, 7}, {4093, 1}}) {
        // Reads of 3 bytes are shorter than a 4-byte target, so the decoder has to keep the rest
        // for the next read. A step of 7 also splits the input: the second target, bytes 4 to 7 of
        // its stream, does not fit in the first piece.
        Bcj2Decoder bcj2 = decoder(parts, step);
        Result<std::string> out = readAll(bcj2, capacity);
        ASSERT_TRUE(out.ok()) << out.reason();
        EXPECT_TRUE(out.value() == s_code) << "capacity " << capacity << ", step " << step;
    }
}

TEST_F(Bcj2, StreamsCutShortAreDamagedData)
{
    const auto whole = streams();
    // One stream at a time is halved and the others stay whole, so each of the four has to be
    // noticed by itself when it runs out before the declared size is reached.
    for (size_t cut = 0; cut < 4; ++cut) {
        auto parts = whole;
        parts[cut].resize(parts[cut].size() / 2);
        Bcj2Decoder bcj2 = decoder(parts);
        Result<std::string> out = readAll(bcj2);
        ASSERT_FALSE(out.ok()) << "stream " << cut;
        EXPECT_EQ(out.reason(), "damaged data");
    }
}

TEST_F(Bcj2, NoiseFailsOrGivesExactlyTheDeclaredSize)
{
    // The fixed seed makes a failing round repeatable with the same build. The compiler chooses
    // the order in which the constructor's arguments are evaluated, so another compiler may draw
    // different noise for each stream.
    std::mt19937 random(32);
    auto noise = [&](size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = char(random());
        return bytes;
    };
    for (int round = 0; round < 20; ++round) {
        // The range is 0 to 19999, so an empty output is a valid draw too.
        const uint64_t outputSize = random() % 20000;
        Bcj2Decoder bcj2(sourceOf(noise(random() % 20000)), sourceOf(noise(random() % 400)),
                         sourceOf(noise(random() % 400)), sourceOf(noise(random() % 400)),
                         outputSize);
        Result<std::string> out = readAll(bcj2, 1 + random() % 5000);
        // Noise may happen to decode, so both outcomes are accepted. What must hold is that a
        // success gives neither fewer nor more bytes than declared, and that the loop in readAll
        // comes to an end.
        if (out.ok()) {
            EXPECT_EQ(out.value().size(), outputSize);
        }
    }
}

TEST_F(Bcj2, SourceFailureIsPassedOn)
{
    auto parts = streams();
    const auto& c = s_folder->coder(kBcj2Id);
    // The failing source takes the place of the CALL targets, which the program's code is sure to
    // need. Its reason must come out word for word: a read error reported as damaged data would
    // blame the archive for a fault of the disk.
    ChunkSource failing = [](uint8_t*, size_t) -> Result<size_t> {
        return Failure{"cannot read the archive: Input/output error"};
    };
    Bcj2Decoder bcj2(sourceOf(parts[0]), failing, sourceOf(parts[2]), sourceOf(parts[3]),
                     s_folder->outputSize(c));
    Result<std::string> out = readAll(bcj2);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.reason(), "cannot read the archive: Input/output error");
}

// Text that compresses well, with stretches of noise that do not: a few MB an LZMA2 encoder
// cuts into several blocks.
std::string mixedData(size_t size)
{
    // The fixed seed gives the same data for the same size on every call, so tests can compare
    // against it without keeping a copy elsewhere.
    std::mt19937 random(7);
    std::string data;
    while (data.size() < size) {
        // About one stretch in eight is noise of 20000 bytes; the others are 2000 log lines,
        // roughly 40 KB.
        if (random() % 8 == 0) {
            for (int i = 0; i < 20000; ++i)
                data.push_back(char(random()));
        } else {
            for (int i = 0; i < 2000; ++i)
                data += "line " + std::to_string(random() % 5000) + " of the log\n";
        }
    }
    // The last stretch usually runs past the requested size, so the end is cut off, possibly in
    // the middle of a line.
    data.resize(size);
    return data;
}

// An LZMA2 stream as 7zz wrote it, and its dictionary property.
struct Packed
{
    uint8_t property = 0;
    std::string bytes;
};

// One input is packed in two ways and shared by the tests: s_resets can be split among threads,
// s_single cannot. Both are read only, so a test that damages a stream works on its own copy.
class Lzma2Runs : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        // 12 MB in blocks of 2 MB makes about six runs. The tests need at least four, so a smaller
        // input or larger blocks would fail their checks.
        s_data = mixedData(12 << 20);
        writeFile(s_dir->path / "data.bin", s_data);
        // A 1 MB dictionary in 2 MB blocks: several runs, each starting with a reset.
        s_resets = packedOf("-mx=1 -m0=LZMA2:d=1m:c=2m -mmt=4");
        // With one thread and no block size the whole stream becomes a single run, the case where
        // more threads have nothing to divide.
        s_single = packedOf("-mx=1 -m0=LZMA2:d=1m -mmt=1");
    }
    static void TearDownTestSuite() { delete s_dir; }

    static Packed packedOf(const std::string& switches)
    {
        const PlainSevenZipFolder folder = sevenZipOf(s_dir->path / "data.bin", switches);
        // This refers into folder, which lives only until the return; the property byte and the
        // stream are taken out into the Packed before that.
        const auto& lzma2 = folder.coder(kLzma2Id);
        return {uint8_t(lzma2.properties.at(0)), folder.input(lzma2, 0)};
    }

    struct Decoded
    {
        // The result and the output are kept side by side, since a failed decode may already have
        // handed out bytes that the tests check.
        Result<void> result;
        std::string out;
    };
    static Decoded decode(const Packed& packed, unsigned threads, uint64_t memoryLimit = 64 << 20)
    {
        Decoded decoded;
        // The sink appends without a lock, so it relies on decodeLzma2Runs calling it for one
        // piece at a time and in stream order, however many threads decode. The span only points
        // into packed, which must stay unchanged until the call returns.
        decoded.result = decodeLzma2Runs(
            packed.property,
            {reinterpret_cast<const uint8_t*>(packed.bytes.data()), packed.bytes.size()}, threads,
            memoryLimit, [&](const uint8_t* data, size_t size) {
                decoded.out.append(reinterpret_cast<const char*>(data), size);
                return Result<void>();
            });
        return decoded;
    }

    static inline TempDir* s_dir = nullptr;
    static inline std::string s_data;
    static inline Packed s_resets;
    static inline Packed s_single;
};

TEST_F(Lzma2Runs, DecodeInOrderOnAnyNumberOfThreadsAndInTightMemory)
{
    const auto span = [](const Packed& packed) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(packed.bytes.data()),
                                        packed.bytes.size());
    };
    const auto layout = scanLzma2(span(s_resets));
    // If 7zz had written fewer runs, the rows with several threads would pass without decoding
    // much side by side.
    ASSERT_GE(layout.runs.size(), 4u) << "7zz -mmt=4 should have reset the dictionary";
    EXPECT_FALSE(layout.damaged);
    EXPECT_EQ(scanLzma2(span(s_single)).runs.size(), 1u);
    // 8 MB: a run's decoder (about 1 MB) and a few blocks of output at a time.
    for (const auto& [packed, threads, memory] : {std::tuple{&s_resets, 4u, uint64_t(64) << 20},
                                                  std::tuple{&s_resets, 1u, uint64_t(64) << 20},
                                                  std::tuple{&s_resets, 8u, uint64_t(8) << 20},
                                                  std::tuple{&s_single, 4u, uint64_t(64) << 20}}) {
        // The output must not depend on the row. In the 8 MB row the 12 MB of output cannot all be
        // held at once, so runs that are ready early have to wait for the sink to take what comes
        // before them.
        Decoded decoded = decode(*packed, threads, memory);
        ASSERT_TRUE(decoded.result.ok()) << decoded.result.reason();
        EXPECT_TRUE(decoded.out == s_data) << threads << " threads, " << memory << " bytes";
    }
}

TEST_F(Lzma2Runs, DamageStopsAfterTheBytesBeforeIt)
{
    const auto layout =
        scanLzma2({reinterpret_cast<const uint8_t*>(s_resets.bytes.data()), s_resets.bytes.size()});
    ASSERT_GE(layout.runs.size(), 3u);
    const Lzma2Run& second = layout.runs[1];
    const Lzma2Run& third = layout.runs[2];
    const uint64_t beforeSecond = layout.runs[0].outputSize;
    // With runs of 2 MB, beforeSecond is 2097152 and beforeThird 4194304: the output that lies
    // wholly ahead of each run.
    const uint64_t beforeThird = beforeSecond + second.outputSize;
    struct Damage
    {
        const char* what;
        std::function<void(std::string&)> apply;
        // The least the sink must have received when decoding fails: the output of the runs ahead
        // of the damage.
        uint64_t handedAtLeast;
    };
    // Offsets come from the undamaged stream's layout. 0x05 is not a control byte LZMA2 defines.
    // Byte 2 of a chunk header is the low byte of its output size. The last byte of the stream is
    // the end marker, so without it all the data has been handed over and the decode must still
    // fail.
    const std::vector<Damage> damages{
        {"cut inside the third run", [&](std::string& b) { b.resize(third.begin + 1000); },
         beforeThird},
        {"no chunk header at the third run", [&](std::string& b) { b[third.begin] = 0x05; },
         beforeThird},
        // The second run's first chunk claims one byte more than its LZMA data gives.
        {"a chunk size that lies", [&](std::string& b) { ++b[second.begin + 2]; }, beforeSecond},
        {"no end marker", [&](std::string& b) { b.pop_back(); }, s_data.size()},
    };
    for (const Damage& damage : damages) {
        Packed packed = s_resets;
        damage.apply(packed.bytes);
        Decoded decoded = decode(packed, 4);
        ASSERT_FALSE(decoded.result.ok()) << damage.what;
        EXPECT_EQ(decoded.result.reason(), "damaged data") << damage.what;
        // This is a lower bound, because the damaged run may hand over some bytes of its own
        // before the fault shows. Only the part ahead of it is compared with the input.
        EXPECT_GE(decoded.out.size(), damage.handedAtLeast) << damage.what;
        // What comes before the damage is whole (what the damaged run gave, the CRC judges).
        EXPECT_TRUE(s_data.compare(0, damage.handedAtLeast, decoded.out, 0, damage.handedAtLeast) ==
                    0)
            << damage.what;
    }
}

TEST_F(Lzma2Runs, ASinkFailureStopsTheDecoders)
{
    int calls = 0;
    const Result<void> result = decodeLzma2Runs(
        s_resets.property,
        {reinterpret_cast<const uint8_t*>(s_resets.bytes.data()), s_resets.bytes.size()}, 4,
        64 << 20, [&](const uint8_t*, size_t) -> Result<void> {
            // The count must stay at 3: once the sink has failed it may not be called again, even
            // if other threads have finished runs waiting. The sink's own reason is the one
            // returned.
            if (++calls == 3)
                return Failure{"disk full"};
            return {};
        });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.reason(), "disk full");
    EXPECT_EQ(calls, 3);
}

TEST_F(Lzma2Runs, ADictionaryBeyondTheLimitIsRefusedWithWhatItNeeds)
{
    // 512 KB is less than the 1 MB dictionary alone. The refusal has to come before any output,
    // and its message names the whole need, not just the dictionary.
    Decoded decoded = decode(s_resets, 4, 512 << 10);
    ASSERT_FALSE(decoded.result.ok());
    EXPECT_EQ(decoded.result.reason(), "needs 2 MB of memory to decode");
    EXPECT_TRUE(decoded.out.empty());
}

// A model that fills its memory many times over (1 MB against 4 MB of text and code), and
// orders from the least to the most 7zz takes.
class Ppmd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        // 3 MB of text and noise followed by up to 1 MB of program code, so the model meets a
        // sudden change of statistics late in the stream.
        s_data = mixedData(3 << 20) + x86Code().substr(0, 1 << 20);
        writeFile(s_dir->path / "data.bin", s_data);
    }
    static void TearDownTestSuite() { delete s_dir; }

    static PlainSevenZipFolder made(unsigned order, const std::string& memory)
    {
        return sevenZipOf(s_dir->path / "data.bin",
                          "-m0=PPMd:o=" + std::to_string(order) + ":mem=" + memory);
    }
    // The packed bytes are passed apart from the folder, so a test can damage them and still
    // decode with the properties and the output size 7zz recorded. A refusal by create() is
    // returned in the same way as a failed read.
    static Result<std::string> decoded(const PlainSevenZipFolder& folder, std::string packed,
                                       size_t capacity = 1 << 16)
    {
        const auto& ppmd = folder.coder(kPpmdId);
        const auto* properties = reinterpret_cast<const uint8_t*>(ppmd.properties.data());
        auto decoder = Ppmd7Decoder::create({properties, ppmd.properties.size()},
                                            sourceOf(std::move(packed)), folder.outputSize(ppmd));
        if (!decoder)
            return Failure{decoder.reason()};
        return readAll(*decoder.value(), capacity);
    }
    static std::string packedOf(const PlainSevenZipFolder& folder)
    {
        return folder.input(folder.coder(kPpmdId), 0);
    }

    static inline TempDir* s_dir = nullptr;
    static inline std::string s_data;
};

TEST_F(Ppmd, DecodesWhat7zzWroteAtEveryOrderAndMemorySize)
{
    for (const auto& [order, memory] : {std::pair<unsigned, const char*>{2, "1m"},
                                        {6, "16m"},
                                        {8, "1m"},
                                        {32, "4m"},
                                        {16, "2m"}}) {
        const PlainSevenZipFolder folder = made(order, memory);
        // The order 8 row reads one byte at a time, so the decoder must keep its state across some
        // four million calls. The other rows use 64 KB reads.
        Result<std::string> out = decoded(folder, packedOf(folder), order == 8 ? 1 : 1 << 16);
        ASSERT_TRUE(out.ok()) << out.reason() << ": order " << order << ", " << memory;
        EXPECT_TRUE(out.value() == s_data) << "order " << order << ", " << memory;
    }
}

TEST_F(Ppmd, DamagedOrShortInputIsDamagedData)
{
    const PlainSevenZipFolder folder = made(6, "1m");
    const std::string packed = packedOf(folder);
    // A single bit is turned halfway through. The decoder is given no checksum, so it has to find
    // the damage from the coded data itself.
    std::string flipped = packed;
    flipped[packed.size() / 2] = char(flipped[packed.size() / 2] ^ 0x20);
    // The last byte carries only the range coder's tail: the symbols still come out, the
    // coder does not end where the encoder left it.
    std::string tail = packed;
    tail.back() = char(tail.back() ^ 0x01);
    // The last three inputs are cut short: to half, by one byte, and to nothing at all. The empty
    // one fails too, because the folder still declares the full output size.
    for (const std::string& damaged : {flipped, tail, packed.substr(0, packed.size() / 2),
                                       packed.substr(0, packed.size() - 1), std::string()}) {
        Result<std::string> out = decoded(folder, damaged);
        ASSERT_FALSE(out.ok()) << damaged.size();
        EXPECT_EQ(out.reason(), "damaged data");
    }
}

TEST_F(Ppmd, PropertiesNamingNoModelOrTooLargeAOneAreRefused)
{
    // An accepted set of properties gives an empty string, which then fails the comparison. The
    // source is empty, so the reason has to come from the properties and not from reading data.
    const auto refusal = [](std::string properties) {
        auto decoder = Ppmd7Decoder::create(
            {reinterpret_cast<const uint8_t*>(properties.data()), properties.size()}, sourceOf(""),
            10);
        return decoder ? std::string() : decoder.reason();
    };
    // The lengths are given because the strings hold zero bytes, where a plain literal would end.
    // The first byte is the order, the next four the memory size, low byte first: order 1 is too
    // low and 0x41, 65, too high; 0x400 is only 1024 bytes of memory; four bytes are too few. In
    // the last row 0x0C000000 is 192 MB, and the decoder's own needs bring the message to 193.
    EXPECT_EQ(refusal(std::string("\x01\x00\x00\x10\x00", 5)), "unsupported PPMd options");
    EXPECT_EQ(refusal(std::string("\x41\x00\x00\x10\x00", 5)), "unsupported PPMd options");
    EXPECT_EQ(refusal(std::string("\x06\x00\x04\x00\x00", 5)), "unsupported PPMd options");
    EXPECT_EQ(refusal(std::string("\x06\x00\x00\x10", 4)), "unsupported PPMd options");
    // 7zz -mx=9 asks for 192 MB.
    EXPECT_EQ(refusal(std::string("\x06\x00\x00\x00\x0C", 5)), "needs 193 MB of memory to decode");
}

// Every file of a tree and its bytes, by path below the tree.
std::map<std::string, std::string> treeOf(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(item.path(), root).string();
        // Folders get an entry as well, so a missing or additional empty folder makes two trees
        // differ. The map sorts by path, which makes the order of the directory walk irrelevant.
        tree[name] = item.is_regular_file() ? readFile(item.path()) : std::string("(folder)");
    }
    return tree;
}

// Gives the exit code, or -1 when the command was ended by a signal, so a crash cannot pass for 0.
// For a pipeline the shell reports the last command's code.
int shell(const std::string& command)
{
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whole archives with these coders, made by 7zz and read by Unzip, against what 7zz x gives.
class SevenZipCoderArchives : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        const fs::path src = s_dir->path / "src";
        writeFile(src / "logs/text.txt", mixedData(6 << 20));
        writeFile(src / "bin/program", x86Code());
        // The same program without its first MB: long repeats of the first file at other offsets.
        // substr throws if the program is shorter than that.
        writeFile(src / "bin/program.copy", x86Code().substr(1 << 20));
        // An empty file has no packed data, only an entry in the header, so it must be created
        // without any coder running.
        writeFile(src / "empty", "");
    }
    static void TearDownTestSuite() { delete s_dir; }

    static inline TempDir* s_dir = nullptr;
};

TEST_F(SevenZipCoderArchives, ExtractAsSevenZipDoes)
{
    // The first text of a row names its archive and both output folders, so it must be unique;
    // otherwise 7zz would add to an archive an earlier row made.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"bcj2-bound", "-m0=BCJ2 -m1=LZMA -m2=LZMA:d=64k -m3=LZMA:d=64k -mb0s0:1 -mb0s1:2 "
                       "-mb0s2:3"},
        {"bcj2-filter", "-mf=BCJ2"},
        {"ppmd-o2", "-m0=PPMd:o=2:mem=1m"},
        {"ppmd-o6-bcj", "-m0=PPMd:o=6:mem=16m -mf=BCJ"},
        {"ppmd-o32-nonsolid", "-m0=PPMd:o=32:mem=8m -ms=off"},
        // Runs of 2 MB between dictionary resets; the programs' folder under BCJ too.
        {"lzma2-mt2", "-mx=1 -m0=LZMA2:d=1m:c=2m -mmt=2"},
        {"lzma2-mt4-bcj", "-mx=1 -m0=LZMA2:d=1m:c=2m -mmt=4 -mf=BCJ"},
        {"lzma2-mt4-solid-nofilter", "-mx=1 -m0=LZMA2:d=1m:c=2m -mmt=4 -mf=off -ms=on"},
        // Under AES, the second password given right.
        {"ppmd-encrypted-names", "-m0=PPMd:o=6:mem=4m -mhe=on -psecret"},
        {"bcj2-encrypted", "-mf=BCJ2 -psecret"},
    };
    for (const auto& [name, switches] : rows) {
        const fs::path archive = s_dir->path / (name + ".7z");
        // Running inside src stores the names relative to it, which lets the two extracted trees
        // be compared path by path.
        ASSERT_EQ(shell("cd '" + (s_dir->path / "src").string() + "' && 7zz a -bd -bso0 " +
                        switches + " '" + archive.string() + "' . >/dev/null"),
                  0)
            << name;
        const fs::path theirs = s_dir->path / ("theirs-" + name);
        const fs::path ours = s_dir->path / ("ours-" + name);
        // The password is given for every row; archives that are not encrypted do not need it.
        ASSERT_EQ(shell("7zz x -bd -bso0 -psecret -o'" + theirs.string() + "' '" +
                        archive.string() + "'"),
                  0)
            << name;
        // The shell's printf turns each \0 into a zero byte, which ends a password. Unzip gets the
        // wrong one first and must go on to the second; for archives without encryption the list
        // must do no harm.
        EXPECT_EQ(shell("printf 'wrong\\0secret\\0' | " + std::string(UNZIP_PATH) + " '" +
                        archive.string() + "' -d '" + ours.string() + "' -q --passwords-stdin"),
                  0)
            << name;
        EXPECT_TRUE(treeOf(ours) == treeOf(theirs)) << name;
    }
}

// Archives of the tests' own 7z writer: the forks' methods, by the ids they register, in
// folders of one file and in one solid folder; a header stored through a Copy coder, with an
// archive property; an empty file.
TEST_F(SevenZipCoderArchives, ForksMethodsAndOtherWritersHeaders)
{
    const fs::path src = s_dir->path / "src";
    // The shell splits this text into separate arguments, so the names must not contain spaces.
    const std::string files = "bin/program logs/text.txt empty";
    for (const std::string method : {"zstd", "lz4", "brotli", "copy"}) {
        for (const std::string form : {"", "--solid", "--copy-header --archive-property --solid"}) {
            // The name is built from the form: zstd gives zstd, zstd-solid and zstd-solid-header.
            // The three must differ, as each has its own archive and output folder.
            const std::string name = method + (form.empty() ? "" : "-solid") +
                                     (form.find("header") != std::string::npos ? "-header" : "");
            const fs::path archive = s_dir->path / (name + ".7z");
            ASSERT_EQ(shell("cd '" + src.string() +
                            "' && python3 '" CORVANTA_SEVENZIP_WRITER "' --method " + method + " " +
                            form + " '" + archive.string() + "' " + files),
                      0)
                << name;
            const fs::path ours = s_dir->path / ("ours-" + name);
            ASSERT_EQ(shell(std::string(UNZIP_PATH) + " '" + archive.string() + "' -d '" +
                            ours.string() + "' -q"),
                      0)
                << name;
            // There is no tree extracted by 7zz here, so the files are compared with the sources
            // they were packed from.
            for (const std::string file : {"bin/program", "logs/text.txt", "empty"})
                EXPECT_TRUE(readFile(ours / file) == readFile(src / file)) << name << ": " << file;
        }
    }
}

// 7-Zip names an entry without a name after the archive, without its ending.
TEST_F(SevenZipCoderArchives, AnEntryWithoutANameTakesTheArchivesName)
{
    const fs::path src = s_dir->path / "src";
    // The archive's name is part of the test: data.7z without its ending must become the file
    // data.
    const fs::path archive = s_dir->path / "data.7z";
    ASSERT_EQ(shell("cd '" + src.string() +
                    "' && python3 '" CORVANTA_SEVENZIP_WRITER "' --method zstd --nameless '" +
                    archive.string() + "' logs/text.txt"),
              0);
    const fs::path ours = s_dir->path / "nameless";
    ASSERT_EQ(shell(std::string(UNZIP_PATH) + " '" + archive.string() + "' -d '" + ours.string() +
                    "' -q"),
              0);
    EXPECT_TRUE(readFile(ours / "data") == readFile(src / "logs/text.txt"));
    // Exactly one item in the folder shows that the entry was not also written under some other
    // name.
    EXPECT_EQ(std::distance(fs::directory_iterator(ours), fs::directory_iterator()), 1);
}

} // namespace
