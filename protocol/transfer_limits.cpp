/*
 * Turns byte counts and durations into short texts for people, picking the unit from the size of
 * the value.
 */
#include "protocol/transfer_limits.h"

#include <cstdio>

namespace pk10 {

std::string byteSizeText(std::uint64_t bytes) {
    constexpr const char* kUnits[] = {"KB", "MB", "GB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Units stop at GB, so 5 TB shows as "5120 GB".
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // One decimal below 100: 3481 bytes is 3.399 KB and prints as "3.4 KB".
    if (value < 100.0) {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    }
    return text;
}

std::string durationText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    // Whole seconds print as seconds (30000 → "30 s", 0 → "0 s"); anything else prints in ms (1500
    // → "1500 ms").
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + " s";
    }
    return std::to_string(ms) + " ms";
}

}  // namespace pk10
