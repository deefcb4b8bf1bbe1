#pragma once

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "server/spent_keys.h"

namespace pk10 {

// Issues call keys as sealed tokens (ChaCha20-Poly1305 over the key and its expiry), so the
// service keeps no table of keys: the cookie carries them. A token opens for one request only;
// the tokens already used are remembered until they expire.
class CallKeySealer {
public:
    static constexpr std::int64_t kLifetimeSeconds = 60;
    static constexpr std::size_t kKeyLength = 16;

    // Unavailable: the shared table of spent keys cannot be reached, so the key is refused.
    enum class OpenStatus { Ok, Missing, Invalid, Expired, Reused, Unavailable };
    struct Opened {
        OpenStatus status = OpenStatus::Missing;
        std::string callKey;
    };

    // `secret` of any length is hashed into the AEAD key.
    CallKeySealer(std::string_view secret, const Clock& clock);

    // A fresh call key and the token that carries it.
    struct Issued {
        std::string callKey;
        std::string token;
    };
    Issued issue();
    // The token sealed for a given key (tests and `issue`).
    std::string seal(std::string_view callKey, std::int64_t expiresAt);

    // Opens a token and marks it used; the second opening of a token reports Reused.
    Opened open(std::string_view token);

    // Spent tokens go to `shared` (kept by the caller) instead of this process's memory, so
    // replicas sharing the secret refuse a token any of them has opened.
    void shareSpentKeys(SpentKeys* shared) { shared_ = shared; }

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

    std::uint8_t key_[32];
    const Clock& clock_;
    SpentKeys* shared_ = nullptr;
    mutable std::mutex mutex_;
    // By expiry second: a token is looked for only among those expiring when it does, and
    // a second's tokens are dropped together once it has passed.
    std::map<std::int64_t, boost::unordered_flat_set<TokenId, TokenIdHash>> used_;
};

}  // namespace pk10
