/*
 * Turns settled forecasts and changes in whether the service can be reached into desktop notices.
 * It also builds the tray tooltip from the same caption texts.
 */
#include "ui/draw_notices.h"

#include "ui/shell_texts.h"

namespace pk10 {

std::string DrawNotices::noticeBody(const std::string& line, const SettledEntry& settled) {
    std::string body = line;
    // A hit, or a miss that ends a run shorter than two, carries only the plan line.
    if (settled.entry.state == EntryState::Miss && settled.missRun >= 2) {
        body += "\n" + missRunText(settled.missRun);
    }
    return body;
}

void DrawNotices::entrySettled(const SettledEntry& settled) {
    if (enabled_) {
        desktop_->post(NoticeKind::Forecast, *title_,
                       noticeBody(plans_->settledLine(settled), settled));
    }
}

void DrawNotices::serviceUnreachable(bool unreachable) {
    if (unreachable == unreachable_) {
        return;
    }
    unreachable_ = unreachable;
    if (enabled_) {
        desktop_->post(NoticeKind::Service, *title_,
                       unreachable ? kServiceRetryingText : kServiceBackText);
    }
}

std::string trayToolTip(std::string_view title, std::string_view period, std::string_view countdown,
                        bool unreachable) {
    std::string text(title);
    text += "\n";
    text += kCurrentPeriodCaption;
    text += period;
    text += "\n";
    text += kCountdownCaption;
    // An empty countdown means the due time has passed, so the drawing text takes its place.
    text += countdown.empty() ? kDrawingText : countdown;
    if (unreachable) {
        text += "\n";
        text += kServiceRetryingText;
    }
    return text;
}

}  // namespace pk10
