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

// Requests and the replies of "init" and "newestdraw" are well under this.
constexpr std::size_t kProtocolKeystreamBytes = 4096;
// A "newestdraw" reply is about a hundred bytes.
constexpr std::size_t kReplyKeystreamBytes = 256;

const Rc4Key& protocolCipher() {
    static const Rc4Key cipher(protocolKey(), kProtocolKeystreamBytes);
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
        auto fresh = std::make_unique<Rc4Key>(replyKey(nonce), kReplyKeystreamBytes);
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

void replyCrypt(std::int32_t nonce, std::string_view data, char* out) {
    if (nonce < 0 || nonce >= kNonceCount) {
        Rc4Key(replyKey(nonce)).crypt(data, out);
        return;
    }
    static ReplyCiphers ciphers;
    ciphers.at(nonce).crypt(data, out);
}

std::string replyCrypt(std::int32_t nonce, std::string_view data) {
    std::string out(data.size(), '\0');
    replyCrypt(nonce, data, out.data());
    return out;
}

}  // namespace pk10
