#pragma once

// RAR 5's encryption of file data: AES-256-CBC under a key from PBKDF2-HMAC-SHA256 of the
// password and the file's salt, with a check value that tells a wrong password at once.

#include "common/result.h"
#include "libarchive/rarheader.h"
#include "littleendian.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvanta::extractor {

// The data of a stored (not compressed) encrypted file, decrypted with the first of the
// passwords that opens it; "encrypted; no password given" without passwords, "wrong password"
// when none opens it.
Result<std::vector<uint8_t>> unsealRar5(const base::ReadAt& read, const Rar5SealedFile& file,
                                        const std::vector<std::string>& passwords);

// A RAR 5 archive as libarchive is to read it: the data of the compressed files a password
// given opens is decrypted, their headers rewritten without the encryption record (and without
// a CRC keyed by the password, which libarchive would take for damage). AES-CBC decrypts any
// block from the one before it, so the view is decrypted where it is read.
class Rar5DecryptedView
{
public:
    // Nothing when the passwords open no compressed file.
    static std::unique_ptr<Rar5DecryptedView>
    make(base::ReadAt read, uint64_t size, const std::map<std::string, Rar5SealedFile>& sealed,
         const std::vector<std::string>& passwords);

    uint64_t size() const { return m_size; }
    bool read(uint64_t offset, uint8_t* out, size_t size) const;
    // The file is decrypted in the view.
    bool opens(const std::string& name) const { return m_opened.count(name) != 0; }

private:
    struct Segment
    {
        uint64_t at = 0; // in the view
        uint64_t length = 0;
        std::vector<uint8_t> literal; // a rewritten header; else bytes of the archive
        uint64_t sourceAt = 0;
        int key = -1; // decrypted with this key, the source's blocks after iv
        std::array<uint8_t, 16> iv{};
    };
    bool readSegment(const Segment& segment, uint64_t offset, uint8_t* out, size_t size) const;
    // Where a compressed file's stream ends within its data, before the encryption's padding,
    // which libarchive would take for another block.
    uint64_t compressedLength(const Segment& data) const;

    base::ReadAt m_read;
    uint64_t m_size = 0;
    std::vector<Segment> m_segments;
    std::vector<std::array<uint8_t, 32>> m_keys;
    std::set<std::string> m_opened;
};

} // namespace corvanta::extractor
