#include "common/cryptography.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

namespace corvanta::extractor::crypto {

bool sha256(std::span<const uint8_t> data, std::span<uint8_t, kSha256Size> digest)
{
    unsigned length = 0;
    return EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) ==
               1 &&
           length == kSha256Size;
}

bool hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data,
                std::span<uint8_t, kSha256Size> digest)
{
    if (key.size() > INT_MAX)
        return false;
    unsigned length = 0;
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
                digest.data(), &length) != nullptr &&
           length == kSha256Size;
}

bool pbkdf2HmacSha256(std::string_view password, std::span<const uint8_t> salt, unsigned rounds,
                      std::span<uint8_t> key)
{
    if (password.size() > INT_MAX || salt.size() > INT_MAX || rounds > INT_MAX ||
        key.size() > INT_MAX)
        return false;
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(rounds),
                             EVP_sha256(), static_cast<int>(key.size()), key.data()) == 1;
}

struct Digest::State
{
    ~State() { EVP_MD_CTX_free(context); }
    EVP_MD_CTX* context = nullptr;
};

namespace {

const EVP_MD* digestOf(Digest::Kind kind)
{
    return kind == Digest::Kind::Sha1 ? EVP_sha1() : EVP_sha256();
}

} // namespace

Digest::Digest(Kind kind) : m_kind(kind)
{
    auto state = std::make_unique<State>();
    state->context = EVP_MD_CTX_new();
    if (state->context != nullptr &&
        EVP_DigestInit_ex(state->context, digestOf(kind), nullptr) == 1)
        m_state = std::move(state);
}

Digest::~Digest() = default;

void Digest::update(std::span<const uint8_t> data)
{
    if (m_state)
        EVP_DigestUpdate(m_state->context, data.data(), data.size());
}

bool Digest::finish(std::span<uint8_t> out)
{
    unsigned length = 0;
    return m_state && out.size() >= size() &&
           EVP_DigestFinal_ex(m_state->context, out.data(), &length) == 1 &&
           EVP_DigestInit_ex(m_state->context, digestOf(m_kind), nullptr) == 1;
}

bool Digest::peek(std::span<uint8_t> out) const
{
    if (!m_state || out.size() < size())
        return false;
    State copy;
    copy.context = EVP_MD_CTX_new();
    unsigned length = 0;
    return copy.context != nullptr && EVP_MD_CTX_copy_ex(copy.context, m_state->context) == 1 &&
           EVP_DigestFinal_ex(copy.context, out.data(), &length) == 1;
}

struct AesCbcDecryptor::State
{
    ~State() { EVP_CIPHER_CTX_free(context); }
    EVP_CIPHER_CTX* context = nullptr;
};

AesCbcDecryptor::AesCbcDecryptor(std::span<const uint8_t> key,
                                 std::span<const uint8_t, kAesBlock> iv)
{
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                               : key.size() == 32 ? EVP_aes_256_cbc()
                                                  : nullptr;
    if (cipher == nullptr)
        return;
    auto state = std::make_unique<State>();
    state->context = EVP_CIPHER_CTX_new();
    if (state->context != nullptr &&
        EVP_DecryptInit_ex(state->context, cipher, nullptr, key.data(), iv.data()) == 1 &&
        EVP_CIPHER_CTX_set_padding(state->context, 0) == 1)
        m_state = std::move(state);
}

AesCbcDecryptor::~AesCbcDecryptor() = default;

bool AesCbcDecryptor::decrypt(uint8_t* data, size_t size)
{
    if (!m_state || size % kAesBlock != 0)
        return false;
    // EVP takes int lengths: long runs go in pieces, the chain carried in the context.
    constexpr size_t kPiece = size_t(1) << 30;
    while (size > 0) {
        const size_t piece = size < kPiece ? size : kPiece;
        int out = 0;
        if (EVP_DecryptUpdate(m_state->context, data, &out, data, static_cast<int>(piece)) != 1 ||
            out != static_cast<int>(piece))
            return false;
        data += piece;
        size -= piece;
    }
    return true;
}

} // namespace corvanta::extractor::crypto
