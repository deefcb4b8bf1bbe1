#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pk10 {

// What the desktop program's shell says to the user, each text as it is shown; the texts with a
// part that varies are made by the functions below.

// The splash's status while the service is first reached.
inline constexpr std::string_view kConnectingText = "正在连接服务器……";
// The countdown while the newest draw is awaited.
inline constexpr std::string_view kDrawingText = "正在开奖……";
// Before the current period, in the main window and the tray icon's tooltip.
inline constexpr std::string_view kCurrentPeriodCaption = "当前期号：";
// Before the countdown in the tray icon's tooltip.
inline constexpr std::string_view kCountdownCaption = "开奖剩余时间：";
// While the service cannot be reached and its polls are retried.
inline constexpr std::string_view kServiceRetryingText = "无法连接开奖服务器，正在自动重试……";
// Once the service answers again after that.
inline constexpr std::string_view kServiceBackText = "已重新连接开奖服务器。";
// When the newest draw cannot be fetched at start-up.
inline constexpr std::string_view kNewestDrawFailedText = "获取网络开奖数据失败！";
// Before the reason the recent draws could not be fetched.
inline constexpr std::string_view kRecentDrawsFailedText = "查询最近开奖数据失败！";
// After 清理计划并重新获取.
inline constexpr std::string_view kPlansClearedText = "清理成功！计划已经重新获取。";
// What an installed program says after updatedToText() and a line break.
inline constexpr std::string_view kPackageManagerHint = "请用系统的软件包管理器更新";
// What the program asks after updatedToText() and a line break.
inline constexpr std::string_view kUpdateNowQuestion = "点击确定立即更新";
// The chance rate of a plan type whose chance is not known.
inline constexpr std::string_view kUnknownChanceRate = "—";

// "<title>已经更新至<version>".
inline std::string updatedToText(std::string_view title, std::string_view version) {
    return std::string(title) + "已经更新至" + std::string(version);
}

// Shown once after a failed update, with the updater's reason.
inline std::string updateFailedText(std::string_view reason) {
    return "更新失败：" + std::string(reason);
}

// A notice's second line after a final miss that makes a run of `misses`.
inline std::string missRunText(int misses) {
    return "已连挂" + std::to_string(misses) + "期";
}

// In the 实测记录 window when the record's entries cannot be read.
inline std::string recordReadFailedText(std::string_view why) {
    return "实测记录读取失败（" + std::string(why) + "）。";
}

// In the 走势 window when the service cannot be reached and only the program's own draws show.
inline std::string trendOwnDrawsText(std::size_t draws) {
    return "无法连接开奖服务，只显示本程序已有的" + std::to_string(draws) + "期开奖。";
}

}  // namespace pk10
