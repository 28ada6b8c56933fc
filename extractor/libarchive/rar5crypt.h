#pragma once

// RAR 5's encryption of file data: AES-256-CBC under a key from PBKDF2-HMAC-SHA256 of the
// password and the file's salt, with a check value that tells a wrong password at once.

#include "common/result.h"
#include "libarchive/rarheader.h"
#include "littleendian.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::extractor {

// The data of a stored (not compressed) encrypted file, decrypted with the first of the
// passwords that opens it; "encrypted; no password given" without passwords, "wrong password"
// when none opens it.
Result<std::vector<uint8_t>> unsealRar5(const base::ReadAt& read, const Rar5SealedFile& file,
                                        const std::vector<std::string>& passwords);

} // namespace corvanta::extractor
