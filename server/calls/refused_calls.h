#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/calls/service_errors.h"

namespace pk10 {

// Calls answered with an error envelope, by errcode, for /metrics. One relaxed atomic per
// errcode shared by every thread: refusals are few next to the calls answered.
class RefusedCalls {
public:
    // One errcode and the calls refused with it.
    struct Count {
        std::string_view errcode;
        std::uint64_t calls = 0;
    };

    // Counts a reply's errcode; "0" and codes the service does not give are not counted.
    void count(std::string_view errcode);
    std::uint64_t refused(ServiceError error) const;
    // Every errcode in order, those never given too.
    std::vector<Count> counts() const;

private:
    static constexpr std::size_t kErrors = static_cast<std::size_t>(ServiceError::Internal) + 1;
    std::array<std::atomic<std::uint64_t>, kErrors> counts_{};
};

}  // namespace pk10
