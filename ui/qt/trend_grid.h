#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <vector>

#include "draws/draw.h"

namespace pk10 {

// The trend grid of one position: a row per draw (oldest at the top), the period, the ten
// numbers with the drawn one marked and the marks joined by a line, then 单/双 and 大/小. Only
// the rows in view are painted, so 500 draws cost no more than the rows on screen.
class TrendGrid final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 22;
    static constexpr int kHeaderHeight = 24;

    explicit TrendGrid(QWidget* parent = nullptr);

    // `draws` oldest first; `position` 1..10. Scrolls the newest row into view.
    void setDraws(const std::vector<Draw>& draws, int position);

    int rowCount() const { return static_cast<int>(rows_.size()); }
    QString periodAt(int row) const { return rows_[static_cast<std::size_t>(row)].period; }
    // The number drawn at the position in `row`; 0 when the draw could not be read.
    int numberAt(int row) const { return rows_[static_cast<std::size_t>(row)].number; }
    // True when the newest row is in view.
    bool newestInView() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row {
        QString period;
        int number = 0;
    };

    void updateScrollRange();
    int columnLeft(int column) const;  // 0 period, 1..10 numbers, 11..14 单 双 大 小

    std::vector<Row> rows_;
};

}  // namespace pk10
