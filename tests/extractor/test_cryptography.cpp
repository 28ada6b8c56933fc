// The readers' primitives against the published vectors (FIPS 180, RFC 4231, RFC 7914,
// SP 800-38A), on each platform's library: OpenSSL on Linux, CNG on Windows.

#include "common/cryptography.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace crypto = corvanta::extractor::crypto;

namespace {

// Takes two digits a byte, so "0a1" gives the one byte 10 and the odd last digit is dropped.
std::vector<uint8_t> fromHex(std::string_view hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Writes the high half of each byte first and in lower case, so the expected strings must be lower
// case too.
std::string toHex(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Only a view: the text must outlive the span, which the literals used here do.
std::span<const uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

TEST(Cryptography, HashesAndKeysMatchThePublishedVectors)
{
    std::array<uint8_t, crypto::kSha256Size> digest{};
    ASSERT_TRUE(crypto::sha256(bytesOf("abc"), digest));
    EXPECT_EQ(toHex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The buffer still holds the hash of "abc", so a call that reported success without writing
    // would fail the comparison.
    ASSERT_TRUE(
        crypto::hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"), digest));
    EXPECT_EQ(toHex(digest), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    struct Derivation
    {
        std::string_view password;
        unsigned rounds;
        size_t size;
        std::string_view key;
    };
    // The two cases strain different parts. 64 bytes are two SHA-256 outputs, so the second half
    // needs the next block of the derivation; 4096 rounds test the repeated hashing within one
    // block.
    for (const Derivation& c : {
             Derivation{"passwd", 1, 64,
                        "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                        "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
             Derivation{"password", 4096, 32,
                        "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
         }) {
        // The length of the vector is what asks for that many key bytes.
        std::vector<uint8_t> key(c.size);
        ASSERT_TRUE(crypto::pbkdf2HmacSha256(c.password, bytesOf("salt"), c.rounds, key));
        EXPECT_EQ(toHex(key), c.key) << c.password;
    }
}

// Fed in pieces, looked at on the way (RAR 4 takes its IV from the running SHA-1), and started
// again once finished.
TEST(Cryptography, ADigestFedInPiecesPeeksAndStartsAgain)
{
    for (const auto& [kind, abc] :
         {std::pair{crypto::Digest::Kind::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
          std::pair{crypto::Digest::Kind::Sha256,
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}) {
        crypto::Digest digest(kind);
        ASSERT_TRUE(digest.ok());
        // Sized by the digest itself: 20 bytes for SHA-1, 32 for SHA-256.
        std::vector<uint8_t> out(digest.size());
        digest.update(bytesOf("a"));
        digest.update(bytesOf("bc"));
        // Peeking must leave the running state alone, or the finish after it would give another
        // value.
        ASSERT_TRUE(digest.peek(out));
        EXPECT_EQ(toHex(out), abc);
        ASSERT_TRUE(digest.finish(out)) << "finishing after a peek";
        EXPECT_EQ(toHex(out), abc);
        // No reset is called in between: finishing alone has to leave the digest ready for new
        // input.
        digest.update(bytesOf("abc"));
        ASSERT_TRUE(digest.finish(out));
        EXPECT_EQ(toHex(out), abc) << "a finished digest starts again";
        // One byte short, 19 or 31, must be refused rather than filled with a cut digest.
        std::vector<uint8_t> tooSmall(digest.size() - 1);
        EXPECT_FALSE(digest.finish(tooSmall));
    }
}

// The chain goes on from one call to the next, as the readers decrypt a stream in chunks.
TEST(Cryptography, AesCbcDecryptsInChainedRuns)
{
    const auto iv = fromHex("000102030405060708090a0b0c0d0e0f");
    // Four blocks of 16 bytes; both key lengths must give back this same text.
    const std::string plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    struct Case
    {
        std::string_view key;
        std::string_view cipher;
    };
    for (const Case& c : {
             Case{"2b7e151628aed2a6abf7158809cf4f3c",
                  "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                  "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
             Case{"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                  "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                  "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
         }) {
        const auto key = fromHex(c.key);
        auto data = fromHex(c.cipher);
        crypto::AesCbcDecryptor decryptor(key, std::span<const uint8_t, crypto::kAesBlock>(iv));
        ASSERT_TRUE(decryptor.ok()) << c.key;
        // Decryption is in place, so the first call overwrites the cipher block that the second
        // needs for chaining. The decryptor therefore has to keep its own copy of the last cipher
        // block; without it the second block would come out wrong while the rest still matched.
        ASSERT_TRUE(decryptor.decrypt(data.data(), 16));
        ASSERT_TRUE(decryptor.decrypt(data.data() + 16, 48));
        EXPECT_EQ(toHex(data), plain) << c.key;
        // Comes after the comparison, as the data is not looked at again.
        EXPECT_FALSE(decryptor.decrypt(data.data(), 15)) << "only whole blocks";
    }
    // AES keys have 16, 24 or 32 bytes. With 20 the constructor cannot report failure by a return
    // value, so ok() must.
    const std::vector<uint8_t> oddKey(20);
    EXPECT_FALSE(
        crypto::AesCbcDecryptor(oddKey, std::span<const uint8_t, crypto::kAesBlock>(iv)).ok());
}
