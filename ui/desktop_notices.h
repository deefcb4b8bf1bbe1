#pragma once

#include <string_view>

namespace pk10 {

// What a notice on the desktop tells of. A notice replaces the one of its kind still on screen
// rather than piling up beside it.
enum class NoticeKind { Forecast, Service };

// The desktop's notices: its notification service, or what stands in for it.
class DesktopNotices {
public:
    virtual ~DesktopNotices() = default;
    virtual void post(NoticeKind kind, std::string_view summary, std::string_view body) = 0;
};

}  // namespace pk10
