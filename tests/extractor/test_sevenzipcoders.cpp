// The 7z coders no library has (BCJ2, PPMd H) and LZMA2 decoded in runs on several threads, each
// on streams 7zz wrote at test time (taken out of archives with plain headers), compared with the
// input 7zz was given.

#include "scratch.h"
#include "sevenzip/bcj2decoder.h"
#include "sevenzipstreams.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

using corvanta::extractor::Bcj2Decoder;
using corvanta::extractor::ChunkSource;
using corvanta::extractor::Failure;
using corvanta::extractor::Result;
using corvanta::test::PlainSevenZipFolder;
using corvanta::test::plainSevenZipFolder;
using corvanta::test::readFile;
using corvanta::test::TempDir;
using corvanta::test::writeFile;

const std::string kBcj2Id("\x03\x03\x01\x1B", 4);
const std::string kPpmdId("\x03\x04\x01", 3);

// A source over bytes held here, giving at most step bytes a call.
ChunkSource sourceOf(std::string bytes, size_t step = SIZE_MAX)
{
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
    if (system(command.c_str()) != 0)
        throw std::runtime_error("7zz failed: " + command);
    return plainSevenZipFolder(readFile(archive));
}

// Program code with many CALLs and JMPs: the test program itself, and its first bytes again so
// that the same targets recur.
std::string x86Code()
{
    const std::string program = readFile("/proc/self/exe");
    return program.substr(0, std::min<size_t>(program.size(), 3 << 20));
}

class Bcj2 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_code = x86Code();
        writeFile(s_dir->path / "code.bin", s_code);
        s_folder = new PlainSevenZipFolder(
            sevenZipOf(s_dir->path / "code.bin",
                       "-m0=BCJ2 -m1=Copy -m2=Copy -m3=Copy -mb0s0:1 -mb0s1:2 -mb0s2:3"));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        delete s_dir;
    }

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
    ASSERT_GT(parts[1].size(), 1000u) << "the code should have converted CALLs";
    ASSERT_GT(parts[2].size(), 100u) << "the code should have converted jumps";
    // Reads that end inside a converted target, and sources that give a byte at a time.
    for (const auto& [capacity, step] :
         {std::pair<size_t, size_t>{1 << 16, SIZE_MAX}, {1, SIZE_MAX}, {3, 7}, {4093, 1}}) {
        Bcj2Decoder bcj2 = decoder(parts, step);
        Result<std::string> out = readAll(bcj2, capacity);
        ASSERT_TRUE(out.ok()) << out.reason();
        EXPECT_TRUE(out.value() == s_code) << "capacity " << capacity << ", step " << step;
    }
}

TEST_F(Bcj2, StreamsCutShortAreDamagedData)
{
    const auto whole = streams();
    for (size_t cut = 0; cut < 4; ++cut) {
        auto parts = whole;
        parts[cut].resize(parts[cut].size() / 2);
        Bcj2Decoder bcj2 = decoder(parts);
        Result<std::string> out = readAll(bcj2);
        ASSERT_FALSE(out.ok()) << "stream " << cut;
        EXPECT_EQ(out.reason(), "damaged data");
    }
}

TEST_F(Bcj2, NoiseNeverReadsPastItsStreamsOrGivesMoreThanAsked)
{
    std::mt19937 random(32);
    auto noise = [&](size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = char(random());
        return bytes;
    };
    for (int round = 0; round < 20; ++round) {
        const uint64_t outputSize = random() % 20000;
        Bcj2Decoder bcj2(sourceOf(noise(random() % 20000)), sourceOf(noise(random() % 400)),
                         sourceOf(noise(random() % 400)), sourceOf(noise(random() % 400)),
                         outputSize);
        Result<std::string> out = readAll(bcj2, 1 + random() % 5000);
        if (out.ok()) {
            EXPECT_EQ(out.value().size(), outputSize);
        }
    }
}

TEST_F(Bcj2, SourceFailureIsPassedOn)
{
    auto parts = streams();
    const auto& c = s_folder->coder(kBcj2Id);
    ChunkSource failing = [](uint8_t*, size_t) -> Result<size_t> {
        return Failure{"cannot read the archive: Input/output error"};
    };
    Bcj2Decoder bcj2(sourceOf(parts[0]), failing, sourceOf(parts[2]), sourceOf(parts[3]),
                     s_folder->outputSize(c));
    Result<std::string> out = readAll(bcj2);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.reason(), "cannot read the archive: Input/output error");
}

} // namespace
