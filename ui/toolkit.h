#pragma once

#include <memory>
#include <string_view>

#include "base/event_pump.h"
#include "protocol/tls_trust.h"
#include "ui/browser_opener.h"
#include "ui/desktop_notices.h"
#include "ui/live_record_report.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/splash_window.h"
#include "ui/tray_icon.h"
#include "ui/trend_feed.h"

namespace pk10 {

// What the main window's controls call back into.
class MainWindowHandlers {
public:
    virtual ~MainWindowHandlers() = default;
    virtual void onSwitchPeriods() = 0;
    virtual void onClearPlans() = 0;
    // True lets the advert box navigate.
    virtual bool onAdvertNavigate(std::string_view address) = 0;
    virtual void onDrawTimerTick() = 0;
    // 超级按钮_实测记录.
    virtual void onShowLiveRecord() = 0;
    // 超级按钮_走势.
    virtual void onShowTrend() = 0;
};

// The windows and platform services of a GUI toolkit. The shell creates its windows through
// this, so it never names the toolkit itself.
class Toolkit {
public:
    virtual ~Toolkit() = default;
    virtual std::unique_ptr<SplashWindow> makeSplashWindow() = 0;
    // `advertTrust`: whom an https advert page must be vouched for by, as for the service.
    // `serviceAddress`: the service's own address; with a trust of its own the advert box shows
    // pages of that host only.
    virtual std::unique_ptr<MainWindow> makeMainWindow(MainWindowHandlers& handlers,
                                                       const TlsTrust& advertTrust,
                                                       std::string_view serviceAddress) = 0;
    virtual EventPump& eventPump() = 0;
    virtual MessageBoxes& messageBoxes() = 0;
    virtual BrowserOpener& browserOpener() = 0;
    // Opens (or brings up and refreshes) the 实测记录 window.
    virtual void showLiveRecord(const LiveRecordReport& report) = 0;
    // Opens (or brings up and refreshes) the 走势 window over the draws of `feed`, which it
    // follows until closeTrend().
    virtual void showTrend(TrendFeed& feed) = 0;
    // Closes the 走势 window, so it no longer refers to the feed.
    virtual void closeTrend() = 0;
    // The program's icon in the tray, its menu calling `handlers`; shown where the desktop has
    // a tray.
    virtual std::unique_ptr<TrayIcon> makeTrayIcon(TrayHandlers& handlers) = 0;
    virtual DesktopNotices& desktopNotices() = 0;
    // Ends the program as closing its main window does, whatever other windows are open.
    virtual void quit() = 0;
};

}  // namespace pk10
