/*
 * Paints a scrollable trend chart for one position without child widgets. setDraws() turns each
 * draw into a period text and the number at the position, resets the scroll range and jumps to the
 * newest row. paintEvent() works out from the dirty rectangle and the scroll offset which rows to
 * draw, paints them under a fixed header, joins the marked numbers with a line and then draws the
 * marks and pair items. resizeEvent() recomputes the range and keeps the view on the newest row if
 * it was there before.
 */
#include "ui/qt/trend_grid.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "draws/trend_statistics.h"
#include "ui/qt/car_number_colours.h"
#include "ui/qt/qt_text.h"

namespace pk10 {
namespace {

constexpr int kPeriodWidth = 96;
constexpr int kCellWidth = 28;
// The period, 01..10, then the pair items (单 双 大 小).
constexpr int kFirstPairColumn = 11;
// With the four pair items this is 15 columns: the period, 10 numbers and 4 pair items.
constexpr int kColumns = kFirstPairColumn + static_cast<int>(kTrendPairItems.size());

const QColor kNumberMark(0xc0, 0x39, 0x2b);
const QColor kPairMark(0x1c, 0x3d, 0x6e);
const QColor kGridLine(0xdd, 0xdd, 0xdd);

// The car at `position` (1..10) of a draw; 0 when there is none.
int carAtPosition(const Draw& draw, int position) {
    // Positions 1..10 map to indexes 0..9; position 0 wraps to a huge index and also gives 0.
    const auto index = static_cast<std::size_t>(position - 1);
    if (index >= draw.cars.size()) {
        return 0;
    }
    const std::string& car = draw.cars[index];
    int value = 0;
    // Only decimal digits are accepted, and parsing stops once the value passes 10, so long
    // strings cannot overflow: "07" gives 7, "11" or "7a" give 0.
    for (const char c : car) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
        if (value > 10) {
            return 0;
        }
    }
    return value >= 1 ? value : 0;
}

}  // namespace

TrendGrid::TrendGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("走势图_号码"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(kRowHeight);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The minimum width fits every column plus the always-shown scroll bar and 4 px.
    setMinimumWidth(columnLeft(kColumns) + verticalScrollBar()->sizeHint().width() + 4);
}

int TrendGrid::columnLeft(int column) const {
    // Column 1 starts at 96, column 10 at 96 + 9 × 28 = 348, and kColumns (15) gives the full
    // width 488.
    return column == 0 ? 0 : kPeriodWidth + (column - 1) * kCellWidth;
}

void TrendGrid::setDraws(const std::vector<Draw>& draws, int position) {
    rows_.clear();
    rows_.reserve(draws.size());
    for (const Draw& draw : draws) {
        rows_.push_back(
            {QString::fromStdString(periodText(draw.period)), carAtPosition(draw, position)});
    }
    updateScrollRange();
    // The maximum scroll value puts the last, newest row at the bottom of the view.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

bool TrendGrid::newestInView() const {
    return rows_.empty() || verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

void TrendGrid::resizeEvent(QResizeEvent* event) {
    // Sampled before the base resize and the new range, since both can change what counts as the
    // bottom.
    const bool atBottom = newestInView();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    if (atBottom) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void TrendGrid::updateScrollRange() {
    // With 100 rows and a 244 px viewport, 220 px are visible and the range ends at 2200 − 220 =
    // 1980.
    const int visible = std::max(0, viewport()->height() - kHeaderHeight);
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setRange(0, std::max(0, rowCount() * kRowHeight - visible));
}

void TrendGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int width = columnLeft(kColumns);
    const int offset = verticalScrollBar()->value();
    const QRect dirty = event->rect();

    // Rows in view only: the first and last touched by the dirty area.
    const int top = std::max(0, (dirty.top() - kHeaderHeight + offset) / kRowHeight);
    const int bottom =
        std::min(rowCount() - 1, (dirty.bottom() - kHeaderHeight + offset) / kRowHeight);
    const auto rowTop = [&](int row) { return kHeaderHeight + row * kRowHeight - offset; };
    const auto cellCentre = [&](int row, int column) {
        return QPoint(columnLeft(column) + kCellWidth / 2, rowTop(row) + kRowHeight / 2);
    };

    painter.save();
    // The clip keeps scrolled rows from painting over the header drawn afterwards.
    painter.setClipRect(QRect(0, kHeaderHeight, viewport()->width(), viewport()->height()));
    for (int row = top; row <= bottom; ++row) {
        const int y = rowTop(row);
        if (row % 2 == 1) {
            painter.fillRect(QRect(0, y, width, kRowHeight), QColor(0xf5, 0xf7, 0xfa));
        }
        painter.setPen(kGridLine);
        painter.drawLine(0, y + kRowHeight - 1, width, y + kRowHeight - 1);
        painter.setPen(palette().color(QPalette::Text));
        const Row& r = rows_[static_cast<std::size_t>(row)];
        painter.drawText(QRect(4, y, kPeriodWidth - 8, kRowHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, r.period);
        for (int n = 1; n <= 10; ++n) {
            // The drawn number's cell is left blank here and gets its coloured mark in the later
            // pass.
            if (n != r.number) {
                painter.setPen(QColor(0xbb, 0xbb, 0xbb));
                painter.drawText(QRect(columnLeft(n), y, kCellWidth, kRowHeight), Qt::AlignCenter,
                                 QString::number(n));
            }
        }
    }
    // The line joining the marks, drawn under them; one segment beyond the rows in view on each
    // side so it leaves the view where it should.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kNumberMark, 1.5));
    // With rows 88..99 in view the segments run from row 87 to row 99; a pair involving an unread
    // draw (0) leaves a gap.
    const int lineFrom = std::max(0, top - 1);
    const int lineTo = std::min(rowCount() - 1, bottom + 1);
    for (int row = lineFrom; row < lineTo; ++row) {
        const int a = rows_[static_cast<std::size_t>(row)].number;
        const int b = rows_[static_cast<std::size_t>(row) + 1].number;
        if (a != 0 && b != 0) {
            painter.drawLine(cellCentre(row, a), cellCentre(row + 1, b));
        }
    }
    QFont bold = painter.font();
    bold.setBold(true);
    painter.setFont(bold);
    for (int row = top; row <= bottom; ++row) {
        const int number = rows_[static_cast<std::size_t>(row)].number;
        if (number == 0) {
            continue;
        }
        // The drawn number on its car's colour.
        const QRect cell(columnLeft(number) + 3, rowTop(row) + 2, kCellWidth - 6, kRowHeight - 4);
        // Without colours for the number, the ellipse falls back to kNumberMark with white text.
        const std::optional<CarNumberColours> colours = carNumberColours(number);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours ? colours->background : kNumberMark);
        painter.drawEllipse(cell);
        painter.setPen(colours ? colours->text : QColor(Qt::white));
        painter.drawText(cell, Qt::AlignCenter, QString::number(number));
        // 单/双 and 大/小: the one that came is marked.
        for (const int item : trendPairsOf(number)) {
            const QRect pair(columnLeft(kFirstPairColumn + item) + 2, rowTop(row) + 2,
                             kCellWidth - 4, kRowHeight - 4);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kPairMark);
            painter.drawRoundedRect(pair, 3, 3);
            painter.setPen(Qt::white);
            painter.drawText(pair, Qt::AlignCenter,
                             qs(kTrendPairItems[static_cast<std::size_t>(item)]));
        }
    }
    // Restoring drops the clip, antialiasing and bold font, so the header is painted unclipped in
    // the normal font.
    painter.restore();

    // The header stays put above the rows.
    painter.fillRect(QRect(0, 0, viewport()->width(), kHeaderHeight), QColor(0xe8, 0xee, 0xf6));
    painter.setPen(QColor(0x1c, 0x3d, 0x6e));
    painter.drawText(QRect(4, 0, kPeriodWidth - 8, kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("期号"));
    for (int column = 1; column < kColumns; ++column) {
        const QString caption =
            column < kFirstPairColumn
                ? QString::number(column).rightJustified(2, QLatin1Char('0'))
                : qs(kTrendPairItems[static_cast<std::size_t>(column - kFirstPairColumn)]);
        painter.drawText(QRect(columnLeft(column), 0, kCellWidth, kHeaderHeight), Qt::AlignCenter,
                         caption);
    }
    painter.setPen(kGridLine);
    painter.drawLine(0, kHeaderHeight - 1, width, kHeaderHeight - 1);
    // Separators after the period column, before the pair items and between their two pairs.
    for (const int column : {1, 11, 13}) {
        painter.drawLine(columnLeft(column), 0, columnLeft(column), viewport()->height());
    }
}

}  // namespace pk10
