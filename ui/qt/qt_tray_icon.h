#pragma once

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "ui/tray_icon.h"

namespace pk10 {

// The product icon in the tray: a click brings up the main window; its menu holds 显示主窗口,
// 开奖通知 (checkable) and 退出.
class QtTrayIcon final : public QObject, public TrayIcon {
    Q_OBJECT
public:
    explicit QtTrayIcon(TrayHandlers& handlers);

    void setToolTip(std::string_view text) override;
    void setDrawNoticesChecked(bool on) override;

    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }
    QAction* showAction() const { return show_; }
    QAction* noticesAction() const { return notices_; }
    QAction* quitAction() const { return quit_; }

private:
    TrayHandlers* handlers_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    QAction* show_;
    QAction* notices_;
    QAction* quit_;
};

}  // namespace pk10
