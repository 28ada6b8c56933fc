// The 7z coders of the forks' methods (Zstandard, LZ4, Brotli), which 7zz cannot write: data
// compressed here by the libraries themselves, decoded through the coder chain's interface.

#include "sevenzip/sevenzipcoders.h"

#include <brotli/encode.h>
#include <cstring>
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <string>
#include <vector>
#include <zstd.h>

namespace {

using namespace corvanta::extractor;
using namespace corvanta::extractor::sevenzip;

// Stops at the first line end past 300000 bytes. The number steps through 0, 7919, 5831 and so on,
// and as 10007 is prime it repeats only after 10007 lines: the words compress well while
// neighbouring lines still differ.
std::string sample()
{
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "entry " + std::to_string(i * 7919 % 10007) + " of the sample\n";
    return text;
}

std::vector<uint8_t> zstandard(const std::string& text)
{
    // Two frames, one after the other, as the forks write one per thread.
    std::vector<uint8_t> out;
    for (const std::string& half :
         {text.substr(0, text.size() / 2), text.substr(text.size() / 2)}) {
        std::vector<uint8_t> frame(ZSTD_compressBound(half.size()));
        // The buffer starts at the worst-case size and is then trimmed to the bytes ZSTD_compress
        // reports.
        frame.resize(ZSTD_compress(frame.data(), frame.size(), half.data(), half.size(), 3));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

std::vector<uint8_t> lz4(const std::string& text)
{
    // The null preferences stand for the library's defaults and must be the same in both calls, as
    // the bound is worked out for them.
    std::vector<uint8_t> out(LZ4F_compressFrameBound(text.size(), nullptr));
    out.resize(LZ4F_compressFrame(out.data(), out.size(), text.data(), text.size(), nullptr));
    return out;
}

std::vector<uint8_t> brotli(const std::string& text)
{
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    size_t size = out.size();
    // size goes in as the room in out and comes back as the bytes written.
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

// Decodes packed with the method's coder, the input handed over in small pieces.
Result<std::string> decode(uint64_t method, const std::vector<uint8_t>& packed, uint64_t size)
{
    // The input callback holds at and packed by reference. Both outlive the coder, which is local
    // to this function.
    size_t at = 0;
    CoderInputs in;
    in.method = method;
    in.outputSize = size;
    in.packedSize = packed.size();
    in.memoryLimit = uint64_t(150) << 20;
    in.inputs.push_back([&](uint8_t* buffer, size_t capacity) -> Result<size_t> {
        // At most 1000 bytes a call, so 2500 packed bytes arrive as 1000, 1000, 500 and then 0,
        // which marks the end of the input.
        const size_t n = std::min({capacity, packed.size() - at, size_t(1000)});
        std::memcpy(buffer, packed.data() + at, n);
        at += n;
        return n;
    });
    Result<std::unique_ptr<Coder>> coder = makeCoder(std::move(in));
    if (!coder)
        return Failure{coder.reason()};
    std::string out;
    char buffer[4096];
    // A read may fill only part of the buffer; only a read of 0 ends the output. A failure drops
    // what was gathered before it.
    for (;;) {
        Result<size_t> got = coder.value()->read(reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
        if (!got)
            return Failure{got.reason()};
        if (got.value() == 0)
            return out;
        out.append(buffer, got.value());
    }
}

} // namespace

TEST(SevenZipCoders, ForksMethodsDecodeAndRefuseDataCutShort)
{
    const std::string text = sample();
    const std::vector<std::pair<uint64_t, std::vector<uint8_t>>> cases{
        {kZstandard, zstandard(text)}, {kLz4, lz4(text)}, {kBrotli, brotli(text)}};
    for (const auto& [method, packed] : cases) {
        SCOPED_TRACE(methodName(method));
        const Result<std::string> whole = decode(method, packed, text.size());
        ASSERT_TRUE(whole.ok()) << whole.reason();
        EXPECT_TRUE(whole.value() == text);
        // The declared output size stays that of the whole text, so the missing half must be
        // reported and not taken for a shorter file.
        const std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
        const Result<std::string> cutShort = decode(method, cut, text.size());
        ASSERT_FALSE(cutShort.ok());
        EXPECT_EQ(cutShort.reason(), "damaged data");
    }
}
