#pragma once

#include "common/destination.h"
#include "extractorprotocol.h"
#include "zip/ziparchive.h"
#include "zip/zipplan.h"

#include <string>
#include <vector>

namespace corvanta::extractor {

class Progress;

// What an encrypted entry fails with when none of the passwords given opens it.
inline constexpr const char* kNoPasswordGiven = exchange::kNoPasswordGivenPhrase.data();
inline constexpr const char* kWrongPassword = exchange::kWrongPasswordPhrase.data();
// A password passed a ZipCrypto entry's quick check (one byte, so one wrong password in 256
// does) but the data did not verify with it: the two causes cannot be told apart.
inline constexpr const char* kWrongPasswordOrDamaged =
    exchange::kWrongPasswordOrDamagedPhrase.data();

// Fails each pending encrypted entry that no password given passes the quick check of (or
// that libzip cannot decrypt), before any folder is made for it. Cheap: only the header of each
// entry is decrypted.
void screenEncryptedEntries(const OpenArchive& archive, std::vector<Entry>& entries,
                            const std::vector<std::string>& passwords);

// Writes the pending file entries that are encrypted (ZipCrypto or WinZip AES), one at a time:
// libzip decrypts, the decoders of plain entries decode (libzip itself for bzip2, as for plain
// entries), and the CRC or AES authentication code is checked. Each password is tried in turn, the
// one that opened the entry before first; nothing tells which one did. Entries of other kinds are
// left as they are.
void writeEncryptedEntries(const OpenArchive& archive, const Destination& destination,
                           std::vector<Entry>& entries, const std::vector<std::string>& passwords,
                           bool overwrite, bool resume, Progress* progress);

} // namespace corvanta::extractor
