#include "protocol/protocol_keys.h"

#include <array>
#include <atomic>
#include <memory>
#include <string_view>

#include "protocol/crypto.h"

namespace pk10 {

std::string protocolKey() {
    constexpr std::array<int, 6> numbers{7, 31, 9, 58, 2, 64};
    constexpr std::array<std::string_view, 5> letters{"k", "qz", "m", "x", "vb"};
    std::string key;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        key += std::to_string(numbers[i]);
        if (i < letters.size()) {
            key += letters[i];
        }
    }
    return key;
}

const Rc4Key& protocolCipher() {
    static const Rc4Key cipher(protocolKey());
    return cipher;
}

std::string replyKey(std::int32_t nonce) {
    return std::to_string(static_cast<std::int64_t>(nonce) * kReplyKeyFactor);
}

namespace {

// The client draws its nonce from 0..9999.
constexpr std::int32_t kNonceCount = 10000;

// Schedules made on first use. Readers take no lock: a slot is filled once by whichever
// thread gets there first, and a thread that lost the race drops its own copy.
class ReplyCiphers {
public:
    ~ReplyCiphers() {
        for (auto& slot : slots_) {
            delete slot.load(std::memory_order_relaxed);
        }
    }
    const Rc4Key& at(std::int32_t nonce) {
        auto& slot = slots_[static_cast<std::size_t>(nonce)];
        if (const Rc4Key* made = slot.load(std::memory_order_acquire)) {
            return *made;
        }
        auto fresh = std::make_unique<Rc4Key>(replyKey(nonce));
        const Rc4Key* expected = nullptr;
        if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
            return *fresh.release();
        }
        return *expected;
    }

private:
    std::array<std::atomic<const Rc4Key*>, kNonceCount> slots_{};
};

}  // namespace

Rc4Key replyCipher(std::int32_t nonce) {
    if (nonce < 0 || nonce >= kNonceCount) {
        return Rc4Key(replyKey(nonce));
    }
    static ReplyCiphers ciphers;
    return ciphers.at(nonce);
}

}  // namespace pk10
