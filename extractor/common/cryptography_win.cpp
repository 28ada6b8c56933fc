/*
 * Computes SHA-1 and SHA-256 digests, HMAC-SHA256 and PBKDF2 keys, and decrypts AES-CBC, all
 * through Windows CNG. The provider functions hand out shared algorithm handles, and the hash or
 * key objects made from them belong to one call or one object. One-shot functions go through
 * hashOnce, while Digest and AesCbcDecryptor keep a State between calls. A State is stored only
 * once its CNG object is ready, so a null m_state marks a failed construction and the methods test
 * it first.
 */
#include "common/cryptography.h"

#include <string>

// bcrypt.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <climits>
#include <cstring>
#include <vector>

namespace corvanta::extractor::crypto {
namespace {

// NTSTATUS is signed and its error codes have the top bit set: 0xC000000D reads as a negative
// number and gives false, 0 gives true.
bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

// One provider per algorithm, opened on first need and kept for the run (opening one is the
// costly part of a hash).
class Provider
{
public:
    Provider(const wchar_t* algorithm, ULONG flags)
    {
        if (!succeeded(::BCryptOpenAlgorithmProvider(&m_handle, algorithm, nullptr, flags)))
            m_handle = nullptr;
    }
    ~Provider()
    {
        if (m_handle != nullptr)
            ::BCryptCloseAlgorithmProvider(m_handle, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE get() const { return m_handle; }

private:
    BCRYPT_ALG_HANDLE m_handle = nullptr;
};

// Both providers are opened on the first call, whichever kind is asked for. A failed open is not
// tried again: the null handle stays for the run, and Hash turns it into ok() == false.
BCRYPT_ALG_HANDLE hashProvider(Digest::Kind kind)
{
    static const Provider sha1(BCRYPT_SHA1_ALGORITHM, 0);
    static const Provider sha256(BCRYPT_SHA256_ALGORITHM, 0);
    return kind == Digest::Kind::Sha1 ? sha1.get() : sha256.get();
}

// The HMAC flag belongs to the provider, so this one cannot be shared with plain SHA-256. PBKDF2
// needs it too, as its pseudorandom function.
BCRYPT_ALG_HANDLE hmacSha256Provider()
{
    static const Provider hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return hmac.get();
}

BCRYPT_ALG_HANDLE aesCbcProvider()
{
    static const Provider aes(BCRYPT_AES_ALGORITHM, 0);
    return aes.get();
}

// BCrypt takes mutable byte pointers for what it only reads.
PUCHAR bytes(const void* data)
{
    return static_cast<PUCHAR>(const_cast<void*>(data));
}

class Hash
{
public:
    // An empty secret means a plain hash; on an HMAC provider the secret is the key. The size is
    // checked before the cast to ULONG, which would otherwise cut it silently.
    Hash(BCRYPT_ALG_HANDLE provider, std::span<const uint8_t> secret)
    {
        if (provider == nullptr || secret.size() > ULONG_MAX ||
            !succeeded(::BCryptCreateHash(provider, &m_handle, nullptr, 0, bytes(secret.data()),
                                          static_cast<ULONG>(secret.size()), 0)))
            m_handle = nullptr;
    }
    // Takes over the handle: the destructor destroys it, so the caller must not.
    explicit Hash(BCRYPT_HASH_HANDLE handle) : m_handle(handle) {}
    ~Hash()
    {
        if (m_handle != nullptr)
            ::BCryptDestroyHash(m_handle);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    bool ok() const { return m_handle != nullptr; }
    bool update(std::span<const uint8_t> data)
    {
        // ULONG lengths: long runs go in pieces.
        while (!data.empty()) {
            // With 5 GiB (5368709120 bytes) the first piece is 4294967295 bytes and the second
            // 1073741825. Empty data never enters the loop and counts as success.
            const size_t piece = data.size() < ULONG_MAX ? data.size() : ULONG_MAX;
            if (!succeeded(
                    ::BCryptHashData(m_handle, bytes(data.data()), static_cast<ULONG>(piece), 0)))
                return false;
            data = data.subspan(piece);
        }
        return true;
    }
    // CNG wants exactly the algorithm's digest length, so size is passed apart from out, which may
    // be longer. The caller checks that out holds size bytes.
    bool finish(std::span<uint8_t> out, size_t size)
    {
        return succeeded(::BCryptFinishHash(m_handle, out.data(), static_cast<ULONG>(size), 0));
    }
    BCRYPT_HASH_HANDLE get() const { return m_handle; }

private:
    BCRYPT_HASH_HANDLE m_handle = nullptr;
};

bool hashOnce(BCRYPT_ALG_HANDLE provider, std::span<const uint8_t> secret,
              std::span<const uint8_t> data, std::span<uint8_t, kSha256Size> digest)
{
    Hash hash(provider, secret);
    return hash.ok() && hash.update(data) && hash.finish(digest, kSha256Size);
}

} // namespace

// CNG is part of every Windows this program runs on.
std::string unavailableReason()
{
    return {};
}

bool sha256(std::span<const uint8_t> data, std::span<uint8_t, kSha256Size> digest)
{
    return hashOnce(hashProvider(Digest::Kind::Sha256), {}, data, digest);
}

bool hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data,
                std::span<uint8_t, kSha256Size> digest)
{
    return hashOnce(hmacSha256Provider(), key, data, digest);
}

bool pbkdf2HmacSha256(std::string_view password, std::span<const uint8_t> salt, unsigned rounds,
                      std::span<uint8_t> key)
{
    const BCRYPT_ALG_HANDLE provider = hmacSha256Provider();
    if (provider == nullptr || password.size() > ULONG_MAX || salt.size() > ULONG_MAX ||
        key.size() > ULONG_MAX || rounds == 0)
        return false;
    return succeeded(::BCryptDeriveKeyPBKDF2(
        provider, bytes(password.data()), static_cast<ULONG>(password.size()), bytes(salt.data()),
        static_cast<ULONG>(salt.size()), rounds, key.data(), static_cast<ULONG>(key.size()), 0));
}

struct Digest::State
{
    std::unique_ptr<Hash> hash;
};

Digest::Digest(Kind kind) : m_kind(kind)
{
    auto state = std::make_unique<State>();
    state->hash = std::make_unique<Hash>(hashProvider(kind), std::span<const uint8_t>());
    if (state->hash->ok())
        m_state = std::move(state);
}

Digest::~Digest() = default;

void Digest::update(std::span<const uint8_t> data)
{
    if (m_state)
        m_state->hash->update(data);
}

// Writes size() bytes at the start of out and leaves the rest alone. Use out only when this
// returns true.
bool Digest::finish(std::span<uint8_t> out)
{
    if (!m_state || out.size() < size() || !m_state->hash->finish(out, size()))
        return false;
    // A finished hash takes no more data: a new one starts.
    auto next = std::make_unique<Hash>(hashProvider(m_kind), std::span<const uint8_t>());
    if (!next->ok())
        return false;
    m_state->hash = std::move(next);
    return true;
}

bool Digest::peek(std::span<uint8_t> out) const
{
    if (!m_state || out.size() < size())
        return false;
    // Finishing ends a hash, so the copy is finished instead and the running one can still take
    // data.
    BCRYPT_HASH_HANDLE copy = nullptr;
    if (!succeeded(::BCryptDuplicateHash(m_state->hash->get(), &copy, nullptr, 0, 0)))
        return false;
    Hash duplicate(copy);
    return duplicate.finish(out, size());
}

struct AesCbcDecryptor::State
{
    ~State()
    {
        if (key != nullptr)
            ::BCryptDestroyKey(key);
    }
    BCRYPT_KEY_HANDLE key = nullptr;
    // BCryptDecrypt leaves the last cipher block here: the chain goes on from it.
    uint8_t iv[kAesBlock] = {};
};

AesCbcDecryptor::AesCbcDecryptor(std::span<const uint8_t> key,
                                 std::span<const uint8_t, kAesBlock> iv)
{
    const BCRYPT_ALG_HANDLE provider = aesCbcProvider();
    if (provider == nullptr || (key.size() != 16 && key.size() != 24 && key.size() != 32))
        return;
    auto state = std::make_unique<State>();
    // Copied because BCryptDecrypt overwrites the vector it is given.
    std::memcpy(state->iv, iv.data(), kAesBlock);
    if (!succeeded(::BCryptGenerateSymmetricKey(provider, &state->key, nullptr, 0,
                                                bytes(key.data()), static_cast<ULONG>(key.size()),
                                                0))) {
        // Keeps ~State from destroying a key that was never made.
        state->key = nullptr;
        return;
    }
    // The mode is the key's own, so the shared provider stays as it was opened.
    if (!succeeded(::BCryptSetProperty(state->key, BCRYPT_CHAINING_MODE,
                                       bytes(BCRYPT_CHAIN_MODE_CBC), sizeof(BCRYPT_CHAIN_MODE_CBC),
                                       0)))
        return;
    m_state = std::move(state);
}

AesCbcDecryptor::~AesCbcDecryptor() = default;

// Decrypts in place and carries the chain over to the next call, so calls must follow the order of
// the ciphertext. No padding flag is passed: padding bytes stay in the output, and the size must
// be whole blocks. On failure, earlier pieces are already decrypted.
bool AesCbcDecryptor::decrypt(uint8_t* data, size_t size)
{
    if (!m_state || size % kAesBlock != 0)
        return false;
    // Fits a ULONG and is a multiple of the 16-byte block, which ULONG_MAX is not, so no piece
    // splits a block. 2.5 GiB goes as 1, 1 and 0.5 GiB.
    constexpr size_t kPiece = size_t(1) << 30;
    while (size > 0) {
        const size_t piece = size < kPiece ? size : kPiece;
        ULONG written = 0;
        if (!succeeded(::BCryptDecrypt(m_state->key, data, static_cast<ULONG>(piece), nullptr,
                                       m_state->iv, kAesBlock, data, static_cast<ULONG>(piece),
                                       &written, 0)) ||
            written != piece)
            return false;
        data += piece;
        size -= piece;
    }
    return true;
}

} // namespace corvanta::extractor::crypto
