#include "libarchive/rar5crypt.h"

#include "extractorprotocol.h"

#include <algorithm>
#include <array>
#include <libdeflate.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace corvanta::extractor {

namespace {

// RAR 5 writers go no higher; a larger count would only make a damaged header slow.
constexpr unsigned kMostKdfLog2 = 24;
// The check value and the checksum key come from the same derivation run on a little further.
constexpr unsigned kHashKeyRounds = 16;
constexpr unsigned kCheckRounds = 32;

using Key = std::array<uint8_t, 32>;

Key derive(const std::string& password, const Rar5SealedFile& file, unsigned rounds)
{
    Key key{};
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), file.salt.data(),
                      static_cast<int>(file.salt.size()), static_cast<int>(rounds), EVP_sha256(),
                      static_cast<int>(key.size()), key.data());
    return key;
}

// The password passes the file's check value (and the value its own checksum).
bool passesCheck(const std::string& password, const Rar5SealedFile& file, unsigned rounds)
{
    const Key folded = derive(password, file, rounds + kCheckRounds);
    std::array<uint8_t, 8> check{};
    for (size_t i = 0; i < folded.size(); ++i)
        check[i % check.size()] ^= folded[i];
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(check.data(), check.size(), digest);
    return std::equal(check.begin(), check.end(), file.check->begin()) &&
           std::equal(digest, digest + 4, file.check->begin() + 8);
}

// What the header stores for a CRC when its checksums are keyed by the password.
uint32_t keyedCrc(uint32_t crc, const Key& hashKey)
{
    uint8_t raw[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha256(), hashKey.data(), static_cast<int>(hashKey.size()), raw, sizeof raw, digest,
         &length);
    uint32_t keyed = 0;
    for (unsigned i = 0; i < length; ++i)
        keyed ^= uint32_t(digest[i]) << ((i & 3) * 8);
    return keyed;
}

struct CipherFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

bool decrypt(const Key& key, const Rar5SealedFile& file, std::vector<uint8_t>& data)
{
    const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
    int out = 0;
    return context &&
           EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(),
                              file.iv.data()) == 1 &&
           EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
           EVP_DecryptUpdate(context.get(), data.data(), &out, data.data(),
                             static_cast<int>(data.size())) == 1 &&
           out == static_cast<int>(data.size());
}

} // namespace

Result<std::vector<uint8_t>> unsealRar5(const base::ReadAt& read, const Rar5SealedFile& file,
                                        const std::vector<std::string>& passwords)
{
    if (passwords.empty())
        return Failure{std::string(exchange::kNoPasswordGivenPhrase)};
    if (file.kdfLog2 > kMostKdfLog2)
        return Failure{"damaged archive (an encryption record asks for 2^" +
                       std::to_string(file.kdfLog2) + " rounds)"};
    // AES works in blocks of 16 bytes, the stored data in whole blocks.
    if (file.stored &&
        (file.dataSize % 16 != 0 || file.dataSize < file.unpackedSize ||
         file.dataSize - file.unpackedSize >= 16 || file.dataSize > (uint64_t(1) << 31)))
        return Failure{"damaged archive (encrypted data of the wrong size)"};
    std::vector<uint8_t> sealed(file.stored ? static_cast<size_t>(file.dataSize) : 0);
    if (!read(file.dataAt, {sealed.data(), sealed.size()}))
        return Failure{"damaged archive (encrypted data cut short)"};
    const unsigned rounds = 1U << file.kdfLog2;
    for (const std::string& password : passwords) {
        if (file.check && !passesCheck(password, file, rounds))
            continue;
        if (!file.stored)
            return Failure{"compressed beneath its encryption, which is not supported"};
        std::vector<uint8_t> data = sealed;
        if (!decrypt(derive(password, file, rounds), file, data))
            return Failure{"decryption failed"};
        data.resize(static_cast<size_t>(file.unpackedSize));
        if (file.crc) {
            uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
            if (file.macChecksum)
                crc = keyedCrc(crc, derive(password, file, rounds + kHashKeyRounds));
            if (crc != *file.crc) {
                if (file.check)
                    return Failure{"damaged archive (CRC mismatch)"};
                continue; // without a check value, only the CRC tells the password
            }
        }
        return data;
    }
    return Failure{std::string(exchange::kWrongPasswordPhrase)};
}

} // namespace corvanta::extractor
