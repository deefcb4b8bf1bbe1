#pragma once

#include <QPoint>
#include <QWidget>
#include <array>
#include <functional>

#include "ui/main_window.h"
#include "ui/qt/advert_box.h"
#include "ui/qt/plan_edit_box.h"
#include "ui/toolkit.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace pk10 {

class BalloonTip;
class PictureButton;

// The main window: 1049 × 700 at (50, 50), frameless with a caption of its own, its controls
// named and placed as the window design has them.
class QtMainWindow final : public QWidget, public MainWindow {
    Q_OBJECT
public:
    using AdvertFactory = std::function<AdvertBox*(QWidget* parent)>;

    // `webAdvert`: the advert box the factory makes draws through the GPU (the web engine), so
    // the window is made able to show it before it is first shown.
    QtMainWindow(MainWindowHandlers& handlers, AdvertFactory makeAdvert, bool webAdvert = false);

    // MainView
    void setCountdownText(std::string_view text) override;
    void addHistoryRow(std::string_view period, std::string_view numbers) override;
    void showLatestDraw(std::string_view periodCaption, std::string_view numbers) override;
    void showServiceUnreachable(bool unreachable) override;
    void setDrawTimerRunning(bool running) override;
    std::int32_t readFormulaPeriods() const override;
    // MainWindow
    void setTitle(std::string_view title) override;
    void selectFormulaItem(int index) override;
    int selectedFormulaItem() const override;
    void setPeriodPanelWhite() override;
    void clearHistoryRows() override;
    PlanBox& planBox() override { return *planEdit_; }
    void setAdvertAddress(std::string_view address) override;
    void showAndActivate() override;
    void destroyWindow() override;

    // 超级按钮_复制: the plan text to the clipboard and the "copied" balloon over the button.
    void copyPlan();
    // Where the balloon was last shown (screen point), for the window's tests.
    QPoint lastBalloonPoint() const { return lastBalloonPoint_; }
    QString lastBalloonText() const { return lastBalloonText_; }

    PlanEditBox* planEdit() const { return planEdit_; }
    QPushButton* recordButton() const { return recordButton_; }
    QPushButton* trendButton() const { return trendButton_; }
    // Null until the window has been painted once (the box is made right after that).
    AdvertBox* advertBox() const { return advert_; }
    QTimer* drawTimer() const { return timer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QLabel* addLabel(const char* name, const QRect& place, const QString& text,
                     QWidget* parent = nullptr);
    void createAdvert();
    void prepareForGpuChild();

    MainWindowHandlers* handlers_;
    AdvertFactory makeAdvert_;
    QPixmap background_;
    QLabel* titleLabel_;
    PictureButton* minimiseButton_;
    PictureButton* closeButton_;
    QLabel* periodLabel_;
    std::array<QLabel*, 10> numberLabels_{};
    QLabel* countdownLabel_;
    PlanEditBox* planEdit_;
    QFrame* periodPanel_;
    QComboBox* periodCombo_;
    QPushButton* switchButton_;
    QPushButton* clearButton_;
    QPushButton* copyButton_;
    QPushButton* recordButton_;
    QPushButton* trendButton_;
    QTreeWidget* historyList_;
    AdvertBox* advert_ = nullptr;
    bool advertScheduled_ = false;
    QUrl advertAddress_;
    BalloonTip* balloon_;
    QTimer* timer_;
    QPoint dragOffset_;
    bool dragging_ = false;
    QPoint lastBalloonPoint_;
    QString lastBalloonText_;
};

}  // namespace pk10
