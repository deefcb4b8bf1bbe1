#pragma once

#include <string>

#include "ui/product_settings.h"

#ifndef PK10_SERVICE_URL
#define PK10_SERVICE_URL "http://127.0.0.1:19300/appinit.php"
#endif

namespace pk10 {

// This product. The plan name is not given, so it is the plan type.
inline ProductSettings productSettings() {
    ProductSettings p;
    p.title = kProductTitle;
    p.exeBaseName = p.title;
    p.appId = 1112;
    p.planType = kProductPlanType;
    p.version = PK10_VERSION;  // the project version of the build
    p.planName = p.planType;
    return p;
}

// The service's address is fixed when the program is built (CMake's PK10_SERVICE_URL). The
// fallback is the local service; it is never tried after an https address fails.
inline std::string defaultInitUrl() {
    return PK10_SERVICE_URL;
}
inline std::string defaultFallbackUrl() {
    return "http://127.0.0.1:19200/";
}

inline constexpr const char* kUpdaterFileName = "更新器.exe";

}  // namespace pk10
