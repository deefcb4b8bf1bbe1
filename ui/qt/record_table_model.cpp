/*
 * Presents LiveRecordEntry rows to a Qt view, newest first, in six columns. setEntries() swaps in
 * the list and the clock inside a model reset so attached views reload, and entryAt() maps view
 * rows back onto the stored oldest-first vector. data() builds each cell's text on request and
 * colours only the result column.
 */
#include "ui/qt/record_table_model.h"

#include <QBrush>
#include <QColor>

#include "record/record_csv.h"
#include "ui/qt/qt_text.h"

namespace pk10 {
namespace {

// kColumns, the last enumerator, equals the number of columns, 6.
enum Column { Periods, Forecast, Result, Numbers, Made, Settled, kColumns };

}  // namespace

void RecordTableModel::setEntries(std::vector<LiveRecordEntry> entries, const Clock* clock) {
    beginResetModel();
    entries_ = std::move(entries);
    clock_ = clock;
    endResetModel();
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

const LiveRecordEntry& RecordTableModel::entryAt(int row) const {
    // Rows count from the end: with 5 entries row 0 is index 4 and row 4 is index 0; row has to be
    // in 0..size-1.
    return entries_[entries_.size() - 1 - static_cast<std::size_t>(row)];
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const LiveRecordEntry& e = entryAt(index.row());
    if (role == Qt::ForegroundRole && index.column() == Result) {
        return QBrush(e.hit ? QColor(0xc0, 0x39, 0x2b) : QColor(0x55, 0x55, 0x55));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case Periods:
            // A one-period entry shows "<period>期", a span shows "<first>→<last>期".
            return e.firstPeriod == e.lastPeriod
                       ? qs(periodText(e.firstPeriod)) + QStringLiteral("期")
                       : qs(periodText(e.firstPeriod)) + QStringLiteral("→") +
                             qs(periodText(e.lastPeriod)) + QStringLiteral("期");
        case Forecast:
            return qs(e.planType) + QStringLiteral("【") + qs(e.forecast) + QStringLiteral("】");
        case Result:
            return qs(periodText(e.resultPeriod)) + QStringLiteral("期→") +
                   QString::fromUtf8(e.stateText());
        case Numbers:
            return qs(e.resultNumbers);
        case Made:
            // Without a clock both time columns stay empty.
            return clock_ != nullptr ? qs(formatLocalTime(*clock_, e.madeAt)) : QVariant();
        case Settled:
            return clock_ != nullptr ? qs(formatLocalTime(*clock_, e.settledAt)) : QVariant();
        default:
            return {};
    }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) {
        return {};
    }
    static const QStringList captions{QStringLiteral("期数"),     QStringLiteral("预测"),
                                      QStringLiteral("结果"),     QStringLiteral("开奖号码"),
                                      QStringLiteral("预测时间"), QStringLiteral("开奖时间")};
    // Any section outside the six captions has no header.
    return section >= 0 && section < captions.size() ? captions[section] : QVariant();
}

}  // namespace pk10
