#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pk10 {

// This product's title and plan type, for the desktop program (app/product.h) and the browser
// page alike.
inline constexpr std::string_view kProductTitle = "澜星PK10平刷冠军单双";
inline constexpr std::string_view kProductPlanType = "冠军单双";

// The constants that make a build this product; stored once at start.
struct ProductSettings {
    std::string title;
    std::string exeBaseName;
    std::int32_t appId = 0;
    std::string planType;
    std::string version;
    std::string planName;
};

}  // namespace pk10
