/*
 * Parses just enough of a 7z archive to hand a test the bytes that go into one coder of the first
 * folder. plainSevenZipFolder reads the header once, front to back, into a PlainSevenZipFolder; a
 * test then picks a coder by id and asks for its input and output size. Coders, bind pairs and
 * sizes are tied together by stream numbers that run through the whole folder, not by numbers
 * within one coder. A property id other than the expected one ends the parse with an exception.
 */
#pragma once

// The packed streams of a 7z archive's first folder, as 7zz lays them out with a plain header
// (-mhc=off): for testing one coder on what 7zz wrote, without the archive reader around it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvanta::test {

struct PlainSevenZipFolder
{
    struct Coder
    {
        // The raw id bytes, not hex text.
        std::string id;
        std::string properties;
        uint64_t inStreams = 1;
        uint64_t firstInStream = 0;
        uint64_t firstOutStream = 0;
    };
    std::vector<Coder> coders;
    std::vector<std::pair<uint64_t, uint64_t>> bindPairs; // in stream, out stream
    std::vector<uint64_t> packedStreams;                  // in stream of each pack
    std::vector<std::string> packs;
    std::vector<uint64_t> unpackSizes;

    // The first coder with the id wins; the reference lives only as long as the folder's own
    // vector.
    const Coder& coder(const std::string& id) const
    {
        for (const Coder& c : coders)
            if (c.id == id)
                return c;
        throw std::runtime_error("no such coder");
    }

    // What the coder's slot-th input reads: a pack, or a pack passed through a Copy coder.
    std::string input(const Coder& c, uint64_t slot) const
    {
        // Slot 2 of a coder whose firstInStream is 1 is stream 3 of the folder.
        const uint64_t in = c.firstInStream + slot;
        for (size_t p = 0; p < packedStreams.size(); ++p)
            if (packedStreams[p] == in)
                return packs[p];
        // Not a pack, so the slot reads another coder's output. Only Copy, whose id is a single
        // zero byte, passes its input on unchanged; anything else would have to be decoded first.
        for (const auto& [boundIn, boundOut] : bindPairs)
            if (boundIn == in)
                for (const Coder& from : coders)
                    if (from.firstOutStream == boundOut && from.id == std::string(1, '\0'))
                        return input(from, 0);
        throw std::runtime_error("input not packed plainly");
    }

    uint64_t outputSize(const Coder& c) const { return unpackSizes.at(c.firstOutStream); }
};

inline PlainSevenZipFolder plainSevenZipFolder(const std::string& archive)
{
    size_t at = 0;
    auto byte = [&]() -> uint8_t {
        if (at >= archive.size())
            throw std::runtime_error("header cut short");
        return uint8_t(archive[at++]);
    };
    // The leading one bits of the first byte tell how many bytes follow, lowest first; its
    // remaining bits go on top. For 81 02 one byte follows, giving 2 | (1 << 8) = 258.
    auto number = [&]() {
        const uint8_t first = byte();
        uint64_t value = 0;
        uint8_t mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            if ((first & mask) == 0)
                return value | (uint64_t(first & (mask - 1)) << (8 * i));
            value |= uint64_t(byte()) << (8 * i);
        }
        return value;
    };
    auto expect = [&](uint8_t property) {
        if (byte() != property)
            throw std::runtime_error("not a plain 7z header");
    };
    uint64_t nextHeader = 0;
    for (int i = 0; i < 8; ++i)
        nextHeader |= uint64_t(uint8_t(archive.at(12 + i))) << (8 * i);
    // Both this offset and the pack position count from the end of the 32-byte start header.
    at = 32 + nextHeader;
    expect(0x01); // header
    expect(0x04); // main streams
    expect(0x06); // pack info
    uint64_t packAt = 32 + number();
    PlainSevenZipFolder folder;
    const uint64_t packCount = number();
    expect(0x09);
    // Packs lie back to back, so each begins where the sizes before it end.
    for (uint64_t i = 0; i < packCount; ++i) {
        const uint64_t size = number();
        folder.packs.push_back(archive.substr(packAt, size));
        packAt += size;
    }
    // Runs on to the first zero byte; the next check confirms that the unpack info follows it.
    while (byte() != 0x00) {
    }
    expect(0x07); // unpack info
    expect(0x0B);
    number(); // folders: the first is the one looked at
    expect(0x00);
    const uint64_t coderCount = number();
    uint64_t ins = 0;
    uint64_t outs = 0;
    for (uint64_t i = 0; i < coderCount; ++i) {
        // Flags 0x21 mean a one-byte id with properties, and one stream each way.
        const uint8_t flags = byte();
        PlainSevenZipFolder::Coder c;
        for (unsigned k = 0; k < (flags & 0x0F); ++k)
            c.id.push_back(char(byte()));
        uint64_t outStreams = 1;
        if (flags & 0x10) {
            c.inStreams = number();
            outStreams = number();
        }
        if (flags & 0x20) {
            const uint64_t size = number();
            for (uint64_t k = 0; k < size; ++k)
                c.properties.push_back(char(byte()));
        }
        c.firstInStream = ins;
        c.firstOutStream = outs;
        ins += c.inStreams;
        outs += outStreams;
        folder.coders.push_back(c);
    }
    for (uint64_t i = 0; i + 1 < outs; ++i) {
        // Read into a variable first, because the order in which two arguments are evaluated is
        // not fixed.
        const uint64_t in = number();
        folder.bindPairs.emplace_back(in, number());
    }
    // Every output but the folder's last result feeds an input; the other inputs are packs. With 7
    // inputs and 4 outputs that leaves 4.
    const uint64_t packed = ins - (outs - 1);
    // A single pack has no index in the header: it is the one input that no bind pair names.
    if (packed == 1) {
        for (uint64_t in = 0; in < ins; ++in) {
            bool bound = false;
            for (const auto& pair : folder.bindPairs)
                bound = bound || pair.first == in;
            if (!bound)
                folder.packedStreams.push_back(in);
        }
    } else {
        for (uint64_t i = 0; i < packed; ++i)
            folder.packedStreams.push_back(number());
    }
    expect(0x0C);
    for (uint64_t i = 0; i < outs; ++i)
        folder.unpackSizes.push_back(number());
    return folder;
}

} // namespace corvanta::test
