/*
 * Wraps nettle for the protocol's cipher, signatures and digest. RC4 uses a key schedule built
 * here and run by nettle's arcfour_crypt. Rc4Key keeps one schedule and an optional key stream
 * prefix for reuse. Ed25519 over SHA-512 signs update files, and SHA-256 gives digests. Ed25519
 * keys or signatures of the wrong size give an empty result or false before reaching nettle.
 */
#include "protocol/crypto.h"

#include <nettle/arcfour.h>
#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>

namespace pk10 {

namespace {

// RC4's key schedule, as nettle's arcfour_set_key makes it but without its division per step
// (1.6 us a key against 0.3 us): the service and its clients make one for every call.
void setRc4Key(arcfour_ctx& ctx, std::string_view key) {
    static constexpr auto kIdentity = [] {
        std::array<std::uint8_t, 256> identity{};
        for (unsigned i = 0; i < 256; ++i) {
            identity[i] = static_cast<std::uint8_t>(i);
        }
        return identity;
    }();
    // Keys longer than ARCFOUR_MAX_KEY_SIZE are cut. Callers pass only non-empty keys, since k
    // wraps back to 0 only on reaching length.
    const std::size_t length = std::min<std::size_t>(key.size(), ARCFOUR_MAX_KEY_SIZE);
    std::memcpy(ctx.S, kIdentity.data(), sizeof ctx.S);
    std::uint8_t j = 0;
    for (std::size_t i = 0, k = 0; i < 256; ++i) {
        // The key index k runs round the key instead of computing i % length; the 8-bit j wraps at
        // 256, as the cipher's index does.
        j = static_cast<std::uint8_t>(j + ctx.S[i] + static_cast<std::uint8_t>(key[k]));
        std::swap(ctx.S[i], ctx.S[j]);
        if (++k == length) {
            k = 0;
        }
    }
    // arcfour_crypt continues from i and j, so a fresh key starts both at zero.
    ctx.i = 0;
    ctx.j = 0;
}

}  // namespace

void rc4InPlace(std::string_view key, char* data, std::size_t size) {
    if (key.empty() || size == 0) {
        return;
    }
    arcfour_ctx ctx;
    setRc4Key(ctx, key);
    auto* bytes = reinterpret_cast<std::uint8_t*>(data);
    arcfour_crypt(&ctx, size, bytes, bytes);
}

std::string rc4(std::string_view key, std::string_view data) {
    std::string out(data);
    rc4InPlace(key, out.data(), out.size());
    return out;
}

Rc4Key::Rc4Key(std::string_view key, std::size_t keystreamBytes) : empty_(key.empty()) {
    // schedule_ holds the nettle context byte for byte, so the sizes must match for the copies in
    // and out.
    static_assert(sizeof(arcfour_ctx) == sizeof(schedule_));
    if (!empty_) {
        arcfour_ctx ctx;
        setRc4Key(ctx, key);
        if (keystreamBytes > 0) {
            // The key stream is what the cipher makes of zeros.
            keystream_.assign(keystreamBytes, 0);
            // Making the stream advances ctx, so the schedule saved next stands after those bytes
            // and crypt continues the stream from there.
            arcfour_crypt(&ctx, keystream_.size(), keystream_.data(), keystream_.data());
        }
        std::memcpy(schedule_.data(), &ctx, sizeof ctx);
    }
}

std::string Rc4Key::crypt(std::string_view data) const {
    std::string out(data.size(), '\0');
    crypt(data, out.data());
    return out;
}

void Rc4Key::crypt(std::string_view data, char* out) const {
    if (data.empty()) {
        return;
    }
    if (empty_) {
        // memmove is used because out may be data itself.
        std::memmove(out, data.data(), data.size());
        return;
    }
    // With a 64-byte key stream and 100 bytes of data, 64 bytes are XORed from the kept stream in
    // 8 blocks and 36 go through the cipher. With 20 bytes of data, two blocks and four single
    // bytes cover it.
    const std::size_t kept = std::min(data.size(), keystream_.size());
    std::size_t i = 0;
    // Eight bytes at a time; `out` is either apart from `data` or the same bytes.
    for (; i + 8 <= kept; i += 8) {
        std::uint64_t block = 0;
        std::uint64_t stream = 0;
        std::memcpy(&block, data.data() + i, 8);
        std::memcpy(&stream, keystream_.data() + i, 8);
        block ^= stream;
        std::memcpy(out + i, &block, 8);
    }
    for (; i < kept; ++i) {
        out[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ keystream_[i]);
    }
    if (kept == data.size()) {
        return;
    }
    // Each call restores a copy of the saved schedule, so the object is never changed and every
    // message starts at the same stream position.
    arcfour_ctx ctx;
    std::memcpy(&ctx, schedule_.data(), sizeof ctx);
    arcfour_crypt(&ctx, data.size() - kept, reinterpret_cast<std::uint8_t*>(out + kept),
                  reinterpret_cast<const std::uint8_t*>(data.data() + kept));
}

namespace {

const std::uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

std::string ed25519PublicKey(std::string_view privateKey) {
    if (privateKey.size() != kEd25519KeySize) {
        return {};
    }
    std::string publicKey(kEd25519KeySize, '\0');
    ed25519_sha512_public_key(reinterpret_cast<std::uint8_t*>(publicKey.data()), bytes(privateKey));
    return publicKey;
}

std::string ed25519Sign(std::string_view privateKey, std::string_view message) {
    // nettle's sign takes the public key too, so it is derived on each call; an empty result also
    // serves as the size check.
    const std::string publicKey = ed25519PublicKey(privateKey);
    if (publicKey.empty()) {
        return {};
    }
    std::string signature(kEd25519SignatureSize, '\0');
    ed25519_sha512_sign(bytes(publicKey), bytes(privateKey), message.size(), bytes(message),
                        reinterpret_cast<std::uint8_t*>(signature.data()));
    return signature;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
    // The sizes are checked first because nettle reads key and signature buffers of fixed length.
    return publicKey.size() == kEd25519KeySize && signature.size() == kEd25519SignatureSize &&
           ed25519_sha512_verify(bytes(publicKey), message.size(), bytes(message),
                                 bytes(signature)) == 1;
}

std::string sha256(std::string_view data) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, data.size(), bytes(data));
    std::string digest(kSha256Size, '\0');
    sha256_digest(&context, digest.size(), reinterpret_cast<std::uint8_t*>(digest.data()));
    return digest;
}

}  // namespace pk10
