#pragma once

#include <QLabel>
#include <QPoint>

class QTimer;

namespace pk10 {

// 气球提示框1: a short notice that stands above the point it is shown at, with its middle over
// that point, so it never covers the control it speaks of. It goes by itself after a while.
class BalloonTip final : public QLabel {
    Q_OBJECT
public:
    explicit BalloonTip(QWidget* owner);

    void showAt(const QPoint& anchor, const QString& text, int milliseconds);

private:
    QTimer* hideTimer_;
};

}  // namespace pk10
