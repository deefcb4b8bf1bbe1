#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "base/clock.h"
#include "record/live_record_entry.h"

namespace pk10 {

// The recorded entries for a table view, newest first. Cells are made when shown, so a year of
// entries costs no more than the rows on screen.
class RecordTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Takes the entries (oldest first) and the clock for their local times.
    void setEntries(std::vector<LiveRecordEntry> entries, const Clock* clock);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The entry shown in `row` (row 0 is the newest).
    const LiveRecordEntry& entryAt(int row) const;
    const std::vector<LiveRecordEntry>& entries() const { return entries_; }

private:
    std::vector<LiveRecordEntry> entries_;
    const Clock* clock_ = nullptr;
};

}  // namespace pk10
