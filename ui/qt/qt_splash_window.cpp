/*
 * Keeps at most one status window alive. showStatus makes and shows a StatusWidget and pumps
 * events once; closeStatus deletes it. The QPointer nulls itself when the widget is deleted, so
 * both calls return false when there is nothing to do. The widget paints its own background, calls
 * the close callback when it is closed, and pumps events once more on its first activation.
 */
#include "ui/qt/qt_splash_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

#include "ui/qt/qt_text.h"

namespace pk10 {

StatusWidget::StatusWidget(std::function<void()> onUserClose, EventPump& pump)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      onUserClose_(std::move(onUserClose)),
      pump_(&pump) {
    setObjectName(QStringLiteral("状态窗口"));
    // Closing this window does not count toward quitting the application; the close callback
    // decides what happens.
    setAttribute(Qt::WA_QuitOnClose, false);
    setGeometry(50, 50, 300, 184);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("图片框1"));
    picture->setGeometry(0, 51, 300, 93);
    picture->setPixmap(QPixmap(QStringLiteral(":/pk10/status.png")));
    picture->setScaledContents(true);
    message_ = new QLabel(QStringLiteral("正在获取网络数据,请稍后……"), this);
    message_->setObjectName(QStringLiteral("标签1"));
    message_->setGeometry(0, 144, 300, 40);
    message_->setAlignment(Qt::AlignCenter);
    message_->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
}

void StatusWidget::setMessage(const QString& message) {
    message_->setText(message);
}

QString StatusWidget::message() const {
    return message_->text();
}

void StatusWidget::paintEvent(QPaintEvent*) {
    // The window's own background: a band like the main window's caption above the picture and
    // the dark blue the white message stands on.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1c, 0x3d, 0x6e));
    QLinearGradient band(0, 0, 0, 51);
    band.setColorAt(0, QColor(0x2a, 0x5d, 0xa8));
    band.setColorAt(1, QColor(0x1c, 0x3d, 0x6e));
    painter.fillRect(QRect(0, 0, width(), 51), band);
    painter.setPen(QColor(0x12, 0x28, 0x4a));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void StatusWidget::closeEvent(QCloseEvent* event) {
    event->accept();
    if (onUserClose_) {
        onUserClose_();
    }
}

bool StatusWidget::event(QEvent* event) {
    // Qt handles the event first. The extra pump runs only on the first activation, as activated_
    // never resets.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        pump_->pumpOnce();
    }
    return handled;
}

QtSplashWindow::~QtSplashWindow() {
    // If the widget is already gone, data() is null and the delete does nothing.
    delete widget_.data();
}

bool QtSplashWindow::showStatus(std::string_view message) {
    // The window is already up, so its message is left unchanged.
    if (widget_) {
        return false;
    }
    // The widget gets a copy of the callback and the pump pointer; the pump must outlive it.
    widget_ = new StatusWidget(onUserClose_, *pump_);
    widget_->setMessage(qs(message));
    widget_->show();
    pump_->pumpOnce();
    return true;
}

bool QtSplashWindow::closeStatus() {
    if (!widget_) {
        return false;
    }
    // Deleting the window does not raise the user's close request.
    delete widget_.data();
    return true;
}

}  // namespace pk10
