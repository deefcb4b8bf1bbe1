/*
 * Builds the Qt side of the toolkit: QtToolkit hands out windows, the tray icon, message boxes, a
 * browser opener and desktop notices, taking whatever Parts were injected and falling back to its
 * own members for those left null or empty. The constructor registers the resources, installs Qt's
 * Chinese translation when it loads and fills in the splash-close action, and the destructor
 * removes that translator again. The record and trend windows are made on first use and then
 * reused, the trend window until closeTrend(). The notices object is made on first request and,
 * when none was injected, is tied to the tray icon once one is made.
 */
#include "ui/qt/qt_toolkit.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

#include "ui/qt/advert_web_view.h"
#include "ui/qt/qt_splash_window.h"
#include "ui/qt/qt_text.h"

// The pictures live in a static library, so their registration is asked for by name.
static void initResources() {
    // Q_INIT_RESOURCE has to be used outside any namespace, which is why this wrapper sits before
    // namespace pk10.
    Q_INIT_RESOURCE(pk10);
}

namespace pk10 {

namespace {

// exec() blocks in the box's own event loop and returns the StandardButton that closed it;
// askOkCancel treats anything but Ok as a refusal.
int showBox(std::string_view text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), qs(text), buttons);
    // The box has no parent, so application modality is what keeps the user out of every other
    // window while it is open.
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
}

}  // namespace

void QtEventPump::pumpOnce() {
    QCoreApplication::processEvents();
}

void QtMessageBoxes::showMessage(std::string_view text) {
    showBox(text, QMessageBox::Ok);
}

bool QtMessageBoxes::askOkCancel(std::string_view text) {
    return showBox(text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

bool isWebAddress(std::string_view address) {
    const QUrl url(qs(address));
    // The scheme is lowercased so "HTTPS" passes too; an address without a scheme has an empty
    // scheme and is refused, as is "file" or any other scheme.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void DesktopBrowserOpener::open(std::string_view address) {
    if (!isWebAddress(address)) {
        return;
    }
#ifdef _WIN32
    // startDetached does not wait for the browser, and its result is not checked, so a failed
    // start passes silently.
    QProcess::startDetached(QStringLiteral("explorer"), {qs(address)});
#else
    QProcess::startDetached(QStringLiteral("xdg-open"), {qs(address)});
#endif
}

// Members initialise in declaration order and parts_ comes first, so the two fallbacks read the
// moved-in parts.
QtToolkit::QtToolkit(Parts parts)
    : parts_(std::move(parts)),
      messages_(parts_.messages != nullptr ? parts_.messages : &ownMessages_),
      opener_(parts_.opener != nullptr ? parts_.opener : &ownOpener_) {
    initResources();
    // When the translation file is not found, nothing is installed and Qt's dialogs keep their
    // default texts; qtTextsInstalled_ lets the destructor remove only what was installed.
    if (qtTexts_.load(QStringLiteral("qtbase_zh_CN"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qtTextsInstalled_ = QCoreApplication::installTranslator(&qtTexts_);
    }
    // std::exit ends the process without unwinding the stack, so no destructors of live local
    // objects run.
    if (!parts_.onSplashClosed) {
        parts_.onSplashClosed = [] { std::exit(0); };
    }
}

QtToolkit::~QtToolkit() {
    if (qtTextsInstalled_) {
        QCoreApplication::removeTranslator(&qtTexts_);
    }
}

std::unique_ptr<SplashWindow> QtToolkit::makeSplashWindow() {
    return std::make_unique<QtSplashWindow>(parts_.onSplashClosed, pump_);
}

std::unique_ptr<MainWindow> QtToolkit::makeMainWindow(MainWindowHandlers& handlers,
                                                      const TlsTrust& advertTrust,
                                                      std::string_view serviceAddress) {
    QtMainWindow::AdvertFactory advert = parts_.advert;
    const bool webAdvert = !advert;
    // The default factory captures a copy of advertTrust and only the host part of serviceAddress,
    // so it does not depend on the caller's objects after this call.
    if (webAdvert) {
        advert = [advertTrust,
                  host = QUrl(qs(serviceAddress)).host()](QWidget* parent) -> AdvertBox* {
            return new AdvertWebView(advertTrust, host, parent);
        };
    }
    return std::make_unique<QtMainWindow>(handlers, std::move(advert), webAdvert);
}

void QtToolkit::showLiveRecord(const LiveRecordReport& report) {
    if (!recordWindow_) {
        recordWindow_ = std::make_unique<QtRecordWindow>();
    }
    recordWindow_->showReport(report);
}

// The feed is bound only when the window is made; a later call with another feed keeps the first
// until closeTrend() resets the window.
void QtToolkit::showTrend(TrendFeed& feed) {
    if (!trendWindow_) {
        trendWindow_ = std::make_unique<QtTrendWindow>(feed);
    }
    trendWindow_->open();
}

std::unique_ptr<TrayIcon> QtToolkit::makeTrayIcon(TrayHandlers& handlers) {
    auto tray = std::make_unique<QtTrayIcon>(handlers);
    // With injected notices the tray is not linked to anything; otherwise the own notices get the
    // tray's QSystemTrayIcon.
    if (parts_.notices == nullptr) {
        ownNotices().setTray(&tray->icon());
    }
    return tray;
}

DesktopNotices& QtToolkit::desktopNotices() {
    if (parts_.notices != nullptr) {
        return *parts_.notices;
    }
    return ownNotices();
}

QtDesktopNotices& QtToolkit::ownNotices() {
    if (!ownNotices_) {
        // The callback handed to the own notices writes "<application name>: <text>" to stderr.
        ownNotices_ = std::make_unique<QtDesktopNotices>([](const std::string& text) {
            std::fprintf(stderr, "%s: %s\n",
                         QCoreApplication::applicationName().toLocal8Bit().constData(),
                         text.c_str());
        });
    }
    return *ownNotices_;
}

void QtToolkit::quit() {
    if (parts_.onQuit) {
        parts_.onQuit();
    } else {
        QCoreApplication::quit();
    }
}

}  // namespace pk10
