#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/civil_time.h"

namespace pk10 {

// One draw as the service keeps it.
struct StoredDraw {
    std::int64_t period = 0;
    std::string drawTime;  // local "YYYY-MM-DD HH:MM:SS"
    std::string numbers;   // ten two-digit numbers joined by ","

    bool operator==(const StoredDraw&) const = default;
};

}  // namespace pk10
