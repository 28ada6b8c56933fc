#pragma once

// RAR 3 and 4's encryption (from RAR 2.9 on): AES-128-CBC under a key and IV from 2^18 rounds
// of SHA-1 over the UTF-16LE password, the salt and a counter. There is no check value: the
// header CRC tells a password for encrypted headers, and only the file's CRC for its data.

#include "common/result.h"
#include "libarchive/rarview.h"
#include "littleendian.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvanta::extractor {

// A RAR 4 file whose headers are encrypted (main header flag 0x0080, each later header after
// its salt) with every header decrypted and the flag cleared; nothing when its headers are
// plain. Fails with "encrypted; no password given" without passwords, "wrong password" when
// none decrypts the first header to one whose CRC holds.
Result<std::unique_ptr<DecryptedView>> rar4PlainHeaders(const base::ReadAt& read, uint64_t size,
                                                        const std::vector<std::string>& passwords);

// How far a reader decoded the file the view decrypts with a candidate's key: what the
// password choice for a compressed file goes by.
enum class DecodeCheck
{
    // The reader does not get as far as the file (libarchive reads no solid RAR 4 file after
    // the first): nothing tells the password.
    NotReached,
    Fails,
    // The first bytes decoded, the file is longer.
    BeginningDecodes,
    // Decoded to its end, its CRC holding.
    Passes,
};
// Decodes the file of the archive's ordinal'th entry in the view, at most `limit` bytes.
using DecodeProbe =
    std::function<DecodeCheck(const DecryptedView& view, size_t entry, uint64_t limit)>;

// The RAR 4 archive (headers plain) as libarchive is to read it: each encrypted file's data
// decrypted with the first password whose decryption passes its CRC, its header rewritten as
// a plain file's. Stored data is checked here, compressed data through the probe. The files
// none opens stay as they are, their reasons in `locked` by libarchive's entry (its first in
// this part being firstEntry; names would not do: libarchive decodes RAR's Unicode names);
// none for a file the probe does not reach, where the reader says why it stops. Nothing when
// no file opens.
std::unique_ptr<DecryptedView> rar4DataView(base::ReadAt read, uint64_t size,
                                            const std::vector<std::string>& passwords,
                                            const DecodeProbe& probe, size_t firstEntry,
                                            std::map<size_t, std::string>& locked);

} // namespace corvanta::extractor
