#include "server/calls/call_key_sealer.h"

#include <nettle/chacha-poly1305.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>

#include "base/secure_random.h"
#include "protocol/codec.h"
#include "server/calls/request_decoder.h"

namespace pk10 {
namespace {

constexpr std::size_t kNonceSize = CHACHA_POLY1305_NONCE_SIZE;
constexpr std::size_t kTagSize = CHACHA_POLY1305_DIGEST_SIZE;
constexpr std::size_t kPlainSize = CallKeySealer::kKeyLength + 8;
constexpr std::size_t kSealedSize = kNonceSize + kPlainSize + kTagSize;
// Binds tokens to their use, so a token of another purpose sealed with the same secret fails.
constexpr std::string_view kAssociated = "PK10SID call key";

const std::uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Every call key takes a key and a nonce: drawn from the kernel's CSPRNG a few kilobytes at a
// time per thread, not one system call each. Every byte is handed out once.
class RandomBytes {
public:
    void take(std::size_t count, char* out) {
        while (count > 0) {
            if (used_ == sizeof buffer_) {
                const std::string fresh = secureRandomBytes(sizeof buffer_);
                std::memcpy(buffer_, fresh.data(), sizeof buffer_);
                used_ = 0;
            }
            const std::size_t n = std::min(count, sizeof buffer_ - used_);
            std::memcpy(out, buffer_ + used_, n);
            used_ += n;
            out += n;
            count -= n;
        }
    }

private:
    char buffer_[4096];
    std::size_t used_ = sizeof buffer_;
};

thread_local RandomBytes randomBytes;

// `length` characters from [0-9a-z], each equally likely.
std::string randomKey(std::size_t length) {
    constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string key(length, '\0');
    for (char& letter : key) {
        // 252 = 7 * 36: bytes at or above it are dropped to keep the letters uniform.
        unsigned char value = 0;
        do {
            randomBytes.take(1, reinterpret_cast<char*>(&value));
        } while (value >= 252);
        letter = kAlphabet[value % kAlphabet.size()];
    }
    return key;
}

}  // namespace

bool CallKeySealer::validReplicaName(std::string_view name) {
    return name.size() <= kMaxReplicaLength && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
           });
}

CallKeySealer::CallKeySealer(std::string_view secret, const Uptime& uptime, std::string replica)
    : uptime_(uptime),
      lastUptime_(uptime.milliseconds()),
      replica_(validReplicaName(replica) ? std::move(replica) : std::string()) {
    if (!replica_.empty()) {
        prefix_ = replica_ + '.';
    }
    associated_ = std::string(kAssociated) + prefix_;
    const std::string start = secureRandomBytes(32);
    sha256_ctx hash;
    sha256_init(&hash);
    sha256_update(&hash, secret.size(), bytesOf(secret));
    sha256_update(&hash, start.size(), bytesOf(start));
    sha256_digest(&hash, sizeof key_, key_);
}

std::int64_t CallKeySealer::elapsedLocked() const {
    const std::uint32_t now = uptime_.milliseconds();
    // Unsigned difference: right across the uptime's wrap.
    elapsed_ += static_cast<std::uint32_t>(now - lastUptime_);
    lastUptime_ = now;
    return elapsed_;
}

CallKeySealer::Issued CallKeySealer::issue() {
    Issued issued;
    issued.callKey = randomKey(kKeyLength);
    std::int64_t expiresAt = 0;
    {
        std::lock_guard lock(mutex_);
        expiresAt = elapsedLocked() + kLifetimeSeconds * 1000;
    }
    issued.token = seal(issued.callKey, expiresAt);
    return issued;
}

std::string CallKeySealer::seal(std::string_view callKey, std::int64_t expiresAt) {
    std::uint8_t plain[kPlainSize] = {};
    std::memcpy(plain, callKey.data(), std::min(callKey.size(), kKeyLength));
    for (std::size_t i = 0; i < 8; ++i) {
        plain[kKeyLength + i] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(expiresAt) >> (56 - 8 * i));
    }
    std::uint8_t out[kSealedSize];
    randomBytes.take(kNonceSize, reinterpret_cast<char*>(out));

    chacha_poly1305_ctx ctx;
    chacha_poly1305_set_key(&ctx, key_);
    chacha_poly1305_set_nonce(&ctx, out);
    chacha_poly1305_update(&ctx, associated_.size(), bytesOf(associated_));
    chacha_poly1305_encrypt(&ctx, kPlainSize, out + kNonceSize, plain);
    chacha_poly1305_digest(&ctx, kTagSize, out + kNonceSize + kPlainSize);
    std::string token(prefix_.size() + kSealedSize * 2, '\0');
    std::memcpy(token.data(), prefix_.data(), prefix_.size());
    bytesToHexInto({reinterpret_cast<const char*>(out), sizeof out}, token.data() + prefix_.size());
    return token;
}

CallKeySealer::Opened CallKeySealer::open(std::string_view token) {
    Opened opened;
    if (token.empty()) {
        return opened;
    }
    opened.status = OpenStatus::Invalid;
    // Another replica's token, or one of no replica: it cannot open here.
    if (!token.starts_with(prefix_)) {
        return opened;
    }
    token.remove_prefix(prefix_.size());
    std::uint8_t in[kSealedSize];
    if (token.size() != kSealedSize * 2 || !strictHexInto(token, reinterpret_cast<char*>(in))) {
        return opened;
    }
    std::uint8_t plain[kPlainSize];
    std::uint8_t tag[kTagSize];

    chacha_poly1305_ctx ctx;
    chacha_poly1305_set_key(&ctx, key_);
    chacha_poly1305_set_nonce(&ctx, in);
    chacha_poly1305_update(&ctx, associated_.size(), bytesOf(associated_));
    chacha_poly1305_decrypt(&ctx, kPlainSize, plain, in + kNonceSize);
    chacha_poly1305_digest(&ctx, kTagSize, tag);
    // In constant time: how far a forged tag matched must not show in the time to refuse it.
    if (!memeql_sec(tag, in + kNonceSize + kPlainSize, kTagSize)) {
        return opened;
    }

    std::uint64_t expiresAt = 0;
    for (std::size_t i = kKeyLength; i < kPlainSize; ++i) {
        expiresAt = (expiresAt << 8) | plain[i];
    }
    // The nonce identifies the token: the rest is fixed by it and the key.
    static_assert(kNonceSize == sizeof(std::uint64_t) + sizeof(std::uint32_t));
    TokenId id;
    std::memcpy(&id.first, in, sizeof id.first);
    std::memcpy(&id.rest, in + sizeof id.first, sizeof id.rest);
    {
        // One reading of the time, under the lock, for both the expiry and the forgetting:
        // what is forgotten has expired for every later request.
        std::lock_guard lock(mutex_);
        const std::int64_t now = elapsedLocked();
        const auto expiry = static_cast<std::int64_t>(expiresAt);
        if (expiry <= now) {
            opened.status = OpenStatus::Expired;
            return opened;
        }
        // A second's tokens are forgotten once all of them have expired.
        used_.erase(used_.begin(), used_.upper_bound(now / 1000));
        if (!used_[(expiry + 999) / 1000].insert(id).second) {
            opened.status = OpenStatus::Reused;
            return opened;
        }
    }
    opened.status = OpenStatus::Ok;
    opened.callKey.assign(reinterpret_cast<const char*>(plain), kKeyLength);
    return opened;
}

std::size_t CallKeySealer::usedCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [expiry, tokens] : used_) {
        count += tokens.size();
    }
    return count;
}

}  // namespace pk10
