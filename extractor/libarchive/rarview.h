#pragma once

// An archive as libarchive is to read it: runs of the source as they are, headers rewritten
// without their encryption, and runs of data decrypted with AES-CBC where they are read (CBC
// decrypts any block from the one before it, so nothing is decrypted ahead).

#include "littleendian.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace corvanta::extractor {

class DecryptedView
{
public:
    explicit DecryptedView(base::ReadAt source) : m_source(std::move(source)) {}
    DecryptedView(const DecryptedView&) = delete;
    DecryptedView& operator=(const DecryptedView&) = delete;

    void copy(uint64_t sourceAt, uint64_t length);
    void insert(std::vector<uint8_t> bytes);
    // length need not be whole blocks: the source holds the padding that follows.
    void decrypt(uint64_t sourceAt, uint64_t length, std::span<const uint8_t> key,
                 const std::array<uint8_t, 16>& iv);

    uint64_t size() const { return m_size; }
    const base::ReadAt& source() const { return m_source; }
    bool read(uint64_t offset, uint8_t* out, size_t size) const;
    // Reads the view; the view outlives it.
    base::ReadAt reader() const;

    // A file whose data the view decrypts, by its stored name.
    void markOpened(std::string name) { m_opened.insert(std::move(name)); }
    bool opens(const std::string& name) const { return m_opened.count(name) != 0; }

private:
    struct Run
    {
        uint64_t at = 0; // in the view
        uint64_t length = 0;
        std::vector<uint8_t> literal; // a rewritten header; else bytes of the source
        uint64_t sourceAt = 0;
        int key = -1; // decrypted with this key, the source's blocks after iv
        std::array<uint8_t, 16> iv{};
    };
    void add(Run run);
    bool readRun(const Run& run, uint64_t offset, uint8_t* out, size_t size) const;

    base::ReadAt m_source;
    uint64_t m_size = 0;
    std::vector<Run> m_runs;
    std::vector<std::vector<uint8_t>> m_keys;
    std::set<std::string> m_opened;
};

// One header of 16-byte blocks decrypted in place.
bool decryptBlocks(std::span<const uint8_t> key, const std::array<uint8_t, 16>& iv, uint8_t* data,
                   size_t size);

} // namespace corvanta::extractor
