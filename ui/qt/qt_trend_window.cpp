/*
 * Shows one position over the newest N draws taken from a TrendFeed. The constructor builds the
 * position and count boxes, the grid, the statistics table and the labels, and subscribes to the
 * feed, and the destructor clears that subscription so the feed never calls a destroyed window.
 * open() and a count change go through refresh(), which loads and then redraws; a position change,
 * or a feed update while the window is visible, only redraws. showDraws() gives the same draws to
 * the grid and to trendStatistics and marks the rows of largest positive and most negative
 * deviation.
 */
#include "ui/qt/qt_trend_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "draws/trend_columns.h"
#include "ui/qt/qt_text.h"
#include "ui/qt/trend_grid.h"

namespace pk10 {
namespace {

const QColor kHot(0xf8, 0xc9, 0xc4);
const QColor kCold(0xc6, 0xdb, 0xf5);
// The choices for N; each is stored as the item's data, which drawCount() reads back.
constexpr int kCounts[] = {50, 100, 200, 500};

// 大 and 小 get their number range appended; every other item is shown as it stands.
QString itemCaption(const std::string& item) {
    if (item == "大") {
        return QStringLiteral("大（6–10）");
    }
    if (item == "小") {
        return QStringLiteral("小（1–5）");
    }
    return qs(item);
}

// The item centred, the figures to the right.
QTableWidgetItem* cellOf(const TrendRow& row, const TrendColumn& column) {
    if (column.figure == TrendFigure::Item) {
        auto* item = new QTableWidgetItem(itemCaption(row.item));
        item->setTextAlignment(Qt::AlignCenter);
        return item;
    }
    // A value of 12.345 with one decimal gives "12.3", and "12.3%" for a percent column.
    QString text = QString::number(trendFigureValue(row, column.figure), 'f', column.decimals);
    if (column.percent) {
        text += QLatin1Char('%');
    }
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

}  // namespace

QtTrendWindow::QtTrendWindow(TrendFeed& feed, QWidget* parent)
    : QWidget(parent, Qt::Window), feed_(&feed) {
    setObjectName(QStringLiteral("走势窗口"));
    setWindowTitle(QStringLiteral("走势"));
    resize(760, 860);

    position_ = new QComboBox(this);
    position_->setObjectName(QStringLiteral("下拉框_名次"));
    position_->addItems({QStringLiteral("冠军"), QStringLiteral("亚军"), QStringLiteral("季军"),
                         QStringLiteral("第四名"), QStringLiteral("第五名"),
                         QStringLiteral("第六名"), QStringLiteral("第七名"),
                         QStringLiteral("第八名"), QStringLiteral("第九名"),
                         QStringLiteral("第十名")});
    count_ = new QComboBox(this);
    count_->setObjectName(QStringLiteral("下拉框_期数"));
    for (const int n : kCounts) {
        count_->addItem(QStringLiteral("最近%1期").arg(n), n);
    }
    // Index 1 makes the newest 100 draws the starting choice.
    count_->setCurrentIndex(1);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("标签_走势范围"));
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("标签_走势提示"));
    notice_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    notice_->setWordWrap(true);
    notice_->hide();

    grid_ = new TrendGrid(this);

    // One column per kTrendColumns entry; showDraws() sets the row count each time.
    table_ = new QTableWidget(0, static_cast<int>(kTrendColumns.size()), this);
    table_->setObjectName(QStringLiteral("表格_走势统计"));
    QStringList captions;
    for (const TrendColumn& column : kTrendColumns) {
        captions << qs(column.windowCaption);
    }
    table_->setHorizontalHeaderLabels(captions);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Its caption is wider than its figures.
    table_->horizontalHeader()->setSectionResizeMode(
        static_cast<int>(trendColumnIndex(TrendFigure::ChanceOfLongest)),
        QHeaderView::ResizeToContents);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    // The height fits 14 rows of 20 px plus the header and 4 px; with more rows the table scrolls.
    table_->setFixedHeight(20 * 14 + table_->horizontalHeader()->sizeHint().height() + 4);

    independence_ = new QLabel(qs(kTrendIndependence), this);
    independence_->setObjectName(QStringLiteral("标签_独立提示"));
    independence_->setStyleSheet(QStringLiteral("color: #555;"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("名次"), this));
    top->addWidget(position_);
    top->addWidget(new QLabel(QStringLiteral("期数"), this));
    top->addWidget(count_);
    top->addWidget(caption_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(notice_);
    layout->addWidget(grid_, 1);
    layout->addWidget(table_);
    layout->addWidget(independence_);

    // A position change needs no loading, while a larger N may need more draws, so only the count
    // goes through refresh().
    connect(position_, &QComboBox::currentIndexChanged, this, [this] { showDraws(); });
    connect(count_, &QComboBox::currentIndexChanged, this, [this] { refresh(false); });
    // The listener captures this, which is why the destructor replaces it with an empty one.
    feed_->setListener([this] {
        if (isVisible()) {
            showDraws();
        }
    });
}

QtTrendWindow::~QtTrendWindow() {
    feed_->setListener({});
}

int QtTrendWindow::drawCount() const {
    return count_->currentData().toInt();
}

void QtTrendWindow::open() {
    show();
    raise();
    activateWindow();
    // true asks the feed to fetch afresh rather than reuse what it holds.
    refresh(true);
}

void QtTrendWindow::refresh(bool fresh) {
    // A choice made while the service answers is taken once it has answered.
    if (feed_->loading()) {
        refreshAgain_ = true;
        return;
    }
    feed_->load(drawCount(), fresh);
    // Each pass clears the flag before loading, so a change during that load sets it again and
    // gets one more pass; later passes are never fresh and use only the latest count, not each
    // count chosen in between.
    while (refreshAgain_) {
        refreshAgain_ = false;
        feed_->load(drawCount(), false);
    }
    showDraws();
}

void QtTrendWindow::showDraws() {
    const std::vector<Draw> draws = feed_->newest(drawCount());
    // Combo indexes 0..9 map to positions 1..10, so 冠军 is position 1.
    const int position = position_->currentIndex() + 1;
    grid_->setDraws(draws, position);
    // The caption reads e.g. "冠军 100期：<first period> 至 <last period>", taken from the front and
    // back draws.
    caption_->setText(draws.empty() ? QStringLiteral("暂无开奖")
                                    : QStringLiteral("%1 %2期：%3 至 %4")
                                          .arg(position_->currentText())
                                          .arg(draws.size())
                                          .arg(qs(periodText(draws.front().period)),
                                               qs(periodText(draws.back().period))));
    notice_->setText(qs(feed_->notice()));
    // The notice label is shown only when the feed has a non-empty notice.
    notice_->setVisible(!feed_->notice().empty());

    const TrendResult result = trendStatistics(draws, position);
    table_->setRowCount(static_cast<int>(result.rows.size()));
    // -1 means no row is marked. Only positive deviations can be hot and only negative ones cold,
    // and ties keep the earlier row: deviations {+2, -1, +2, -3} give hot 0 and cold 3, and all
    // zeros mark nothing.
    int hot = -1;
    int cold = -1;
    for (int r = 0; r < static_cast<int>(result.rows.size()); ++r) {
        const double deviation = result.rows[static_cast<std::size_t>(r)].deviation;
        if (deviation > 0 &&
            (hot < 0 || deviation > result.rows[static_cast<std::size_t>(hot)].deviation)) {
            hot = r;
        }
        if (deviation < 0 &&
            (cold < 0 || deviation < result.rows[static_cast<std::size_t>(cold)].deviation)) {
            cold = r;
        }
    }
    for (int r = 0; r < static_cast<int>(result.rows.size()); ++r) {
        const TrendRow& row = result.rows[static_cast<std::size_t>(r)];
        for (std::size_t c = 0; c < kTrendColumns.size(); ++c) {
            // setItem takes ownership and deletes any item already in the cell, so each redraw
            // builds fresh items.
            table_->setItem(r, static_cast<int>(c), cellOf(row, kTrendColumns[c]));
        }
        // The empty brush clears marks left by an earlier redraw.
        const QBrush background = r == hot ? QBrush(kHot) : r == cold ? QBrush(kCold) : QBrush();
        for (int c = 0; c < table_->columnCount(); ++c) {
            table_->item(r, c)->setBackground(background);
        }
    }
}

}  // namespace pk10
