#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/calls/service_errors.h"
#include "server/http/prometheus_text.h"

namespace pk10 {

// Calls answered with an error envelope, by errcode, for /metrics. One relaxed atomic per
// errcode shared by every thread: refusals are few next to the calls answered.
class RefusedCalls {
public:
    // Counts a reply's errcode; "0" and codes the service does not give are not counted.
    void count(std::string_view errcode);
    std::uint64_t refused(ServiceError error) const;
    // Every errcode, those never given too.
    void write(PrometheusText& out) const;

private:
    static constexpr std::size_t kErrors = static_cast<std::size_t>(ServiceError::Internal) + 1;
    std::array<std::atomic<std::uint64_t>, kErrors> counts_{};
};

}  // namespace pk10
