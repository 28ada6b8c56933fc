/*
 * Presents an archive that is not stored anywhere as a whole: copied, inserted and decrypted runs
 * are laid end to end in the order they are added, and m_size gives the start of the next one. A
 * read finds the run that holds its offset, takes what that run can give and goes on with the
 * next, so one read may cross several runs. Decryption happens during the read, and its result is
 * not kept.
 */
#include "libarchive/rarview.h"

#include "common/cryptography.h"

#include <algorithm>

namespace corvanta::extractor {

bool decryptBlocks(std::span<const uint8_t> key, const std::array<uint8_t, 16>& iv, uint8_t* data,
                   size_t size)
{
    crypto::AesCbcDecryptor decryptor(key, iv);
    return decryptor.ok() && decryptor.decrypt(data, size);
}

void DecryptedView::add(Run run)
{
    // An empty run would share its start with the next one, and readRun would take an empty
    // literal for a run of the source.
    if (run.length == 0)
        return;
    run.at = m_size;
    m_size += run.length;
    m_runs.push_back(std::move(run));
}

void DecryptedView::copy(uint64_t sourceAt, uint64_t length)
{
    Run run;
    run.length = length;
    run.sourceAt = sourceAt;
    add(std::move(run));
}

void DecryptedView::insert(std::vector<uint8_t> bytes)
{
    Run run;
    run.length = bytes.size();
    run.literal = std::move(bytes);
    add(std::move(run));
}

void DecryptedView::decrypt(uint64_t sourceAt, uint64_t length, std::span<const uint8_t> key,
                            const std::array<uint8_t, 16>& iv)
{
    const auto same = std::find_if(m_keys.begin(), m_keys.end(), [&](const auto& k) {
        return std::equal(k.begin(), k.end(), key.begin(), key.end());
    });
    // Taken before the key is added: for a new key the distance to end() is the index it will get.
    const auto index = static_cast<int>(same - m_keys.begin());
    if (same == m_keys.end())
        m_keys.emplace_back(key.begin(), key.end());
    Run run;
    run.length = length;
    run.sourceAt = sourceAt;
    run.key = index;
    run.iv = iv;
    add(std::move(run));
}

base::ReadAt DecryptedView::reader() const
{
    return [this](uint64_t offset, std::span<uint8_t> buffer) {
        return offset <= m_size && buffer.size() <= m_size - offset &&
               read(offset, buffer.data(), buffer.size());
    };
}

bool DecryptedView::read(uint64_t offset, uint8_t* out, size_t size) const
{
    while (size > 0) {
        // The last run that starts at or before the offset.
        auto run = std::upper_bound(m_runs.begin(), m_runs.end(), offset,
                                    [](uint64_t value, const Run& r) { return value < r.at; });
        if (run == m_runs.begin())
            return false;
        --run;
        const uint64_t within = offset - run->at;
        if (within >= run->length)
            return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, run->length - within));
        if (!readRun(*run, within, out, take))
            return false;
        offset += take;
        out += take;
        size -= take;
    }
    return true;
}

bool DecryptedView::readRun(const Run& run, uint64_t offset, uint8_t* out, size_t size) const
{
    if (!run.literal.empty()) {
        std::copy_n(run.literal.begin() + static_cast<std::ptrdiff_t>(offset), size, out);
        return true;
    }
    if (run.key < 0)
        return m_source(run.sourceAt + offset, {out, size});
    // Whole 16-byte blocks around the request are decrypted: offset 20 and size 10 give first 16
    // and end 32, and the copy starts 4 bytes in. The IV for a later block is the encrypted block
    // before it, here bytes 0 to 15 of the run's source; run.iv serves only when first is 0.
    const uint64_t first = offset / 16 * 16;
    const uint64_t end = (offset + size + 15) / 16 * 16;
    std::array<uint8_t, 16> iv = run.iv;
    if (first > 0 && !m_source(run.sourceAt + first - 16, {iv.data(), iv.size()}))
        return false;
    std::vector<uint8_t> blocks(static_cast<size_t>(end - first));
    if (!m_source(run.sourceAt + first, {blocks.data(), blocks.size()}) ||
        !decryptBlocks(m_keys[static_cast<size_t>(run.key)], iv, blocks.data(), blocks.size()))
        return false;
    std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(offset - first), size, out);
    return true;
}

} // namespace corvanta::extractor
