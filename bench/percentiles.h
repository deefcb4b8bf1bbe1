#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pk10::bench {

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Percentiles of times in milliseconds; zeros when there are none.
inline Percentiles percentiles(std::vector<double> millis) {
    if (millis.empty()) {
        return {};
    }
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double q) {
        return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))];
    };
    return {at(0.5), at(0.99), millis.back()};
}

}  // namespace pk10::bench
