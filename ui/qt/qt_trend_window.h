#pragma once

#include <QWidget>
#include <vector>

#include "draws/trend_statistics.h"
#include "ui/trend_feed.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace pk10 {

class TrendGrid;

// 走势: one position over the newest N draws: the trend grid, the trend statistics with the
// hottest and the coldest item marked, and the reminder that draws are independent. Follows
// each new draw while open.
class QtTrendWindow final : public QWidget {
    Q_OBJECT
public:
    explicit QtTrendWindow(TrendFeed& feed, QWidget* parent = nullptr);
    ~QtTrendWindow() override;

    // Fetches the draws afresh and shows the window.
    void open();

    QComboBox* positionBox() const { return position_; }
    QComboBox* countBox() const { return count_; }
    TrendGrid* grid() const { return grid_; }
    QTableWidget* statisticsTable() const { return table_; }
    QLabel* noticeLabel() const { return notice_; }

private:
    // Shows what the feed holds, after asking it for more when the chosen N needs it.
    void refresh(bool fresh);
    void showDraws();
    int drawCount() const;

    TrendFeed* feed_;
    QComboBox* position_;
    QComboBox* count_;
    QLabel* caption_;
    TrendGrid* grid_;
    QTableWidget* table_;
    QLabel* independence_;
    QLabel* notice_;
    bool refreshAgain_ = false;
};

}  // namespace pk10
