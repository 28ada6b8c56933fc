#pragma once

// The few cryptographic primitives the readers need (RAR and 7z keys and decryption), in one
// place, so the library behind them can change (or be loaded on first need) without touching a
// reader.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::extractor::crypto {

constexpr size_t kSha1Size = 20;
constexpr size_t kSha256Size = 32;
constexpr size_t kAesBlock = 16;

// Why nothing here works (the library could not be loaded), so that a reader can fail the
// archive with it; empty when all is well. The library is loaded on the first call of any
// function here.
std::string unavailableReason();

// False where the library is missing or fails.
bool sha256(std::span<const uint8_t> data, std::span<uint8_t, kSha256Size> digest);
bool hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data,
                std::span<uint8_t, kSha256Size> digest);
bool pbkdf2HmacSha256(std::string_view password, std::span<const uint8_t> salt, unsigned rounds,
                      std::span<uint8_t> key);

// A digest fed piece by piece (the key derivations of RAR 4 and 7z hash a long run of short
// pieces). ok() is false when the library could not start one.
class Digest
{
public:
    enum class Kind
    {
        Sha1,
        Sha256,
    };
    explicit Digest(Kind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    bool ok() const { return m_state != nullptr; }
    size_t size() const { return m_kind == Kind::Sha1 ? kSha1Size : kSha256Size; }
    void update(std::span<const uint8_t> data);
    // The digest of what was fed (size() bytes into out); the digest then starts again.
    bool finish(std::span<uint8_t> out);
    // The digest so far, feeding going on (RAR 4 takes part of its IV from the running SHA-1).
    bool peek(std::span<uint8_t> out) const;

private:
    struct State;
    Kind m_kind;
    std::unique_ptr<State> m_state;
};

// AES-CBC decryption without padding, in place, a run of whole blocks after another. The key is
// 16, 24 or 32 bytes.
class AesCbcDecryptor
{
public:
    AesCbcDecryptor(std::span<const uint8_t> key, std::span<const uint8_t, kAesBlock> iv);
    ~AesCbcDecryptor();
    AesCbcDecryptor(const AesCbcDecryptor&) = delete;
    AesCbcDecryptor& operator=(const AesCbcDecryptor&) = delete;

    bool ok() const { return m_state != nullptr; }
    // size is a multiple of kAesBlock; the chain goes on from the last block of the call before.
    bool decrypt(uint8_t* data, size_t size);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace corvanta::extractor::crypto
