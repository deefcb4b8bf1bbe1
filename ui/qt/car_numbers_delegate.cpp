/*
 * Draws a comma-separated numbers cell as up to ten coloured tiles over the item's normal styled
 * background. A number that names no car is drawn in the palette's text colour on that background.
 */
#include "ui/qt/car_numbers_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include "ui/qt/car_number_colours.h"

namespace pk10 {

namespace {

constexpr int kTiles = 10;

}  // namespace

QRect CarNumbersDelegate::tileRect(const QRect& cell, int index) {
    // Integer division splits the cell into ten equal slots, leaving any remainder blank at the
    // right; each tile is one pixel narrower and two shorter than its slot. A 205-pixel cell gives
    // 20-pixel slots, and the tile at index 3 starts at left+60 and is 19 pixels wide.
    const int width = cell.width() / kTiles;
    return QRect(cell.left() + index * width, cell.top() + 1, width - 1, cell.height() - 2);
}

void CarNumbersDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    const QString text = background.text;
    // The row's own background (selection, hover) without the text.
    background.text.clear();
    QStyle* style =
        background.widget != nullptr ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);

    const QStringList numbers = text.split(QLatin1Char(','));
    // Saving and restoring keeps the font and pen changes from reaching later painting with this
    // painter.
    painter->save();
    painter->setFont(option.font);
    // Parts past the tenth are not drawn, since there are only ten tiles.
    for (int i = 0; i < numbers.size() && i < kTiles; ++i) {
        const QRect tile = tileRect(option.rect, i);
        const std::optional<CarNumberColours> colours = carNumberColours(numbers[i]);
        if (colours) {
            painter->fillRect(tile, colours->background);
            painter->setPen(colours->text);
        } else {
            painter->setPen(option.palette.color(QPalette::Text));
        }
        painter->drawText(tile, Qt::AlignCenter, numbers[i].trimmed());
    }
    painter->restore();
}

}  // namespace pk10
