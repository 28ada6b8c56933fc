#pragma once

// RAR 5's encryption of file data: AES-256-CBC under a key from PBKDF2-HMAC-SHA256 of the
// password and the file's salt, with a check value that tells a wrong password at once.

#include "common/result.h"
#include "libarchive/rarheader.h"
#include "libarchive/rarview.h"
#include "littleendian.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::extractor {

// The data of a stored (not compressed) encrypted file, decrypted with the first of the
// passwords that opens it; "encrypted; no password given" without passwords, "wrong password"
// when none opens it.
Result<std::vector<uint8_t>> unsealRar5(const base::ReadAt& read, const Rar5SealedFile& file,
                                        const std::vector<std::string>& passwords);

// The pieces of the files split across a set's parts seen so far, decrypted: where a file's
// stream ends is found in its last piece, read joined with those before.
class Rar5Pieces
{
    friend std::unique_ptr<DecryptedView> rar5DataView(base::ReadAt, uint64_t,
                                                       const std::map<std::string, Rar5SealedFile>&,
                                                       const std::vector<std::string>&,
                                                       Rar5Pieces&);
    std::map<std::string, std::vector<std::unique_ptr<DecryptedView>>> m_pieces;
};

// A RAR 5 archive, or one part of a set (the parts in turn, with the same pieces), as
// libarchive is to read it: the data of the compressed files and of the pieces of split files
// that a password given opens is decrypted, their headers rewritten without the encryption
// record, without the padding (and without a CRC keyed by the password, which libarchive would
// take for damage). Nothing when the passwords open none of them.
std::unique_ptr<DecryptedView> rar5DataView(base::ReadAt read, uint64_t size,
                                            const std::map<std::string, Rar5SealedFile>& sealed,
                                            const std::vector<std::string>& passwords,
                                            Rar5Pieces& pieces);

// No password given can open the file: none was given, or none passes its check value.
bool rar5PasswordsFail(const Rar5SealedFile& file, const std::vector<std::string>& passwords);

// A RAR 5 file whose headers are encrypted (its archive encryption header, then each header
// under its own IV) with every header decrypted; nothing when its headers are plain. Fails
// with "encrypted; no password given" without passwords, "wrong password" when none passes
// the check value.
Result<std::unique_ptr<DecryptedView>> rar5PlainHeaders(const base::ReadAt& read, uint64_t size,
                                                        const std::vector<std::string>& passwords);

} // namespace corvanta::extractor
