#pragma once

// The numbers of RAR 4's and RAR 5's block headers that more than one reader of them needs.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvanta::extractor::rarformat {

inline constexpr uint8_t kMainHeader = 0x73;
inline constexpr uint8_t kFileHeader = 0x74;
inline constexpr uint8_t kEndOfArchive = 0x7b;
inline constexpr unsigned kHeadersEncrypted = 0x0080; // in the main header
inline constexpr unsigned kLongBlock = 0x8000;        // a 4-byte data size follows the header's own
inline constexpr unsigned kContinuedFromBefore = 0x0001;
inline constexpr unsigned kPassword = 0x0004;
inline constexpr unsigned kSolid = 0x0010;
inline constexpr unsigned kDirectory = 0x00e0;
inline constexpr unsigned kLargeSizes = 0x0100;
inline constexpr uint8_t kStored = 0x30;
inline constexpr uint8_t kFirstVersionWithPpmd = 29;
// A hostile archive may name any number of tiny blocks; the look stays cheap.
inline constexpr int kMostBlocks = 1 << 20;

// RAR 5 block types and flags.
inline constexpr uint64_t kRar5Main = 1;
inline constexpr uint64_t kRar5File = 2;
inline constexpr uint64_t kRar5Encryption = 4;
inline constexpr uint64_t kRar5End = 5;
inline constexpr uint64_t kRar5HasExtra = 0x0001;
inline constexpr uint64_t kRar5HasData = 0x0002;
inline constexpr uint64_t kRar5ContinuedFromBefore = 0x0008;
inline constexpr uint64_t kRar5ContinuesAfter = 0x0010;
inline constexpr uint64_t kRar5VolumeNumbered =
    0x0002; // in the main header: a volume after the first
inline constexpr uint64_t kRar5FileHasTime = 0x0002;
inline constexpr uint64_t kRar5FileHasCrc = 0x0004;
inline constexpr uint64_t kRar5NotLastVolume = 0x0001; // in the end block
// RAR 5 caps a header at 2 MB.
inline constexpr uint64_t kRar5LargestHeader = uint64_t(2) << 20;
// RAR 4 flags.
inline constexpr unsigned kContinuesAfter = 0x0002;
inline constexpr unsigned kVolume = 0x0001;      // in the main header
inline constexpr unsigned kUnicodeName = 0x0200; // in a file header, from RAR 3.0 on
inline constexpr uint8_t kNewSubBlock = 0x7a;    // from RAR 3.0 on
inline constexpr uint8_t kFirstRar3Version = 29;
inline constexpr unsigned kNewNumbering =
    0x0010;                                      // in the main header: volumes named name.partN.rar
inline constexpr unsigned kFirstVolume = 0x0100; // in the main header, from RAR 3.0 on
inline constexpr unsigned kNextVolume = 0x0001;  // in the end block

// RAR 5's numbers: seven bits a byte, low first, the top bit saying more follow.
class VintReader
{
public:
    VintReader(const uint8_t* at, const uint8_t* end) : m_at(at), m_end(end) {}
    bool ok() const { return m_ok; }
    const uint8_t* at() const { return m_at; }

    uint64_t number()
    {
        uint64_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (m_at == m_end) {
                m_ok = false;
                return 0;
            }
            const uint8_t b = *m_at++;
            value |= uint64_t(b & 0x7F) << shift;
            if ((b & 0x80) == 0)
                return value;
        }
        m_ok = false;
        return 0;
    }

    void skip(size_t bytes)
    {
        if (size_t(m_end - m_at) < bytes) {
            m_ok = false;
            m_at = m_end;
        } else {
            m_at += bytes;
        }
    }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
    bool m_ok = true;
};

inline void putVint(std::vector<uint8_t>& out, uint64_t value)
{
    do {
        const uint8_t low = value & 0x7F;
        value >>= 7;
        out.push_back(low | (value != 0 ? 0x80 : 0));
    } while (value != 0);
}

} // namespace corvanta::extractor::rarformat
