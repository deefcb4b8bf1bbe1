#include "ui/draw_notices.h"

#include "ui/main_view.h"

namespace pk10 {

namespace {

constexpr std::string_view kServiceBack = "已重新连接开奖服务器。";

}  // namespace

std::string DrawNotices::noticeBody(const std::string& line, const SettledEntry& settled) {
    std::string body = line;
    if (settled.entry.state == EntryState::Miss && settled.missRun >= 2) {
        body += "\n已连挂" + std::to_string(settled.missRun) + "期";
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
                       unreachable ? kServiceRetryingText : kServiceBack);
    }
}

std::string trayToolTip(std::string_view title, std::string_view period, std::string_view countdown,
                        bool unreachable) {
    std::string text(title);
    text += "\n当前期号：";
    text += period;
    text += "\n开奖剩余时间：";
    text += countdown.empty() ? std::string_view("正在开奖……") : countdown;
    if (unreachable) {
        text += "\n";
        text += kServiceRetryingText;
    }
    return text;
}

}  // namespace pk10
