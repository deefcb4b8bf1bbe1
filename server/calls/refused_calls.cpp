/*
 * Keeps a relaxed atomic counter per ServiceError, found by matching each error's errcode text.
 * Index 0 is neither counted nor listed.
 */
#include "server/calls/refused_calls.h"

namespace pk10 {

void RefusedCalls::count(std::string_view errcode) {
    if (errcode == "0") {
        return;
    }
    // A linear search over the few errors; an errcode that none of them gives is dropped
    // uncounted.
    for (std::size_t i = 1; i < kErrors; ++i) {
        if (errorText(static_cast<ServiceError>(i)).errcode == errcode) {
            counts_[i].fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

std::uint64_t RefusedCalls::refused(ServiceError error) const {
    const auto i = static_cast<std::size_t>(error);
    // Values outside the table read as 0.
    return i < kErrors ? counts_[i].load(std::memory_order_relaxed) : 0;
}

std::vector<RefusedCalls::Count> RefusedCalls::counts() const {
    std::vector<Count> counts;
    counts.reserve(kErrors - 1);
    for (std::size_t i = 1; i < kErrors; ++i) {
        counts.push_back({errorText(static_cast<ServiceError>(i)).errcode,
                          counts_[i].load(std::memory_order_relaxed)});
    }
    return counts;
}

}  // namespace pk10
