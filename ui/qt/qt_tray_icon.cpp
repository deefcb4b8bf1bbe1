/*
 * Wires the tray icon's menu and clicks to a TrayHandlers object held by pointer, which therefore
 * has to outlive the icon. The constructor builds the three actions, connects each to its handler,
 * attaches the menu and then shows the icon.
 */
#include "ui/qt/qt_tray_icon.h"

#include <QIcon>

#include "ui/qt/qt_text.h"

namespace pk10 {

QtTrayIcon::QtTrayIcon(TrayHandlers& handlers) : handlers_(&handlers) {
    icon_.setIcon(QIcon(QStringLiteral(":/pk10/icon.png")));
    show_ = menu_.addAction(QStringLiteral("显示主窗口"));
    notices_ = menu_.addAction(QStringLiteral("开奖通知"));
    notices_->setCheckable(true);
    menu_.addSeparator();
    quit_ = menu_.addAction(QStringLiteral("退出"));
    connect(show_, &QAction::triggered, this, [this] { handlers_->onShowMainWindow(); });
    // Only the user's own toggles reach the handler, not setDrawNoticesChecked().
    connect(notices_, &QAction::triggered, this,
            [this](bool on) { handlers_->onDrawNoticesToggled(on); });
    connect(quit_, &QAction::triggered, this, [this] { handlers_->onQuit(); });
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Context clicks open the menu instead, and middle clicks do nothing.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    handlers_->onShowMainWindow();
                }
            });
    icon_.setContextMenu(&menu_);
    icon_.show();
}

void QtTrayIcon::setToolTip(std::string_view text) {
    icon_.setToolTip(qs(text));
}

void QtTrayIcon::setDrawNoticesChecked(bool on) {
    notices_->setChecked(on);
}

}  // namespace pk10
