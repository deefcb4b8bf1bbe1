/*
 * Shows a LiveRecordReport in a window of its own: the summary, three rates in a rich-text row, an
 * optional red notice, a chart of the cumulative live hit rate against a flat chance line, the
 * miss runs, and a table fed by RecordTableModel. showReport fills all of these, keeps the
 * report's clock and brings the window forward. exportCsv writes the model's entries with that
 * clock, so it fails until a report has been shown. chooseExportFile asks for a path and reports a
 * write failure in the notice label.
 */
#include "ui/qt/qt_record_window.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>
#include <fstream>

#include "record/record_csv.h"
#include "ui/qt/qt_text.h"
#include "ui/qt/record_table_model.h"

namespace pk10 {

// With Qt::Window the widget is a top-level window even when it has a parent, and it is still
// deleted with that parent.
QtRecordWindow::QtRecordWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("实测记录窗口"));
    setWindowTitle(QStringLiteral("实测记录"));
    resize(960, 680);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("标签_实测统计"));
    summary_->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: #1c3d6e;"));
    figures_ = new QLabel(this);
    figures_->setObjectName(QStringLiteral("标签_三项中奖率"));
    figures_->setTextFormat(Qt::RichText);
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("标签_记录提示"));
    notice_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    notice_->setWordWrap(true);
    notice_->hide();

    // The series and axes are made without parents; addSeries and addAxis hand them to the chart,
    // and the chart goes to the chart view.
    rate_ = new QLineSeries;
    rate_->setName(QStringLiteral("实测中奖率（累计）"));
    chance_ = new QLineSeries;
    chance_->setName(QStringLiteral("随机中奖率"));
    QPen chancePen(QColor(0x1c, 0x3d, 0x6e));
    chancePen.setStyle(Qt::DashLine);
    chancePen.setWidth(2);
    chance_->setPen(chancePen);
    QPen ratePen(QColor(0xc0, 0x39, 0x2b));
    ratePen.setWidth(2);
    rate_->setPen(ratePen);
    chart_ = new QChart;
    chart_->addSeries(rate_);
    chart_->addSeries(chance_);
    axisX_ = new QValueAxis;
    axisX_->setTitleText(QStringLiteral("实测期数"));
    axisX_->setLabelFormat(QStringLiteral("%d"));
    // With dynamic ticks anchored at 0, ticks fall at multiples of the interval that showReport
    // sets for each report.
    axisX_->setTickType(QValueAxis::TicksDynamic);
    axisX_->setTickAnchor(0);
    axisY_ = new QValueAxis;
    axisY_->setRange(0, 100);
    axisY_->setTitleText(QStringLiteral("中奖率 %"));
    axisY_->setLabelFormat(QStringLiteral("%d"));
    axisY_->setTickType(QValueAxis::TicksDynamic);
    axisY_->setTickAnchor(0);
    chart_->addAxis(axisX_, Qt::AlignBottom);
    chart_->addAxis(axisY_, Qt::AlignLeft);
    for (QLineSeries* series : {rate_, chance_}) {
        series->attachAxis(axisX_);
        series->attachAxis(axisY_);
    }
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    chartView_ = new QChartView(chart_, this);
    chartView_->setObjectName(QStringLiteral("图表_实测中奖率"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setMinimumHeight(260);

    runs_ = new QLabel(this);
    runs_->setObjectName(QStringLiteral("标签_连挂"));

    model_ = new RecordTableModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("表格_实测记录"));
    table_->setModel(model_);
    table_->verticalHeader()->hide();
    // Fixed row heights: the view never measures all rows, so a year of entries stays quick.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(22);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setAlternatingRowColors(true);
    // Starting widths of the first five columns; the last one also stretches to the view's edge.
    const int widths[] = {130, 110, 110, 230, 145};
    for (int c = 0; c < 5; ++c) {
        table_->setColumnWidth(c, widths[c]);
    }

    exportButton_ = new QPushButton(QStringLiteral("导出CSV"), this);
    exportButton_->setObjectName(QStringLiteral("按钮_导出CSV"));
    connect(exportButton_, &QPushButton::clicked, this, &QtRecordWindow::chooseExportFile);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(runs_, 1);
    bottom->addWidget(exportButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_);
    layout->addWidget(figures_);
    layout->addWidget(notice_);
    layout->addWidget(chartView_, 3);
    layout->addLayout(bottom);
    layout->addWidget(table_, 4);
}

void QtRecordWindow::showReport(const LiveRecordReport& report) {
    // The clock is kept by pointer, not owned, and must stay valid for later exports.
    clock_ = report.clock;
    summary_->setText(qs(report.summaryLine));
    QString chanceCaption = QStringLiteral("随机中奖率");
    // A negative chancePercent means no chance rate. The caption then shows no formula, and no
    // chance line is drawn.
    if (report.chancePercent >= 0) {
        chanceCaption += QStringLiteral("（1 − 0.5<sup>%1</sup>）").arg(report.span);
    }
    figures_->setText(
        QStringLiteral("<table cellspacing='0' cellpadding='6'><tr>"
                       "<td>实测中奖率 <b style='color:#c0392b;font-size:16px'>%1</b></td>"
                       "<td>　计划框中奖率 <b style='font-size:16px'>%2</b></td>"
                       "<td>　%3 <b style='color:#555;font-size:16px'>%4</b></td>"
                       "</tr></table>")
            .arg(qs(report.liveRate), qs(report.planRate), chanceCaption, qs(report.chanceRate)));
    notice_->setText(qs(report.notice));
    notice_->setVisible(!report.notice.empty());

    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(report.points.size()));
    for (const RatePoint& point : report.points) {
        points.append(QPointF(point.count, point.percent));
    }
    rate_->replace(points);
    // Clamped to at least 1, so the x axis never has a zero-width range.
    const int total = std::max(1, report.summary.total);
    axisX_->setRange(0, total);
    // Ticks at round counts: 1, 2 or 5 times a power of ten, about five of them.
    double step = std::pow(10.0, std::floor(std::log10(std::max(1.0, total / 5.0))));
    for (const double factor : {2.0, 5.0, 10.0}) {
        if (total / step <= 6.0) {
            break;
        }
        step = std::pow(10.0, std::floor(std::log10(std::max(1.0, total / 5.0)))) * factor;
    }
    axisX_->setTickInterval(step);
    // The first few entries swing between 0 and 100; the axis follows the rest, so the gap
    // between the live rate and the chance line stays readable.
    double low = report.chancePercent >= 0 ? report.chancePercent : 100.0;
    // The first twentieth of the points is skipped; with 100 points, the first 5.
    for (std::size_t i = report.points.size() / 20; i < report.points.size(); ++i) {
        low = std::min(low, report.points[i].percent);
    }
    // The low point drops by 5 and floors to a ten. For 62.3: 57.3 gives 50, a 50-point span,
    // ticks every 10. For 78: 73 gives 70, a span of 30, ticks every 5.
    const double bottom = std::max(0.0, std::floor((low - 5.0) / 10.0) * 10.0);
    axisY_->setRange(bottom, 100);
    axisY_->setTickInterval(100 - bottom <= 30 ? 5 : 10);
    chance_->clear();
    if (report.chancePercent >= 0) {
        // A flat chance line from 0 to the x axis's end.
        chance_->append(0, report.chancePercent);
        chance_->append(total, report.chancePercent);
    }
    runs_->setText(QStringLiteral("最长连挂：%1期　　当前连挂：%2期")
                       .arg(report.summary.longestMissRun)
                       .arg(report.summary.currentMissRun));
    model_->setEntries(report.entries, report.clock);
    table_->scrollToTop();
    show();
    raise();
    activateWindow();
}

bool QtRecordWindow::exportCsv(const QString& path) const {
    // No report has been shown, so there is no clock to write times with.
    if (clock_ == nullptr) {
        return false;
    }
    // The UTF-16 path keeps non-ASCII file names intact. Binary mode writes line endings exactly
    // as writeRecordCsv gives them.
    std::ofstream out(std::filesystem::path(path.toStdU16String()), std::ios::binary);
    if (!out) {
        return false;
    }
    writeRecordCsv(model_->entries(), *clock_, out);
    // The flush result carries the stream state, so any failed write also returns false.
    return static_cast<bool>(out.flush());
}

void QtRecordWindow::chooseExportFile() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("导出CSV"),
                                     QStringLiteral("实测记录.csv"), QStringLiteral("CSV (*.csv)"));
    // An empty path means the dialog was cancelled, and nothing is written. A failure message
    // stays until the next showReport sets the notice again.
    if (!path.isEmpty() && !exportCsv(path)) {
        notice_->setText(QStringLiteral("无法写入 ") + path);
        notice_->show();
    }
}

}  // namespace pk10
