// OpenSSL's libcrypto behind the primitives. Only its declarations are compiled in: the library
// is loaded by name the first time a key or digest is asked for, so that a plain archive never
// pays for binding its thousands of symbols at start-up.

#include "common/cryptography.h"
#include "common/loadedlibrary.h"

#include <climits>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>

namespace corvanta::extractor::crypto {

namespace {

#define CORVANTA_LIBCRYPTO_FUNCTIONS(X)                                                            \
    X(EVP_Digest)                                                                                  \
    X(EVP_sha1)                                                                                    \
    X(EVP_sha256)                                                                                  \
    X(HMAC)                                                                                        \
    X(PKCS5_PBKDF2_HMAC)                                                                           \
    X(EVP_MD_CTX_new)                                                                              \
    X(EVP_MD_CTX_free)                                                                             \
    X(EVP_MD_CTX_copy_ex)                                                                          \
    X(EVP_DigestInit_ex)                                                                           \
    X(EVP_DigestUpdate)                                                                            \
    X(EVP_DigestFinal_ex)                                                                          \
    X(EVP_aes_128_cbc)                                                                             \
    X(EVP_aes_192_cbc)                                                                             \
    X(EVP_aes_256_cbc)                                                                             \
    X(EVP_CIPHER_CTX_new)                                                                          \
    X(EVP_CIPHER_CTX_free)                                                                         \
    X(EVP_CIPHER_CTX_set_padding)                                                                  \
    X(EVP_DecryptInit_ex)                                                                          \
    X(EVP_DecryptUpdate)

struct Libcrypto
{
#define CORVANTA_LIBCRYPTO_POINTER(name) decltype(&::name) name = nullptr;
    CORVANTA_LIBCRYPTO_FUNCTIONS(CORVANTA_LIBCRYPTO_POINTER)
#undef CORVANTA_LIBCRYPTO_POINTER
    std::string missing; // empty when every function was found
};

Libcrypto load()
{
    Libcrypto loaded;
    const LoadedLibrary library(CORVANTA_LIBCRYPTO_LIBRARY);
    if (!library.loaded()) {
        loaded.missing = "cannot decrypt: " + library.failure() + " (install libssl3)";
        return loaded;
    }
#define CORVANTA_LIBCRYPTO_RESOLVE(name)                                                           \
    if (!library.take(loaded.name, #name) && loaded.missing.empty())                               \
        loaded.missing = "cannot decrypt: " CORVANTA_LIBCRYPTO_LIBRARY " lacks " #name;
    CORVANTA_LIBCRYPTO_FUNCTIONS(CORVANTA_LIBCRYPTO_RESOLVE)
#undef CORVANTA_LIBCRYPTO_RESOLVE
    return loaded;
}

const Libcrypto& loaded()
{
    static const Libcrypto library = load();
    return library;
}

// The library's functions, loaded on the first call; null when it cannot be had.
const Libcrypto* libcrypto()
{
    const Libcrypto& library = loaded();
    return library.missing.empty() ? &library : nullptr;
}

} // namespace

std::string unavailableReason()
{
    return loaded().missing;
}

bool sha256(std::span<const uint8_t> data, std::span<uint8_t, kSha256Size> digest)
{
    const Libcrypto* c = libcrypto();
    unsigned length = 0;
    return c != nullptr &&
           c->EVP_Digest(data.data(), data.size(), digest.data(), &length, c->EVP_sha256(),
                         nullptr) == 1 &&
           length == kSha256Size;
}

bool hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data,
                std::span<uint8_t, kSha256Size> digest)
{
    const Libcrypto* c = libcrypto();
    if (c == nullptr || key.size() > INT_MAX)
        return false;
    unsigned length = 0;
    return c->HMAC(c->EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(),
                   data.size(), digest.data(), &length) != nullptr &&
           length == kSha256Size;
}

bool pbkdf2HmacSha256(std::string_view password, std::span<const uint8_t> salt, unsigned rounds,
                      std::span<uint8_t> key)
{
    const Libcrypto* c = libcrypto();
    if (c == nullptr || password.size() > INT_MAX || salt.size() > INT_MAX || rounds > INT_MAX ||
        key.size() > INT_MAX)
        return false;
    return c->PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                static_cast<int>(salt.size()), static_cast<int>(rounds),
                                c->EVP_sha256(), static_cast<int>(key.size()), key.data()) == 1;
}

// Made only once the library is loaded.
struct Digest::State
{
    explicit State(const Libcrypto& library) : c(library), context(c.EVP_MD_CTX_new()) {}
    ~State() { c.EVP_MD_CTX_free(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    const Libcrypto& c;
    EVP_MD_CTX* context;
};

namespace {

const EVP_MD* digestOf(const Libcrypto& c, Digest::Kind kind)
{
    return kind == Digest::Kind::Sha1 ? c.EVP_sha1() : c.EVP_sha256();
}

} // namespace

Digest::Digest(Kind kind) : m_kind(kind)
{
    const Libcrypto* c = libcrypto();
    if (c == nullptr)
        return;
    auto state = std::make_unique<State>(*c);
    if (state->context != nullptr &&
        c->EVP_DigestInit_ex(state->context, digestOf(*c, kind), nullptr) == 1)
        m_state = std::move(state);
}

Digest::~Digest() = default;

void Digest::update(std::span<const uint8_t> data)
{
    if (m_state)
        m_state->c.EVP_DigestUpdate(m_state->context, data.data(), data.size());
}

bool Digest::finish(std::span<uint8_t> out)
{
    if (!m_state || out.size() < size())
        return false;
    const Libcrypto& c = m_state->c;
    unsigned length = 0;
    return c.EVP_DigestFinal_ex(m_state->context, out.data(), &length) == 1 &&
           c.EVP_DigestInit_ex(m_state->context, digestOf(c, m_kind), nullptr) == 1;
}

bool Digest::peek(std::span<uint8_t> out) const
{
    if (!m_state || out.size() < size())
        return false;
    const Libcrypto& c = m_state->c;
    const State copy(c);
    unsigned length = 0;
    return copy.context != nullptr && c.EVP_MD_CTX_copy_ex(copy.context, m_state->context) == 1 &&
           c.EVP_DigestFinal_ex(copy.context, out.data(), &length) == 1;
}

// Made only once the library is loaded.
struct AesCbcDecryptor::State
{
    explicit State(const Libcrypto& library) : c(library), context(c.EVP_CIPHER_CTX_new()) {}
    ~State() { c.EVP_CIPHER_CTX_free(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    const Libcrypto& c;
    EVP_CIPHER_CTX* context;
};

AesCbcDecryptor::AesCbcDecryptor(std::span<const uint8_t> key,
                                 std::span<const uint8_t, kAesBlock> iv)
{
    const Libcrypto* c = libcrypto();
    if (c == nullptr)
        return;
    const EVP_CIPHER* cipher = key.size() == 16   ? c->EVP_aes_128_cbc()
                               : key.size() == 24 ? c->EVP_aes_192_cbc()
                               : key.size() == 32 ? c->EVP_aes_256_cbc()
                                                  : nullptr;
    if (cipher == nullptr)
        return;
    auto state = std::make_unique<State>(*c);
    if (state->context != nullptr &&
        c->EVP_DecryptInit_ex(state->context, cipher, nullptr, key.data(), iv.data()) == 1 &&
        c->EVP_CIPHER_CTX_set_padding(state->context, 0) == 1)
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
        if (m_state->c.EVP_DecryptUpdate(m_state->context, data, &out, data,
                                         static_cast<int>(piece)) != 1 ||
            out != static_cast<int>(piece))
            return false;
        data += piece;
        size -= piece;
    }
    return true;
}

} // namespace corvanta::extractor::crypto
