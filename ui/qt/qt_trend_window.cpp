#include "ui/qt/qt_trend_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/qt/qt_text.h"
#include "ui/qt/trend_grid.h"

namespace pk10 {
namespace {

const QColor kHot(0xf8, 0xc9, 0xc4);
const QColor kCold(0xc6, 0xdb, 0xf5);
constexpr int kCounts[] = {50, 100, 200, 500};

QString itemCaption(const std::string& item) {
    if (item == "大") {
        return QStringLiteral("大（6–10）");
    }
    if (item == "小") {
        return QStringLiteral("小（1–5）");
    }
    return qs(item);
}

QTableWidgetItem* cell(const QString& text) {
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
    count_->setCurrentIndex(1);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("标签_走势范围"));
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("标签_走势提示"));
    notice_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    notice_->setWordWrap(true);
    notice_->hide();

    grid_ = new TrendGrid(this);

    table_ = new QTableWidget(0, 9, this);
    table_->setObjectName(QStringLiteral("表格_走势统计"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("号码"), QStringLiteral("出现"), QStringLiteral("期望"),
         QStringLiteral("偏差"), QStringLiteral("当前遗漏"), QStringLiteral("最大遗漏"),
         QStringLiteral("平均遗漏"), QStringLiteral("最长连出"), QStringLiteral("最长连出的机会")});
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(8, QHeaderView::ResizeToContents);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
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

    connect(position_, &QComboBox::currentIndexChanged, this, [this] { showDraws(); });
    connect(count_, &QComboBox::currentIndexChanged, this, [this] { refresh(false); });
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
    refresh(true);
}

void QtTrendWindow::refresh(bool fresh) {
    // A choice made while the service answers is taken once it has answered.
    if (feed_->loading()) {
        refreshAgain_ = true;
        return;
    }
    feed_->load(drawCount(), fresh);
    while (refreshAgain_) {
        refreshAgain_ = false;
        feed_->load(drawCount(), false);
    }
    showDraws();
}

void QtTrendWindow::showDraws() {
    const std::vector<DrawRecord> draws = feed_->newest(drawCount());
    const int position = position_->currentIndex() + 1;
    grid_->setDraws(draws, position);
    caption_->setText(draws.empty() ? QStringLiteral("暂无开奖")
                                    : QStringLiteral("%1 %2期：%3 至 %4")
                                          .arg(position_->currentText())
                                          .arg(draws.size())
                                          .arg(qs(draws.front().period), qs(draws.back().period)));
    notice_->setText(qs(feed_->notice()));
    notice_->setVisible(!feed_->notice().empty());

    const TrendResult result = trendStatistics(draws, position);
    table_->setRowCount(static_cast<int>(result.rows.size()));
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
        auto* item = new QTableWidgetItem(itemCaption(row.item));
        item->setTextAlignment(Qt::AlignCenter);
        table_->setItem(r, 0, item);
        table_->setItem(r, 1, cell(QString::number(row.count)));
        table_->setItem(r, 2, cell(QString::number(row.expected, 'f', 2)));
        table_->setItem(r, 3, cell(QString::number(row.deviation, 'f', 2)));
        table_->setItem(r, 4, cell(QString::number(row.currentMiss)));
        table_->setItem(r, 5, cell(QString::number(row.maxMiss)));
        table_->setItem(r, 6, cell(QString::number(row.avgMiss, 'f', 2)));
        table_->setItem(r, 7, cell(QString::number(row.longestRun)));
        table_->setItem(r, 8,
                        cell(QString::number(row.chanceOfLongest, 'f', 2) + QLatin1Char('%')));
        const QBrush background = r == hot ? QBrush(kHot) : r == cold ? QBrush(kCold) : QBrush();
        for (int c = 0; c < table_->columnCount(); ++c) {
            table_->item(r, c)->setBackground(background);
        }
    }
}

}  // namespace pk10
