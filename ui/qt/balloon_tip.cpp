/*
 * Shows a tooltip-style label centred above an anchor point and hides it again with a single-shot
 * timer.
 */
#include "ui/qt/balloon_tip.h"

#include <QTimer>

namespace pk10 {

namespace {

// Room between the balloon and the point below it.
constexpr int kGap = 4;

}  // namespace

BalloonTip::BalloonTip(QWidget* owner)
    : QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint), hideTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("气球提示框1"));
    // The balloon shows without taking keyboard focus from the owner window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet(
        QStringLiteral("QLabel { background: #ffffe1; color: #222222; border: 1px solid #767676;"
                       " padding: 4px 8px; }"));
    hideTimer_->setSingleShot(true);
    connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

void BalloonTip::showAt(const QPoint& anchor, const QString& text, int milliseconds) {
    setText(text);
    adjustSize();
    // Centred on the anchor with its bottom kGap pixels above it: a 100x20 label at anchor (300,
    // 200) lands at (250, 176).
    move(anchor.x() - width() / 2, anchor.y() - height() - kGap);
    show();
    raise();
    // Restarting the timer on each call makes a repeated showAt extend the display rather than
    // hide early.
    hideTimer_->start(milliseconds);
}

}  // namespace pk10
