#pragma once

#include <QTranslator>
#include <functional>
#include <memory>

#include "ui/qt/qt_desktop_notices.h"
#include "ui/qt/qt_main_window.h"
#include "ui/qt/qt_record_window.h"
#include "ui/qt/qt_tray_icon.h"
#include "ui/qt/qt_trend_window.h"
#include "ui/toolkit.h"

namespace pk10 {

// Lets pending Qt events run once.
class QtEventPump final : public EventPump {
public:
    void pumpOnce() override;
};

// Application-modal message boxes with the caption "信息：".
class QtMessageBoxes final : public MessageBoxes {
public:
    void showMessage(std::string_view text) override;
    bool askOkCancel(std::string_view text) override;
};

// The desktop's browser: "explorer <address>" on Windows, xdg-open elsewhere. Only web
// addresses are handed on, so a page cannot make the desktop open local files or programs.
class DesktopBrowserOpener final : public BrowserOpener {
public:
    void open(std::string_view address) override;
};

// True for http:// and https:// addresses.
bool isWebAddress(std::string_view address);

// The Qt widgets and services. Tests replace the message boxes, the browser opener and the
// advert box, and decide what closing the status window does.
class QtToolkit final : public Toolkit {
public:
    struct Parts {
        MessageBoxes* messages = nullptr;      // null: QtMessageBoxes
        BrowserOpener* opener = nullptr;       // null: DesktopBrowserOpener
        QtMainWindow::AdvertFactory advert;    // empty: the web engine view
        std::function<void()> onSplashClosed;  // empty: end the process with 0
        DesktopNotices* notices = nullptr;     // null: the session bus's notification service
        std::function<void()> onQuit;          // empty: QCoreApplication::quit()
    };

    QtToolkit() : QtToolkit(Parts{}) {}
    explicit QtToolkit(Parts parts);
    ~QtToolkit() override;
    QtToolkit(const QtToolkit&) = delete;
    QtToolkit& operator=(const QtToolkit&) = delete;

    std::unique_ptr<SplashWindow> makeSplashWindow() override;
    std::unique_ptr<MainWindow> makeMainWindow(MainWindowHandlers& handlers,
                                               const TlsTrust& advertTrust,
                                               std::string_view serviceAddress) override;
    EventPump& eventPump() override { return pump_; }
    MessageBoxes& messageBoxes() override { return *messages_; }
    BrowserOpener& browserOpener() override { return *opener_; }
    void showLiveRecord(const LiveRecordReport& report) override;
    // The 实测记录 window once it was opened, else null.
    QtRecordWindow* recordWindow() const { return recordWindow_.get(); }
    void showTrend(TrendFeed& feed) override;
    void closeTrend() override { trendWindow_.reset(); }
    // The 走势 window while it exists, else null.
    QtTrendWindow* trendWindow() const { return trendWindow_.get(); }
    std::unique_ptr<TrayIcon> makeTrayIcon(TrayHandlers& handlers) override;
    DesktopNotices& desktopNotices() override;
    void quit() override;

private:
    QtDesktopNotices& ownNotices();

    Parts parts_;
    QtEventPump pump_;
    QtMessageBoxes ownMessages_;
    DesktopBrowserOpener ownOpener_;
    MessageBoxes* messages_;
    BrowserOpener* opener_;
    // Qt's own Chinese texts (确定, 取消, ...), whatever the desktop's language: every text of
    // the program is Chinese.
    QTranslator qtTexts_;
    bool qtTextsInstalled_ = false;
    std::unique_ptr<QtRecordWindow> recordWindow_;
    std::unique_ptr<QtTrendWindow> trendWindow_;
    std::unique_ptr<QtDesktopNotices> ownNotices_;  // made when first asked for
};

}  // namespace pk10
