#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pk10 {

// What one HTTP transfer may cost: how long it may take and how much it may bring. Replies come
// from whatever answers on the service's address, so nothing it sends is trusted to be small.
struct TransferLimits {
    std::chrono::milliseconds connect{0};  // to open the connection
    std::chrono::milliseconds whole{0};    // for the whole transfer; zero: no limit
    std::uint64_t maxBodyBytes = 0;        // the body as handed back, after content decoding
    std::uint64_t maxWireBytes = 0;        // the body as it arrives, before content decoding
    // A transfer that brings fewer than `stallBytesPerSecond` bytes a second, averaged over
    // `stallTime`, has stalled. A zero `stallTime` turns the check off.
    std::uint64_t stallBytesPerSecond = 0;
    std::chrono::milliseconds stallTime{0};

    // A call of the service protocol: replies are a few KB, answers come at once.
    static TransferLimits protocolCall() {
        using namespace std::chrono_literals;
        return {5s, 15s, 1 << 20, 1 << 20, 0, 0ms};
    }
    // A download of a program: however long a slow line needs, as long as it keeps moving.
    static TransferLimits download() {
        using namespace std::chrono_literals;
        return {10s, 0ms, 256ULL << 20, 256ULL << 20, 1024, 30s};
    }
};

// A size for people: "812 B", "3.4 KB", "12.8 MB" (1 KB = 1024 bytes).
std::string byteSizeText(std::uint64_t bytes);
// A duration for people: "30 s", "250 ms".
std::string durationText(std::chrono::milliseconds duration);

}  // namespace pk10
