/*
 * Builds the download window and turns both cancel clicks and window closes into a flag that
 * downloading hands back to the transfer.
 */
#include "updater/update_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace pk10 {
namespace {

// The bar counts in thousandths, so 3.2 of 13 MB (0.246) shows as 246.
constexpr int kBarSteps = 1000;

}  // namespace

UpdateWindow::UpdateWindow(const QString& title, QWidget* parent) : QWidget(parent) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel(QStringLiteral("正在下载新版本 …"), this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0);  // busy until the size is known
    bar_->setTextVisible(false);
    amount_ = new QLabel(this);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(amount_, 1);
    bottom->addWidget(cancel_);
    layout->addWidget(status_);
    layout->addWidget(bar_);
    layout->addLayout(bottom);
    setMinimumWidth(380);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        cancel_->setEnabled(false);
        status_->setText(QStringLiteral("正在取消 …"));
    });
}

bool UpdateWindow::downloading(const std::string&, const TransferProgress& progress) {
    if (progress.expected > 0) {
        bar_->setRange(0, kBarSteps);
        const double part =
            static_cast<double>(progress.received) / static_cast<double>(progress.expected);
        // min caps the bar at full when more bytes arrive than were announced.
        bar_->setValue(static_cast<int>(std::min(part, 1.0) * kBarSteps));
    } else {
        // Without an announced size the bar goes back to the busy state.
        bar_->setRange(0, 0);
    }
    amount_->setText(QString::fromStdString(progressText(progress)));
    return !cancelled_;
}

void UpdateWindow::pumpOnce() {
    // Runs pending events, including cancel clicks, while the download occupies the GUI thread.
    QCoreApplication::processEvents();
}

QString UpdateWindow::statusText() const {
    return status_->text() + "\n" + amount_->text();
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // Closing is cancelling; the window goes when the updater ends.
    cancel_->click();
    // Ignoring the event keeps the window open; the click has set cancelled_ instead.
    event->ignore();
}

}  // namespace pk10
