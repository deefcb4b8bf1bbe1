#pragma once

#include <string_view>

namespace pk10 {

// What the tray icon and its menu (显示主窗口, 开奖通知, 退出) call back into.
class TrayHandlers {
public:
    virtual ~TrayHandlers() = default;
    // A click on the icon, or 显示主窗口.
    virtual void onShowMainWindow() = 0;
    // 开奖通知 checked or cleared by the user.
    virtual void onDrawNoticesToggled(bool on) = 0;
    // 退出.
    virtual void onQuit() = 0;
};

// The program's icon in the desktop's tray.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual void setToolTip(std::string_view text) = 0;
    // The check mark of 开奖通知.
    virtual void setDrawNoticesChecked(bool on) = 0;
};

}  // namespace pk10
