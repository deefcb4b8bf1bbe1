#pragma once

#include <QWidget>

#include "base/event_pump.h"
#include "updater/update_progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pk10 {

// The updater's small window: "正在下载新版本 …", a progress bar with the bytes and the rate, and
// 取消. Cancelling (the button or closing the window) ends the download; the updater then starts
// the old program again, untouched. It is its own event pump: the download runs on the GUI
// thread and lets the window's events run while it waits.
class UpdateWindow final : public QWidget, public UpdateProgress, public EventPump {
    Q_OBJECT
public:
    explicit UpdateWindow(const QString& title, QWidget* parent = nullptr);

    bool downloading(const std::string& url, const TransferProgress& progress) override;
    void pumpOnce() override;

    bool cancelled() const { return cancelled_; }
    QString statusText() const;
    QPushButton* cancelButton() const { return cancel_; }
    QProgressBar* progressBar() const { return bar_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* amount_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool cancelled_ = false;
};

}  // namespace pk10
