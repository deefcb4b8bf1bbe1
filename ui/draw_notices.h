#pragma once

#include <string>
#include <string_view>

#include "plans/plan_manager.h"
#include "plans/settled_entry.h"
#include "ui/desktop_notices.h"

namespace pk10 {

// Tells the desktop when a live forecast settles and when the service is lost for 30 s and back,
// so a follower need not watch the window. Off, it posts nothing but still follows the service,
// so turning it on never brings a stale notice.
class DrawNotices final : public SettledEntrySink {
public:
    static constexpr std::string_view kSettingKey = "开奖通知";

    DrawNotices(DesktopNotices& desktop, const PlanManager& plans, const std::string& title)
        : desktop_(&desktop), plans_(&plans), title_(&title) {}

    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }

    // The entry's line as the plan box shows it; after a final miss that makes a run of two or
    // more, a second line "已连挂N期".
    void entrySettled(const SettledEntry& settled) override;
    // The service's state at each tick of the draw timer; a change is told once.
    void serviceUnreachable(bool unreachable);

    static std::string noticeBody(const std::string& line, const SettledEntry& settled);

private:
    DesktopNotices* desktop_;
    const PlanManager* plans_;
    const std::string* title_;
    bool enabled_ = true;
    bool unreachable_ = false;
};

// The tray icon's tooltip: the title, the current period and the countdown (or 正在开奖……), and
// a line while the service cannot be reached.
std::string trayToolTip(std::string_view title, std::string_view period, std::string_view countdown,
                        bool unreachable);

}  // namespace pk10
