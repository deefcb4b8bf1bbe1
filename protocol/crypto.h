#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pk10 {

// The published RC4 stream cipher; the same call encrypts and decrypts. Only the first 256
// key bytes take part, as in the cipher's key schedule; an empty key leaves the data as it is
// (no caller passes one).
std::string rc4(std::string_view key, std::string_view data);
// The same over `size` bytes at `data`, in place.
void rc4InPlace(std::string_view key, char* data, std::size_t size);

// An RC4 key schedule made once and used for many messages, for a key that never changes:
// crypt(data) is rc4(key, data) without redoing the schedule. The first `keystreamBytes` of the
// key stream can be made at once too, so the usual short message is one XOR pass.
class Rc4Key {
public:
    explicit Rc4Key(std::string_view key, std::size_t keystreamBytes = 0);
    std::string crypt(std::string_view data) const;
    // The same into `out`, which holds data.size() bytes (it may be data itself).
    void crypt(std::string_view data, char* out) const;

private:
    bool empty_ = true;
    std::vector<std::uint8_t> keystream_;
    // The permutation and the two indices, as they stand after the kept key stream.
    std::array<std::uint8_t, 258> schedule_{};
};

// Ed25519 signatures of update files. Keys and signatures are raw bytes: a private key is a
// 32-byte seed, a public key 32 bytes, a signature 64 bytes.
inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
// The public key of a private key; empty when the private key has the wrong size.
std::string ed25519PublicKey(std::string_view privateKey);
// Empty when the private key has the wrong size.
std::string ed25519Sign(std::string_view privateKey, std::string_view message);
bool ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

// The 32-byte SHA-256 digest of `data`.
inline constexpr std::size_t kSha256Size = 32;
std::string sha256(std::string_view data);

}  // namespace pk10
