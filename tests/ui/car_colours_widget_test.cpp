// The cars' colours in the desktop window: the newest draw's tiles, the history list and the
// 走势 grid show each number on its car's colour.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTreeWidget>
#include <algorithm>

#include "draws/car_colours.h"
#include "ui/qt/advert_box.h"
#include "ui/qt/car_numbers_delegate.h"
#include "ui/qt/qt_main_window.h"
#include "ui/qt/trend_grid.h"

namespace pk10 {
namespace {

struct IdleHandlers final : MainWindowHandlers {
    void onSwitchPeriods() override {}
    void onClearPlans() override {}
    bool onAdvertNavigate(std::string_view) override { return true; }
    void onDrawTimerTick() override {}
    void onShowLiveRecord() override {}
    void onShowTrend() override {}
};

QColor colourOf(int car) {
    return QColor(QString::fromLatin1(carColour(car)->background.data(), 7));
}

QColor textColourOf(int car) {
    return QColor(QString::fromLatin1(carColour(car)->text.data(), 7));
}

// The largest difference of the three channels.
int distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

class CarColoursInTheWindow : public ::testing::Test {
protected:
    IdleHandlers handlers;
    QtMainWindow window{handlers,
                        [](QWidget* parent) -> AdvertBox* { return new BlankAdvertBox(parent); }};
};

TEST_F(CarColoursInTheWindow, TheNewestDrawsTilesTakeTheirCarsColours) {
    window.showLatestDraw("当前期号：20261214001", "03,01,10,02,04,05,06,07,08,09");
    const QImage picture = window.grab().toImage();
    const struct {
        const char* tile;
        int car;
    } tiles[] = {{"透明标签_开奖1", 3}, {"透明标签_开奖2", 1}, {"透明标签_开奖3", 10}};
    for (const auto& [name, car] : tiles) {
        auto* label = window.findChild<QLabel*>(QString::fromUtf8(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->palette().color(QPalette::Window), colourOf(car)) << name;
        EXPECT_EQ(label->palette().color(QPalette::WindowText), textColourOf(car)) << name;
        // A corner of the tile, clear of its number, as painted.
        const QPoint corner = label->geometry().topLeft() + QPoint(2, 2);
        EXPECT_LE(distance(picture.pixelColor(corner), colourOf(car)), 8)
            << name << " " << picture.pixelColor(corner).name().toStdString();
    }
}

TEST_F(CarColoursInTheWindow, HistoryRowsShowEachNumberOnItsCarsColour) {
    window.addHistoryRow("20261214001", "01,02,03,04,05,06,07,08,09,10");
    window.show();
    auto* list = window.findChild<QTreeWidget*>(QStringLiteral("超级列表框_历史开奖"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("01,02,03,04,05,06,07,08,09,10"))
        << "the row keeps the numbers' text";
    const QRect cell = list->visualItemRect(list->topLevelItem(0))
                           .intersected(list->visualRect(list->model()->index(0, 1)));
    const QImage picture = list->viewport()->grab().toImage();
    for (const int car : {1, 8, 10}) {
        const QRect tile = CarNumbersDelegate::tileRect(cell, car - 1);
        // Just inside the tile's top left, clear of the number's glyphs.
        const QPoint inside = tile.topLeft() + QPoint(1, 1);
        EXPECT_LE(distance(picture.pixelColor(inside), colourOf(car)), 8)
            << car << " " << picture.pixelColor(inside).name().toStdString();
    }
}

TEST(CarColoursInTheTrend, TheDrawnNumbersMarkTakesItsCarsColour) {
    TrendGrid grid;
    grid.resize(600, 200);
    grid.setDraws({makeDraw(20261214001, "01,03,02,04,05,06,07,08,09,10", 0)}, 1);
    ASSERT_EQ(grid.numberAt(0), 1);
    const QImage picture = grid.viewport()->grab().toImage();
    // The mark of car 1 in the first row: left of its centre, clear of the digit.
    const int column1 = 96;
    const QPoint inMark(column1 + 14 - 7, TrendGrid::kHeaderHeight + TrendGrid::kRowHeight / 2);
    EXPECT_LE(distance(picture.pixelColor(inMark), colourOf(1)), 8)
        << picture.pixelColor(inMark).name().toStdString();
}

}  // namespace
}  // namespace pk10
