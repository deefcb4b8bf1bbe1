#pragma once

#include <QWidget>

#include "ui/live_record_report.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QTableView;
class QValueAxis;

namespace pk10 {

class RecordTableModel;

// 实测记录: how the forecasts did that were on screen before their draw. The summary beside the
// plan box's rate and the chance rate, a chart of the running live hit rate with the chance
// line, the runs of 挂, the entries newest first and "导出CSV".
class QtRecordWindow final : public QWidget {
    Q_OBJECT
public:
    explicit QtRecordWindow(QWidget* parent = nullptr);

    void showReport(const LiveRecordReport& report);
    // Writes the entries as CSV (oldest first); false when the file cannot be written.
    bool exportCsv(const QString& path) const;

    QLabel* summaryLabel() const { return summary_; }
    QLabel* figuresLabel() const { return figures_; }
    QLabel* runsLabel() const { return runs_; }
    QLabel* noticeLabel() const { return notice_; }
    QTableView* table() const { return table_; }
    RecordTableModel* model() const { return model_; }
    QLineSeries* rateSeries() const { return rate_; }
    QLineSeries* chanceSeries() const { return chance_; }

private:
    void chooseExportFile();

    QLabel* summary_;
    QLabel* figures_;
    QLabel* runs_;
    QLabel* notice_;
    QChart* chart_;
    QChartView* chartView_;
    QLineSeries* rate_;
    QLineSeries* chance_;
    QValueAxis* axisX_;
    QValueAxis* axisY_;
    QTableView* table_;
    RecordTableModel* model_;
    QPushButton* exportButton_;
    const Clock* clock_ = nullptr;
};

}  // namespace pk10
