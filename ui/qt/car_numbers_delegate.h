#pragma once

#include <QRect>
#include <QStyledItemDelegate>

namespace pk10 {

// Paints a cell holding a draw's numbers ("03,01,…") as a row of small tiles, each number on
// its car's colour, as result pages show them. The cell's text stays the numbers' text.
class CarNumbersDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The tile of the number at `index` (0-based) of ten in `cell`.
    static QRect tileRect(const QRect& cell, int index);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace pk10
