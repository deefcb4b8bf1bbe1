#pragma once

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace pk10 {

// Issues call keys as sealed tokens (ChaCha20-Poly1305 over the key and its expiry), so the
// service keeps no table of keys: the cookie carries them. A token opens for one request only;
// the tokens already used are remembered until they expire. Expiry is on the sealer's own
// monotonic time (the uptime, read under the lock that guards the used tokens): a wall clock
// that steps back, or a request that read the time a moment before another, can never make a
// used token look unexpired after it was forgotten.
//
// A token opens only at the sealer that issued it: each sealer mixes fresh random bytes into
// its key, so a process restarted (with an empty memory of used tokens) or another replica
// refuses it, and the promise of one use needs no shared store. Replicas give each sealer a
// name that prefixes its tokens ("r2.<hex>"), by which the front sends a call to its issuer.
class CallKeySealer {
public:
    static constexpr std::int64_t kLifetimeSeconds = 60;
    static constexpr std::size_t kKeyLength = 16;

    enum class OpenStatus { Ok, Missing, Invalid, Expired, Reused };
    struct Opened {
        OpenStatus status = OpenStatus::Missing;
        std::string callKey;
    };

    // `secret` of any length is hashed into the AEAD key with this sealer's own random bytes.
    // `replica` ("" or up to kMaxReplicaLength of [A-Za-z0-9_-]) prefixes the tokens. `uptime`
    // must outlive the sealer, which reads it at least every few weeks (each issue and open).
    CallKeySealer(std::string_view secret, const Uptime& uptime, std::string replica = {});

    static constexpr std::size_t kMaxReplicaLength = 16;
    static bool validReplicaName(std::string_view name);

    // A fresh call key and the token that carries it.
    struct Issued {
        std::string callKey;
        std::string token;
    };
    Issued issue();
    // The token sealed for a given key, expiring at `expiresAt` milliseconds of the sealer's
    // time (tests and `issue`).
    std::string seal(std::string_view callKey, std::int64_t expiresAt);

    // Opens a token and marks it used; the second opening of a token reports Reused.
    Opened open(std::string_view token);

    // Tokens remembered as used (expired ones are dropped as new ones arrive).
    std::size_t usedCount() const;

private:
    // A used token, by its nonce: a busy service remembers a minute of them, so they are kept
    // small. Only tokens that opened get in, and their nonces are random: their first bytes
    // serve as the hash.
    struct TokenId {
        std::uint64_t first = 0;
        std::uint32_t rest = 0;
        bool operator==(const TokenId&) const = default;
    };
    struct TokenIdHash {
        std::size_t operator()(const TokenId& id) const noexcept { return id.first; }
    };

    // Milliseconds since the sealer was made; the caller holds mutex_.
    std::int64_t elapsedLocked() const;

    std::uint8_t key_[32];
    const Uptime& uptime_;
    // The uptime read last and the time it stood for: the 32-bit uptime wraps every 49 days.
    mutable std::uint32_t lastUptime_ = 0;
    mutable std::int64_t elapsed_ = 0;
    std::string replica_;
    // What a token begins with: "<replica>." or nothing.
    std::string prefix_;
    // Binds tokens to their use and to this replica's name.
    std::string associated_;
    mutable std::mutex mutex_;
    // By the second of the sealer's time a token expires within: a token is looked for only
    // among those expiring then, and a second's tokens are dropped together once it is over.
    std::map<std::int64_t, boost::unordered_flat_set<TokenId, TokenIdHash>> used_;
};

}  // namespace pk10
