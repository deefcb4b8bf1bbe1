#pragma once

#include <cstdint>
#include <string_view>

namespace pk10 {

// Call keys already used, shared by every replica so a key opens once whichever replica a
// request reaches.
class SpentKeys {
public:
    enum class Result { Fresh, Spent, Unavailable };

    virtual ~SpentKeys() = default;
    // Records `id` as spent until `expiresAt` (Unix seconds): Fresh the first time, Spent after,
    // Unavailable when the table cannot be reached (the key is then refused).
    virtual Result spend(std::string_view id, std::int64_t expiresAt) = 0;
    // Drops the keys expired before `now`.
    virtual void forgetExpired(std::int64_t now) = 0;
};

}  // namespace pk10
