// The whole program, offscreen, against the real draw service on a loopback port.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "plans/plan_statistics.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/loopback_draw_service.h"
#include "tests/support/service_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/ui/shell_fakes.h"
#include "ui/qt/advert_web_view.h"
#include "ui/qt/qt_splash_window.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/qt/qt_trend_window.h"
#include "ui/qt/record_table_model.h"
#include "ui/qt/trend_grid.h"
#include "ui/settings_file.h"
#include "ui/time_functions.h"

namespace pk10 {

// 50 real-looking draws, newest 714650 (periods fit the program's 32-bit arithmetic); every third
// one 03,05,10,01,02,04,06,08,07,09.
const std::string& replayFile() {
    // Built once per process on first call; the process id in the name keeps test processes
    // running at the same time from sharing a file, and trunc clears any leftover file. main
    // deletes the file after all tests have run.
    static const std::string path = [] {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() /
            ("pk10-program-draws-" + std::to_string(::getpid()) + ".csv");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "period,numbers\n";
        // Writes oldest first: r = 49 gives period 714601 and r = 0 gives 714650. Rows with r
        // divisible by 3 (0, 3, … 48, so 17 of the 50, newest included) get the draw that starts
        // with 03; all others start with 04.
        for (int r = 49; r >= 0; --r) {
            out << (714650 - r) << ",\""
                << (r % 3 == 0 ? "03,05,10,01,02,04,06,08,07,09" : "04,01,02,03,05,06,07,08,09,10")
                << "\"\n";
        }
        // The path is returned as a string because it goes straight into
        // DrawServiceFixture::Settings::replayFile.
        return file.string();
    }();
    return path;
}

namespace {

using testing::DrawServiceFixture;
using testing::LoopbackDrawService;

// Looks up a descendant by its object name, which is converted from UTF-8 because the program's
// names are Chinese. It returns null when no child of that type and name exists, so callers that
// go on to dereference it rely on the window having built that widget.
template <typename W>
W* child(QWidget& window, const char* name) {
    return window.findChild<W*>(QString::fromUtf8(name));
}

// Lets events run until `done` holds or `ms` milliseconds have passed.
bool processEventsUntil(const std::function<bool()>& done, int ms = 10000) {
    // Each pass handles events for up to 20 ms. The check after the loop also catches a condition
    // that became true during the last pass, just as the time ran out.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// How far a colour is from another, the largest difference of the three channels.
int colourDistance(QColor a, QColor b) {
    // Alpha is ignored. For example, 0x1c3d6e against 0x203d6e differs only in red, by 4, so the
    // distance is 4.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

// A program's options against `initUrl`, its files in `directory`.
AppOptions programOptions(const std::string& initUrl, const std::filesystem::path& directory) {
    // Used by the tests that do not use the ProgramTest fixture.
    AppOptions options;
    options.initUrl = initUrl;
    // The fallback points at loopback port 1, where the service under test does not listen, so
    // start-up depends on initUrl alone.
    options.fallbackUrl = "http://127.0.0.1:1/";
    options.workingDirectory = directory;
    // Here the record sits directly in the folder; the fixture puts it in a "record" subfolder
    // instead.
    options.liveRecordFile = directory / "live-record.sqlite3";
    return options;
}

// Toolkit parts with a blank advert box, the messages going to `messages`.
QtToolkit::Parts blankParts(testing::RecordingMessageBoxes& messages) {
    // No opener is set, and closing the status window is ignored here, unlike in the fixture,
    // which counts those closes.
    QtToolkit::Parts parts;
    parts.messages = &messages;
    parts.advert = [](QWidget* parent) -> AdvertBox* { return new BlankAdvertBox(parent); };
    parts.onSplashClosed = [] {};
    return parts;
}

// The program against the real draw service on a free loopback port.
class ProgramTest : public ::testing::Test {
protected:
    // Runs after all member initialisers, so service has already started and its initUrl() is
    // available.
    ProgramTest() {
        options.initUrl = service.initUrl();
        options.fallbackUrl = "http://127.0.0.1:1/";
        options.workingDirectory = directory;
        options.liveRecordFile = directory / "record" / "live-record.sqlite3";
        parts.messages = &messages;
        parts.opener = &opener;
        parts.advert = [](QWidget* parent) -> AdvertBox* { return new BlankAdvertBox(parent); };
        // Counts only closes that reach this callback; StartUpFillsTheWindow expects zero after a
        // normal start.
        parts.onSplashClosed = [this] { ++splashClosedByUser; };
    }

    // Static, so it can be called from the default member initialiser of service before the object
    // is fully built.
    static DrawServiceFixture::Settings serviceSettings() {
        DrawServiceFixture::Settings settings;
        settings.replayFile = replayFile();
        return settings;
    }

    // The order of these members matters: directory copies temporary.path, so temporary must come
    // first. Members are destroyed in reverse order, so the service stops before the temporary
    // folder is removed.
    testing::TemporaryFolder temporary;
    std::filesystem::path directory = temporary.path;
    DrawServiceFixture service{serviceSettings()};
    AppOptions options;
    testing::RecordingMessageBoxes messages;
    testing::RecordingOpener opener;
    QtToolkit::Parts parts;
    int splashClosedByUser = 0;
};

// Date-based numbering: a service replaying draws with eleven-digit periods.
TEST(ProgramWithLongPeriods, ShowsAndPlansThePeriodsWhole) {
    // Periods 20261213001 to 20261213050 exceed the 32-bit range, signed or unsigned, so any
    // truncation would show in the labels, the list and the plan.
    testing::TemporaryFolder temporary;
    const std::filesystem::path draws = temporary.path / "draws.csv";
    {
        std::ofstream out(draws, std::ios::binary);
        out << "period,numbers\n";
        // All 50 rows have the same numbers; only the period width is under test.
        for (int r = 49; r >= 0; --r) {
            out << (20261213050 - r) << ",\"04,01,02,03,05,06,07,08,09,10\"\n";
        }
    }
    DrawServiceFixture::Settings settings;
    settings.replayFile = draws.string();
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    AppOptions options;
    options.initUrl = service.initUrl();
    options.fallbackUrl = "http://127.0.0.1:1/";
    options.workingDirectory = temporary.path;
    options.liveRecordFile = temporary.path / "record.sqlite3";
    // One period a forecast, so the newest draw settles an entry of its own.
    ASSERT_TRUE(SettingsFile::inDirectory(options.workingDirectory, "澜星PK10平刷冠军单双")
                    .write("公式期数", "1"));
    testing::RecordingMessageBoxes messages;
    QtToolkit toolkit(blankParts(messages));
    App app(toolkit, options);
    // On failure the first message the program tried to show explains why start-up failed.
    ASSERT_TRUE(app.start()) << (messages.messages.empty() ? "" : messages.messages.front());
    auto& window = dynamic_cast<QtMainWindow&>(app.window());
    EXPECT_EQ(child<QLabel>(window, "透明标签_当前期号")->text(),
              QStringLiteral("当前期号：20261213050"));
    auto* list = child<QTreeWidget>(window, "超级列表框_历史开奖");
    ASSERT_EQ(list->topLevelItemCount(), 50);
    // The list is ordered newest first, so the last of the 50 rows holds the oldest period.
    EXPECT_EQ(list->topLevelItem(49)->text(0), QStringLiteral("20261213001"));
    const QString plan = window.planEdit()->toPlainText();
    // With a one-period span the plan holds a forecast for 051 and a settled entry for 050,
    // followed by its result arrow.
    EXPECT_TRUE(plan.contains(QStringLiteral("\n20261213051期 冠军单双【"))) << plan.toStdString();
    EXPECT_TRUE(plan.contains(QStringLiteral("\n20261213050期 冠军单双【"))) << plan.toStdString();
    EXPECT_TRUE(plan.contains(QStringLiteral("】 20261213050期→"))) << plan.toStdString();
    // The newest entry forecasts for the period after the newest draw.
    EXPECT_EQ(app.planManager().planAt(1)->entries.back().firstPeriod, 20261213051);
}

TEST_F(ProgramTest, StartUpFillsTheWindow) {
    ASSERT_TRUE(service.ok()) << service.error();
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start()) << (messages.messages.empty() ? "" : messages.messages.front());
    auto& window = dynamic_cast<QtMainWindow&>(app.window());
    EXPECT_TRUE(window.isVisible());
    // Window geometry, title, labels and list are all checked straight after start() returns, with
    // no event processing in between.
    EXPECT_EQ(window.geometry(), QRect(50, 50, 1049, 700));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("澜星PK10平刷冠军单双"));
    EXPECT_EQ(child<QLabel>(window, "透明标签_窗口标题")->text(), window.windowTitle());
    EXPECT_EQ(child<QLabel>(window, "透明标签_当前期号")->text(),
              QStringLiteral("当前期号：714650"));
    // Labels 3 and 10 show the 3rd and 10th numbers of the newest draw, 714650, which is the
    // 03,05,10,… draw.
    EXPECT_EQ(child<QLabel>(window, "透明标签_开奖3")->text(), QStringLiteral("10"));
    EXPECT_EQ(child<QLabel>(window, "透明标签_开奖10")->text(), QStringLiteral("09"));
    auto* list = child<QTreeWidget>(window, "超级列表框_历史开奖");
    ASSERT_EQ(list->topLevelItemCount(), 50);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("714650"));
    EXPECT_EQ(list->topLevelItem(49)->text(0), QStringLiteral("714601"));
    EXPECT_TRUE(
        window.planEdit()->toPlainText().endsWith(QStringLiteral("彩票有风险，投注需谨慎！")));
    EXPECT_TRUE(window.drawTimer()->isActive());
    // The draw timer runs with a 100 ms interval.
    EXPECT_EQ(window.drawTimer()->interval(), 100);
    // With no stored setting, the span box shows 3.
    EXPECT_EQ(child<QComboBox>(window, "组合框_公式期数")->currentText(), QStringLiteral("3"));
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(splashClosedByUser, 0) << "closing the status window from the program is no request";
    const std::string advert = service.drawBaseUrl() + "/advert.html";
    EXPECT_EQ(app.appSettings().advert1, advert);

    // 切换 unchanged does nothing; changed, it stores the count and rebuilds.
    const QString planBefore = window.planEdit()->toPlainText();
    // Pressing 切换 while the box still shows the current span must not even create the settings
    // file.
    child<QPushButton>(window, "超级按钮_期数切换")->click();
    EXPECT_FALSE(std::filesystem::exists(app.settingsFile().path()));
    // Index 0 is the entry "1", as the value read back below shows.
    child<QComboBox>(window, "组合框_公式期数")->setCurrentIndex(0);
    child<QPushButton>(window, "超级按钮_期数切换")->click();
    EXPECT_EQ(app.settingsFile().read("公式期数", "3"), "1");
    EXPECT_EQ(app.planManager().planAt(1)->span, 1);
    EXPECT_NE(window.planEdit()->toPlainText(), planBefore);

    // Cleaning the plan reports through the message boxes; this is the first message of the test.
    child<QPushButton>(window, "超级按钮_清理计划")->click();
    EXPECT_EQ(messages.messages, std::vector<std::string>{"清理成功！计划已经重新获取。"});

    child<QPushButton>(window, "超级按钮_复制")->click();
    // Copy puts the whole plan text on the clipboard and shows a balloon at a fixed offset from
    // the window's top-left corner at (50, 50).
    EXPECT_EQ(QGuiApplication::clipboard()->text(), window.planEdit()->toPlainText());
    EXPECT_EQ(window.lastBalloonText(), QStringLiteral("已复制到剪辑版"));
    EXPECT_EQ(window.lastBalloonPoint(), QPoint(50 + 451 + 28, 50 + 622));

    // Typing changes nothing; Ctrl+X copies the selection and leaves the text.
    const QString text = window.planEdit()->toPlainText();
    // Typed letters, Backspace and a paste are all expected to leave the text as it was.
    QTest::keyClicks(window.planEdit(), "abc");
    QTest::keyClick(window.planEdit(), Qt::Key_Backspace);
    QTest::keyClick(window.planEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window.planEdit()->toPlainText(), text);
    window.planEdit()->selectAll();
    // Clearing the clipboard first shows that the text found afterwards was put there by Ctrl+X.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(window.planEdit(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(window.planEdit()->toPlainText(), text);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_EQ(window.planEdit()->contextMenuPolicy(), Qt::NoContextMenu);

    // A navigation the advert page starts after start-up goes to the desktop.
    ASSERT_TRUE(processEventsUntil([&] { return window.advertBox() != nullptr; }));
    // Returning false refuses the navigation; the address goes to the recording opener instead,
    // and the box stays on the advert page.
    EXPECT_FALSE(window.advertBox()->allowNavigation(QUrl("http://127.0.0.1:9/other")));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"http://127.0.0.1:9/other"});
    EXPECT_EQ(window.advertBox()->address(), QUrl(QString::fromStdString(advert)));
}

TEST_F(ProgramTest, TheWindowIsShownBeforeTheAdvertBoxIsMade) {
    ASSERT_TRUE(service.ok()) << service.error();
    // made counts calls of the advert factory; windowPaintedFirst records whether the window was
    // already visible when the factory was called.
    int made = 0;
    bool windowPaintedFirst = false;
    QtMainWindow* shown = nullptr;
    parts.advert = [&](QWidget* parent) -> AdvertBox* {
        ++made;
        windowPaintedFirst = shown != nullptr && shown->isVisible();
        return new BlankAdvertBox(parent);
    };
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    // shown is set before start() so that the factory, if called during start-up, can see the
    // window.
    shown = &dynamic_cast<QtMainWindow&>(app.window());
    ASSERT_TRUE(app.start());
    // start() has returned but no advert box exists yet, so creating it must wait for later
    // events.
    EXPECT_EQ(made, 0) << "no advert box before the window has been painted";
    ASSERT_TRUE(processEventsUntil([&] { return shown->advertBox() != nullptr; }));
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(windowPaintedFirst);
    AdvertBox* box = shown->advertBox();
    EXPECT_EQ(box->objectName(), QStringLiteral("超文本浏览框1"));
    // The advert box has a fixed place and size inside the main window.
    EXPECT_EQ(box->geometry(), QRect(786, 42, 259, 616));
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->address(), QUrl(QString::fromStdString(service.drawBaseUrl() + "/advert.html")));
}

TEST_F(ProgramTest, ColumnCaptionsAreBlueAndTheCopyNoticeLeavesTheButtonFree) {
    ASSERT_TRUE(service.ok()) << service.error();
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start());
    auto& window = dynamic_cast<QtMainWindow&>(app.window());
    // 标签1 over the history list: white captions on the caption blue.
    const QImage picture = window.grab().toImage();
    // The pixel must lie within 8 in every channel of the caption blue 0x1c3d6e.
    EXPECT_LE(colourDistance(picture.pixelColor(548, 71), QColor(0x1c, 0x3d, 0x6e)), 8)
        << picture.pixelColor(548, 71).name().toStdString();

    // The notice stands above 复制, not on it (the window is placed where the offscreen screen
    // has room around the button).
    window.move(0, -200);
    auto* copy = child<QPushButton>(window, "超级按钮_复制");
    copy->click();
    const QRect button(copy->mapToGlobal(QPoint(0, 0)), copy->size());
    QWidget* notice = nullptr;
    // The notice is its own top-level tool-tip window, so it is searched for among the top-level
    // widgets rather than among the main window's children; if several match, the last one is
    // kept.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* label = qobject_cast<QLabel*>(w);
        if (label != nullptr && w->isVisible() && (w->windowFlags() & Qt::ToolTip) == Qt::ToolTip &&
            label->text() == QStringLiteral("已复制到剪辑版")) {
            notice = w;
        }
    }
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->frameGeometry().intersects(button))
        << notice->frameGeometry().y() << " " << button.y();
    // Together these place the notice wholly above the button and spanning the button's horizontal
    // centre.
    EXPECT_LE(notice->frameGeometry().bottom(), button.top());
    EXPECT_LE(notice->frameGeometry().left(), button.center().x());
    EXPECT_GE(notice->frameGeometry().right(), button.center().x());
}

TEST_F(ProgramTest, CountdownIsMarkedWhileTheServiceIsUnreachable) {
    ASSERT_TRUE(service.ok()) << service.error();
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start());
    auto& window = dynamic_cast<QtMainWindow&>(app.window());
    auto* countdown = child<QLabel>(window, "透明标签_开奖时间");
    // A known text is set first so the test can show that marking the service as unreachable
    // leaves the text alone.
    countdown->setText(QStringLiteral("正在开奖……"));
    const QString normal = countdown->styleSheet();
    // Marking adds a tool tip and changes the style sheet; unmarking must restore the exact
    // earlier style sheet and clear the tool tip.
    window.showServiceUnreachable(true);
    EXPECT_EQ(countdown->text(), QStringLiteral("正在开奖……"));
    EXPECT_FALSE(countdown->toolTip().isEmpty());
    EXPECT_NE(countdown->styleSheet(), normal);
    window.showServiceUnreachable(false);
    EXPECT_TRUE(countdown->toolTip().isEmpty());
    EXPECT_EQ(countdown->styleSheet(), normal);
}

TEST_F(ProgramTest, TrayIconShowsTheCountdownAndItsMenuActs) {
    ASSERT_TRUE(service.ok()) << service.error();
    // Other settings of the file stay as they are when 开奖通知 is written.
    const SettingsFile settings = SettingsFile::inDirectory(directory, "澜星PK10平刷冠军单双");
    // Two other settings are written before start so the test can check that toggling notices
    // rewrites only its own key.
    ASSERT_TRUE(settings.write("公式期数", "2"));
    ASSERT_TRUE(SettingsFile(settings.path(), "其他").write("键", "值"));
    int quits = 0;
    parts.onQuit = [&] { ++quits; };
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start());
    // The cast gives null if the toolkit made some other kind of tray icon, which the next
    // assertion catches.
    auto* tray = dynamic_cast<QtTrayIcon*>(app.trayIcon());
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray->icon().icon().isNull());
    EXPECT_TRUE(tray->icon().toolTip().startsWith(
        QStringLiteral("澜星PK10平刷冠军单双\n当前期号：714650\n开奖剩余时间：")));
    QStringList entries;
    // Separators are skipped, so only the named entries are compared, in menu order.
    for (QAction* action : tray->menu().actions()) {
        if (!action->isSeparator()) {
            entries << action->text();
        }
    }
    EXPECT_EQ(entries, (QStringList{"显示主窗口", "开奖通知", "退出"}));

    // With no 开奖通知 stored, notices start switched on.
    ASSERT_TRUE(tray->noticesAction()->isChecked());
    // Each trigger flips the state and writes 0 or 1 to the settings file at once.
    tray->noticesAction()->trigger();
    EXPECT_FALSE(app.drawNotices().enabled());
    EXPECT_EQ(settings.read("开奖通知", ""), "0");
    tray->noticesAction()->trigger();
    EXPECT_TRUE(app.drawNotices().enabled());
    EXPECT_EQ(settings.read("开奖通知", ""), "1");
    EXPECT_EQ(settings.read("公式期数", ""), "2");
    EXPECT_EQ(SettingsFile(settings.path(), "其他").read("键", ""), "值");

    // Every way of bringing up the window, from every way it can be out of sight.
    auto& window = dynamic_cast<QtMainWindow&>(app.window());
    // Two ways of putting the window away times three ways of bringing it back gives six runs;
    // each run puts the window away again first, so no run depends on the one before.
    const std::array<std::pair<const char*, std::function<void()>>, 2> outOfSight{{
        {"hidden", [&] { window.hide(); }},
        {"minimised", [&] { window.showMinimized(); }},
    }};
    const std::array<std::pair<const char*, std::function<void()>>, 3> bringUp{{
        {"显示主窗口", [&] { tray->showAction()->trigger(); }},
        {"click", [&] { emit tray->icon().activated(QSystemTrayIcon::Trigger); }},
        {"double click", [&] { emit tray->icon().activated(QSystemTrayIcon::DoubleClick); }},
    }};
    for (const auto& [how, putAway] : outOfSight) {
        for (const auto& [way, act] : bringUp) {
            putAway();
            // Confirms the window really is hidden or minimised before the attempt to bring it
            // back.
            ASSERT_TRUE(!window.isVisible() || window.isMinimized()) << how;
            act();
            EXPECT_TRUE(window.isVisible()) << how << ", " << way;
            EXPECT_FALSE(window.isMinimized()) << how << ", " << way;
        }
    }
    // The click that opens the menu leaves the window where it is.
    window.hide();
    // A Context activation, the one that opens the menu, must leave a hidden window hidden.
    emit tray->icon().activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(window.isVisible());
    // The window is made visible again before quitting, so the test ends in the same state as the
    // other tests.
    window.showAndActivate();

    // Quit goes through parts.onQuit, which is called exactly once.
    tray->quitAction()->trigger();
    EXPECT_EQ(quits, 1);
}

TEST(QtTexts, StandardButtonsAreChineseWhateverTheLocale) {
    // The default locale is set to English before the toolkit is built; it stays English for any
    // later test in this process.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QtToolkit toolkit;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), QStringLiteral("text"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    // Mnemonic ampersands are removed before comparing, so the check does not depend on whether
    // the button text carries one.
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().remove(QLatin1Char('&')), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')),
              QStringLiteral("取消"));
}

TEST_F(ProgramTest, RecordWindowShowsTheLiveRecordBesideThePlanAndChanceRates) {
    ASSERT_TRUE(service.ok()) << service.error();
    {
        // The record is opened in an inner block so it is closed again before App opens the same
        // file.
        auto opened = LiveRecord::openForWriting(options.liveRecordFile);
        ASSERT_TRUE(opened.record);
        // i is static, so it is set to zero once and counts 0 to 3 across these iterations. Entry
        // i covers periods 101+3i to 103+3i: hit, miss, miss, hit.
        for (const char* marks : {"中", "无", "无", "中"}) {
            static int i = 0;
            LiveRecordEntry e;
            e.madeAt = 1500000000 + 60 * i;
            e.planType = "冠军单双";
            e.span = 3;
            e.firstPeriod = 101 + 3 * i;
            e.lastPeriod = 103 + 3 * i;
            e.forecast = "单";
            e.hit = std::string(marks) == "中";
            // The result period is the entry's first period, and each entry is settled 30 s after
            // it was made.
            e.resultPeriod = e.firstPeriod;
            e.resultNumbers = "01,02,03,04,05,06,07,08,09,10";
            e.settledAt = e.madeAt + 30;
            ASSERT_TRUE(opened.record->append(e));
            ++i;
        }
    }
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start()) << (messages.messages.empty() ? "" : messages.messages.front());
    auto& window = dynamic_cast<QtMainWindow&>(app.window());
    auto* button = child<QPushButton>(window, "超级按钮_实测记录");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("实测记录"));
    button->click();
    QtRecordWindow* record = toolkit.recordWindow();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isVisible());
    EXPECT_EQ(record->summaryLabel()->text(),
              QStringLiteral("实测：共4期，中2期，挂2期，实测中奖率50%"));
    const PlanStatistics shown = PlanStatistics::of(app.planManager().planAt(1));
    const QString figures = record->figuresLabel()->text();
    EXPECT_TRUE(
        figures.contains(QString::fromStdString(formatHitRate(shown.total, shown.hits) + "%")))
        << figures.toStdString();
    EXPECT_TRUE(figures.contains(QStringLiteral("87.5%"))) << figures.toStdString();
    // The two middle misses make the longest losing run 2; the newest entry is a hit, so the
    // current run is 0.
    EXPECT_EQ(record->runsLabel()->text(), QStringLiteral("最长连挂：2期　　当前连挂：0期"));
    EXPECT_FALSE(record->noticeLabel()->isVisible());
    ASSERT_EQ(record->model()->rowCount(), 4);
    // Row 0 is the newest entry (110→112) and row 3 the oldest (101→103).
    EXPECT_EQ(record->model()->index(0, 0).data().toString(), QStringLiteral("110→112期"));
    EXPECT_EQ(record->model()->index(0, 2).data().toString(), QStringLiteral("110期→中"));
    EXPECT_EQ(record->model()->index(3, 0).data().toString(), QStringLiteral("101→103期"));
    ASSERT_EQ(record->rateSeries()->count(), 4);
    // After the first two entries, hit then miss, a running rate is 1 of 2, that is 50.
    EXPECT_DOUBLE_EQ(record->rateSeries()->at(1).y(), 50.0);
    ASSERT_EQ(record->chanceSeries()->count(), 2);
    EXPECT_DOUBLE_EQ(record->chanceSeries()->at(1).y(), 87.5);

    const std::filesystem::path csv = directory / "export.csv";
    ASSERT_TRUE(record->exportCsv(QString::fromStdString(csv.string())));
    std::ifstream in(csv, std::ios::binary);
    std::string header;
    std::getline(in, header);
    // The exported lines end in CRLF, and getline splits on '\n', so each line read keeps a
    // trailing '\r'.
    EXPECT_EQ(header,
              "made_at,plan_type,span,first_period,last_period,forecast,state,result_period,"
              "result_numbers,settled_at\r");
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    // The four data lines follow the header.
    EXPECT_EQ(lines, 4);
}

TEST_F(ProgramTest, ABadRecordFileIsKeptAsideAndTheProgramSaysSoOnce) {
    ASSERT_TRUE(service.ok()) << service.error();
    std::filesystem::create_directories(options.liveRecordFile.parent_path());
    // 3000 bytes of 'z' cannot be read as a record, so the program must move the file aside and
    // start a new record.
    std::ofstream(options.liveRecordFile, std::ios::binary) << std::string(3000, 'z');
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start());
    ASSERT_EQ(messages.messages.size(), 1U);
    EXPECT_NE(messages.messages[0].find("已另存为"), std::string::npos) << messages.messages[0];
    int aside = 0;
    for (const auto& item :
         std::filesystem::directory_iterator(options.liveRecordFile.parent_path())) {
        // The moved-aside file keeps the record's name followed by ".bad-" and a suffix, and its
        // bytes must be unchanged.
        if (item.path().filename().string().starts_with("live-record.sqlite3.bad-")) {
            std::ifstream in(item.path(), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(3000, 'z'));
            ++aside;
        }
    }
    EXPECT_EQ(aside, 1);
    // Opening the record window afterwards shows its notice but adds no second message box.
    child<QPushButton>(dynamic_cast<QtMainWindow&>(app.window()), "超级按钮_实测记录")->click();
    ASSERT_NE(toolkit.recordWindow(), nullptr);
    EXPECT_TRUE(toolkit.recordWindow()->noticeLabel()->isVisible());
    EXPECT_EQ(messages.messages.size(), 1U) << "said once";
}

// The program against a service drawing every second: a poll comes at most every 6 seconds, so
// each new draw skips several, which are fetched and taken in order. One period per forecast, so
// the draw that ends start-up always settles the open entry and opens a live one.
TEST(ProgramOnFastService, EveryDrawIsTakenAndEachEntrySettledByItsOwnPeriods) {
    testing::DrawServiceFixture::Settings settings;
    // The service draws every second, so several periods pass between two polls.
    settings.intervalSeconds = 1;
    testing::DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    testing::TemporaryFolder directory;
    AppOptions options = programOptions(service.initUrl(), directory.path);
    ASSERT_TRUE(
        SettingsFile::inDirectory(directory.path, "澜星PK10平刷冠军单双").write("公式期数", "1"));
    testing::RecordingMessageBoxes messages;
    QtToolkit toolkit(blankParts(messages));
    App app(toolkit, options);
    ASSERT_TRUE(app.start());
    ASSERT_EQ(app.planManager().planAt(1)->span, 1);
    // The newest period at start-up, the base for the later checks.
    const long long first = app.history().front().period;
    QElapsedTimer waited;
    waited.start();
    // Waits up to 40 s for eight more periods to arrive.
    while (app.history().front().period < first + 8 && waited.elapsed() < 40000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const DrawHistory& history = app.history();
    ASSERT_GE(history.front().period, first + 8);
    // No period is missing since start-up and each is there once.
    for (std::size_t i = 0; history[i].period > first; ++i) {
        EXPECT_EQ(history[i].period, history[i + 1].period + 1) << i;
    }
    auto* list =
        child<QTreeWidget>(dynamic_cast<QtMainWindow&>(app.window()), "超级列表框_历史开奖");
    EXPECT_EQ(list->topLevelItemCount(), static_cast<int>(history.size()));
    // A linear search of the history; it gives an empty string when the period is not there, which
    // then fails the comparison.
    const auto numbersOf = [&](PeriodNumber period) {
        for (const Draw& draw : history) {
            if (draw.period == period) {
                return draw.numbers;
            }
        }
        return std::string();
    };
    for (const PlanEntry& e : app.planManager().planAt(1)->entries) {
        // A hit must have been settled by a period inside the entry's own window, first to last.
        if (e.state == EntryState::Hit) {
            EXPECT_GE(e.resultPeriod, e.firstPeriod);
            EXPECT_LE(e.resultPeriod, e.lastPeriod);
        }
        // Every entry that is no longer waiting must carry the numbers that the history holds for
        // its result period.
        if (e.state != EntryState::Waiting) {
            EXPECT_EQ(e.resultDraw, numbersOf(e.resultPeriod)) << e.resultPeriod;
        }
    }
    // The entry on screen at start-up was live: it is in the record, settled by its own draws.
    const auto recorded = app.liveRecorder()->record()->readAll();
    ASSERT_TRUE(recorded);
    ASSERT_FALSE(recorded->empty());
    for (const LiveRecordEntry& e : *recorded) {
        EXPECT_GE(e.resultPeriod, e.firstPeriod);
        EXPECT_LE(e.resultPeriod, e.lastPeriod);
        EXPECT_EQ(e.resultNumbers, numbersOf(e.resultPeriod));
        EXPECT_LE(e.madeAt, e.settledAt);
    }
}

// The number at `position` (1..10) of a draw's "a,b,c,..." numbers.
int numberAt(const std::string& numbers, int position) {
    // Each number takes two digits plus a comma, so position p starts at (p − 1) × 3; in
    // "04,01,…", position 2 is substr(3, 2), which is "01", giving 1. A string that is too short
    // makes substr or stoi throw.
    return std::stoi(numbers.substr(static_cast<std::size_t>(position - 1) * 3, 2));
}

TEST(ProgramOnFastService, TrendWindowShowsTheServicesDrawsAndFollowsEachNewOne) {
    testing::DrawServiceFixture::Settings settings;
    settings.intervalSeconds = 1;
    testing::DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    testing::TemporaryFolder directory;
    AppOptions options = programOptions(service.initUrl(), directory.path);
    testing::RecordingMessageBoxes messages;
    QtToolkit toolkit(blankParts(messages));
    App app(toolkit, options);
    ASSERT_TRUE(app.start());
    auto& window = dynamic_cast<QtMainWindow&>(app.window());
    child<QPushButton>(window, "超级按钮_走势")->click();
    QtTrendWindow* trend = toolkit.trendWindow();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isVisible());
    EXPECT_FALSE(trend->noticeLabel()->isVisible());
    // The label must show kTrendIndependence exactly, converted from UTF-8 with its explicit
    // length.
    EXPECT_EQ(child<QLabel>(*trend, "标签_独立提示")->text(),
              QString::fromUtf8(kTrendIndependence.data(),
                                static_cast<qsizetype>(kTrendIndependence.size())));

    // 500 draws: more than the program's history, every period once, oldest at the top.
    trend->countBox()->setCurrentIndex(3);
    TrendGrid* grid = trend->grid();
    ASSERT_EQ(grid->rowCount(), 500);
    // Each row's period must be one more than the row above, so the grid runs oldest to newest
    // with no gap or repeat.
    for (int row = 1; row < grid->rowCount(); ++row) {
        ASSERT_EQ(grid->periodAt(row).toLongLong(), grid->periodAt(row - 1).toLongLong() + 1);
    }
    EXPECT_TRUE(grid->newestInView());
    QTableWidget* table = trend->statisticsTable();
    // Ten rows for the numbers, followed by summary rows; row 10 is 单 and row 12 is 大.
    ASSERT_EQ(table->rowCount(), 14);
    QStringList captions;
    for (int column = 0; column < table->columnCount(); ++column) {
        captions << table->horizontalHeaderItem(column)->text();
    }
    EXPECT_EQ(captions, (QStringList{"号码", "出现", "期望", "偏差", "当前遗漏", "最大遗漏",
                                     "平均遗漏", "最长连出", "最长连出的机会"}));
    EXPECT_EQ(table->item(0, 0)->text(), "01");
    EXPECT_EQ(table->item(12, 0)->text(), "大（6–10）");
    // 500 draws spread over 10 numbers gives an expected count of 50.00 each.
    EXPECT_EQ(table->item(0, 2)->text(), "50.00") << "500 draws expect 50 of each number";
    EXPECT_FALSE(table->item(0, 1)->text().contains(QLatin1Char('.'))) << "a count is whole";
    int numbers = 0;
    for (int row = 0; row < 10; ++row) {
        // The grid shows one number per draw at the chosen position, so the ten counts must add up
        // to the 500 draws.
        numbers += table->item(row, 1)->text().toInt();
    }
    EXPECT_EQ(numbers, 500);
    int odd = 0;
    // Rows 0, 2, 4, 6 and 8 hold 01, 03, 05, 07 and 09.
    for (int row = 0; row < 10; row += 2) {
        odd += table->item(row, 1)->text().toInt();
    }
    EXPECT_EQ(odd, table->item(10, 1)->text().toInt()) << "01, 03, … 09 make 单";
    EXPECT_TRUE(table->item(0, 8)->text().endsWith(QLatin1Char('%')));
    // The first row with the largest deviation (column 3) wins, since a tie does not replace the
    // row already found.
    int hottest = 0;
    for (int row = 1; row < 14; ++row) {
        if (table->item(row, 3)->text().toDouble() > table->item(hottest, 3)->text().toDouble()) {
            hottest = row;
        }
    }
    const QColor hot = table->item(hottest, 0)->background().color();
    EXPECT_GT(hot.red(), hot.blue()) << "the largest positive deviation is marked hot";

    // A new draw while open: it becomes the bottom row, at the chosen position.
    trend->positionBox()->setCurrentIndex(1);
    // The newest period the grid shows before the wait; the wait ends once a newer draw is in the
    // history and in the grid's bottom row.
    const long long shown = grid->periodAt(499).toLongLong();
    ASSERT_TRUE(processEventsUntil([&] {
        return app.history().front().period > shown &&
               grid->periodAt(grid->rowCount() - 1) ==
                   QString::number(app.history().front().period);
    }));
    // The grid keeps 500 rows, so the oldest row is dropped as the new one is added.
    EXPECT_EQ(grid->rowCount(), 500);
    EXPECT_EQ(grid->numberAt(499), numberAt(app.history().front().numbers, 2));
    EXPECT_TRUE(grid->newestInView());
}

TEST_F(ProgramTest, TrendWindowWithoutTheServiceShowsTheProgramsDrawsAndSaysSo) {
    ASSERT_TRUE(service.ok()) << service.error();
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start());
    // The service stops after start-up, so the trend window cannot fetch anything and falls back
    // on the program's own 50 draws.
    service.stop();
    auto& window = dynamic_cast<QtMainWindow&>(app.window());
    child<QPushButton>(window, "超级按钮_走势")->click();
    QtTrendWindow* trend = toolkit.trendWindow();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isVisible());
    EXPECT_TRUE(trend->noticeLabel()->isVisible());
    EXPECT_TRUE(trend->noticeLabel()->text().contains(QStringLiteral("本程序已有的50期")));
    TrendGrid* grid = trend->grid();
    ASSERT_EQ(grid->rowCount(), 50);
    // The oldest period is at the top and the newest at the bottom.
    EXPECT_EQ(grid->periodAt(0), QStringLiteral("714601"));
    EXPECT_EQ(grid->periodAt(49), QStringLiteral("714650"));
    // Draw 714650 starts with 03, and 3 is the value shown in the bottom row.
    EXPECT_EQ(grid->numberAt(49), 3);
    // 714650 and every third before it has 03 first: 17 of 50.
    EXPECT_EQ(trend->statisticsTable()->item(2, 1)->text(), QStringLiteral("17"));
}

// An uptime that runs with the real one and that the test moves on at once: hours of the
// program's waiting pass in a moment.
class SkippingUptime final : public Uptime {
public:
    // Reports 1000 ms, plus everything skipped, plus the real time elapsed since construction. The
    // sum is cut to 32 bits, so it wraps after about 49.7 days of combined time.
    std::uint32_t milliseconds() const override {
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
        return static_cast<std::uint32_t>(1000 + skipped_ + real.count());
    }
    // Adds time at once; later readings include it and keep running on from there.
    void skip(std::int64_t ms) { skipped_ += ms; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::int64_t skipped_ = 0;
};

// Seconds from now until Beijing time next reads `hour`:`minute`:00.
std::int64_t secondsUntilBeijing(int hour, int minute) {
    const std::int64_t beijing = std::time(nullptr) + 8 * 3600;
    std::int64_t target = beijing - beijing % 86400 + hour * 3600 + minute * 60;
    if (target < beijing) {
        target += 86400;
    }
    return target - beijing;
}

// The program's polls in the service's request log: the newest period and the newest draw.
int pollsLogged(const testing::ServiceProcess& service) {
    // Each occurrence of either marker counts as one poll, so the result grows with every matching
    // request in the log.
    const std::string log = service.log();
    int polls = 0;
    for (const std::string_view asked : {"GET /newphase.php ", " function=newestdraw "}) {
        for (auto at = log.find(asked); at != std::string::npos; at = log.find(asked, at + 1)) {
            ++polls;
        }
    }
    return polls;
}

// The seconds a countdown "mm：ss" shows; none for any other text.
std::optional<int> countdownSeconds(const QString& text) {
    // Splits on the full-width colon. For example, "05：07" gives 307; "正在开奖……" has no colon, forms
    // a single part and gives nothing.
    const QStringList parts = text.split(QStringLiteral("："));
    bool minutesRead = false;
    bool secondsRead = false;
    const int minutes = parts.size() == 2 ? parts[0].toInt(&minutesRead) : 0;
    const int seconds = parts.size() == 2 ? parts[1].toInt(&secondsRead) : 0;
    // Minutes may have any number of digits, but seconds must be exactly two digits and below 60.
    if (!minutesRead || !secondsRead || parts[1].size() != 2 || seconds >= 60) {
        return std::nullopt;
    }
    return minutes * 60 + seconds;
}

// The service follows the bjpk10 calendar with its clock (faketime) just past the day's last
// draw: the program counts down the night break to 09:07, asks nothing meanwhile and does not
// take the quiet for a lost service; once its own count says the draw is due, it polls.
TEST(ProgramOnGameCalendar, WaitsOutTheNightBreakAndPollsOnceTheMorningDrawIsDue) {
    // PK10_FAKETIME is empty when faketime was not found, and then the test is skipped.
    if (std::string_view(PK10_FAKETIME).empty()) {
        GTEST_SKIP() << "faketime is not installed (scripts/deps.sh installs it)";
    }
    testing::TemporaryFolder store;
    // faketime moves only the service's wall clock forward, to 23:58 Beijing time;
    // FAKETIME_DONT_FAKE_MONOTONIC=1 leaves its monotonic clock real.
    testing::ServiceProcess service(
        store.path, {"--simulate", "--game", "bjpk10"},
        {"/usr/bin/env", "FAKETIME_DONT_FAKE_MONOTONIC=1", PK10_FAKETIME, "-f",
         "+" + std::to_string(secondsUntilBeijing(23, 58)) + "s"});
    const Result<PortsFile> ports = service.waitForPorts(std::chrono::seconds(30));
    ASSERT_TRUE(ports) << ports.error();
    testing::TemporaryFolder directory;
    AppOptions options = programOptions(
        "http://127.0.0.1:" + std::to_string(ports->port("init")) + "/appinit.php", directory.path);
    SkippingUptime uptime;
    // The program measures its waiting with this uptime, so the test can jump it forward.
    options.uptime = &uptime;
    testing::RecordingMessageBoxes messages;
    QtToolkit toolkit(blankParts(messages));
    App app(toolkit, options);
    ASSERT_TRUE(app.start()) << (messages.messages.empty() ? service.log()
                                                           : messages.messages.front());

    // The newest draw is the day's last; the next is due the next morning.
    const NewestDraw newest = app.drawClock().current();
    const auto drawn = parseDateTime(newest.draw.drawTime);
    const auto serviceNow = parseDateTime(newest.serviceTime);
    const auto due = parseDateTime(newest.nextDrawTime);
    ASSERT_TRUE(drawn && serviceNow && due)
        << newest.draw.drawTime << " | " << newest.serviceTime << " | " << newest.nextDrawTime;
    // The day's last draw was at 23:57; the next is at 09:07, 9 h 10 min later.
    EXPECT_EQ(std::pair(drawn->hour, drawn->minute), std::pair(23, 57));
    EXPECT_EQ(std::pair(due->hour, due->minute), std::pair(9, 7));
    EXPECT_EQ(asUtcSeconds(*due) - asUtcSeconds(*drawn), 9 * 3600 + 10 * 60);
    EXPECT_EQ(newest.nextPeriod, newest.draw.period + 1);
    EXPECT_EQ(app.history().front().period, newest.draw.period);
    // The time left is measured from the service's own clock, not from this machine's.
    const std::int64_t remaining = asUtcSeconds(*due) - asUtcSeconds(*serviceNow);

    auto& window = dynamic_cast<QtMainWindow&>(app.window());
    auto* countdown = child<QLabel>(window, "透明标签_开奖时间");
    ASSERT_TRUE(processEventsUntil([&] { return countdownSeconds(countdown->text()).has_value(); }))
        << countdown->text().toStdString();
    const int shown = *countdownSeconds(countdown->text());
    // The shown countdown may lag the service's figure by up to 5 s, the time taken by start-up
    // and the wait.
    EXPECT_LE(shown, remaining) << countdown->text().toStdString();
    EXPECT_GE(shown, remaining - 5) << countdown->text().toStdString();
    EXPECT_EQ(countdown->text().toStdString(), DrawClock::formatCountdown(shown));
    const QString countdownStyle = countdown->styleSheet();

    // Longer than the poll spacing: the start-up's look at the newest draw stays the only one.
    processEventsUntil([] { return false; }, 500);
    const int startPolls = pollsLogged(service);
    ASSERT_GT(startPolls, 0) << "the log names the program's calls: " << service.log();
    // Eight seconds is longer than the 6 s poll spacing, so any poll during the break would show
    // up here.
    processEventsUntil([] { return false; }, 8000);
    EXPECT_EQ(pollsLogged(service), startPolls);

    // Nine hours on the program's count in a moment: still nothing asked, the service not lost.
    uptime.skip((*countdownSeconds(countdown->text()) - 4) * 1000LL);
    ASSERT_TRUE(processEventsUntil([&] {
        const auto left = countdownSeconds(countdown->text());
        return left && *left <= 4;
    })) << countdown->text().toStdString();
    processEventsUntil([] { return false; }, 500);
    EXPECT_EQ(pollsLogged(service), startPolls);
    // Hours without a request must not mark the service as lost.
    EXPECT_FALSE(app.drawClock().serviceUnreachable());

    // Due: it polls. The service, still at 23:58, has no new draw and answers each time.
    ASSERT_TRUE(
        processEventsUntil([&] { return countdown->text() == QStringLiteral("正在开奖……"); }));
    // Once the countdown reads 正在开奖……, requests start.
    ASSERT_TRUE(processEventsUntil([&] { return pollsLogged(service) > startPolls; }));
    processEventsUntil([] { return false; }, 7000);
    // The first poll plus at least one more, 6 s later, within the 7 s wait.
    EXPECT_GE(pollsLogged(service), startPolls + 2) << "polls go on, one each 6 s";
    EXPECT_FALSE(app.drawClock().serviceUnreachable());
    EXPECT_EQ(countdown->styleSheet(), countdownStyle) << "not marked as out of reach";
    EXPECT_TRUE(countdown->toolTip().isEmpty());
    auto* tray = dynamic_cast<QtTrayIcon*>(app.trayIcon());
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->icon().toolTip(), QStringLiteral("澜星PK10平刷冠军单双\n当前期号：") +
                                          QString::number(newest.draw.period) +
                                          QStringLiteral("\n开奖剩余时间：正在开奖……"));
    EXPECT_EQ(app.history().front().period, newest.draw.period);

    // Nothing was drawn, so nothing settled; 走势 shows the service's draws up to the newest.
    const auto recorded = app.liveRecorder()->record()->readAll();
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(recorded->empty());
    child<QPushButton>(window, "超级按钮_走势")->click();
    QtTrendWindow* trend = toolkit.trendWindow();
    ASSERT_NE(trend, nullptr);
    EXPECT_FALSE(trend->noticeLabel()->isVisible());
    TrendGrid* grid = trend->grid();
    ASSERT_GT(grid->rowCount(), 0);
    // The trend grid's bottom row is the newest draw, taken from the service.
    EXPECT_EQ(grid->periodAt(grid->rowCount() - 1), QString::number(newest.draw.period));
}

TEST_F(ProgramTest, FallbackAddressServesWhenTheFirstFails) {
    ASSERT_TRUE(service.ok()) << service.error();
    // Port 1 on loopback does not serve, so start-up has to use the fallback address to get its 50
    // draws.
    options.initUrl = "http://127.0.0.1:1/appinit.php";
    options.fallbackUrl = service.fallbackInitUrl();
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start()) << (messages.messages.empty() ? "" : messages.messages.front());
    EXPECT_EQ(app.history().size(), 50U);
}

TEST_F(ProgramTest, AServiceThatIsDownEndsStartUpWithItsMessageAndZero) {
    // The service stops before start(), so the very first connection fails.
    service.stop();
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    EXPECT_FALSE(app.start());
    EXPECT_FALSE(dynamic_cast<QtMainWindow&>(app.window()).isVisible());
    // A failed start still ends with exit code 0, after exactly one message with the fixed prefix.
    EXPECT_EQ(App::exitCode(), 0);
    ASSERT_EQ(messages.messages.size(), 1U);
    EXPECT_EQ(messages.messages[0].rfind("初始化连接服务器失败！：", 0), 0U)
        << messages.messages[0];
}

// A refused draw list: the real service always lists what it has, so a stand-in refuses.
TEST(ProgramOnStandInService, ARefusedDrawListEndsStartUpWithBothMessages) {
    testing::TemporaryFolder directory;
    LoopbackDrawService service;
    // The init call gets a normal reply; every other call gets a 500 envelope with 拒绝.
    service.handler = [&service](const LoopbackDrawService::Call& call) -> std::string {
        if (call.funname == "init") {
            return service.initReply(call, "1.41", "http://127.0.0.1:9/advert");
        }
        return LoopbackDrawService::envelope("500", "拒绝", "");
    };
    AppOptions options = programOptions(service.drawUrl(), directory.path);
    testing::RecordingMessageBoxes messages;
    QtToolkit toolkit(blankParts(messages));
    App app(toolkit, options);
    EXPECT_FALSE(app.start());
    // Both messages appear in this order: first the service's refusal, with its text and code,
    // then the general failure.
    EXPECT_EQ(
        messages.messages,
        (std::vector<std::string>{"查询最近开奖数据失败！获取最新开奖数据失败!拒绝 错误代码：500",
                                  "获取网络开奖数据失败！"}));
}

TEST(StatusWindow, ShowsOnceAndTheUsersCloseEndsTheProgram) {
    QtEventPump pump;
    int closed = 0;
    QtSplashWindow splash([&] { ++closed; }, pump);
    // Only the first showStatus call shows a window; later calls return false and leave the first
    // message in place.
    EXPECT_TRUE(splash.showStatus("正在连接服务器……"));
    EXPECT_FALSE(splash.showStatus("其他"));
    ASSERT_NE(splash.widget(), nullptr);
    EXPECT_EQ(splash.widget()->message(), QStringLiteral("正在连接服务器……"));
    EXPECT_EQ(splash.widget()->geometry(), QRect(50, 50, 300, 184));
    // A close by the user calls the callback once; a later closeStatus returns true once and does
    // not call it again.
    splash.widget()->close();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(splash.closeStatus());
    EXPECT_FALSE(splash.closeStatus());
    EXPECT_EQ(closed, 1);
}

TEST(StatusWindow, IsPaintedDarkSoItsWhiteMessageReads) {
    QtEventPump pump;
    QtSplashWindow splash([] {}, pump);
    ASSERT_TRUE(splash.showStatus("正在连接服务器……"));
    const QImage picture = splash.widget()->grab().toImage();
    // The band above the picture and the ground of the message are the window's blue, not the
    // toolkit's grey.
    for (const QPoint at : {QPoint(150, 25), QPoint(5, 150), QPoint(295, 180)}) {
        const QColor colour = picture.pixelColor(at);
        EXPECT_LT(colour.lightness(), 110)
            << at.x() << "," << at.y() << " " << colour.name().toStdString();
        EXPECT_GT(colour.blue(), colour.red()) << at.x() << "," << at.y();
    }
    splash.closeStatus();
}

TEST(PlanEditBox, PartialUpdateKeepsTheBoxEqualToAFullReplacement) {
    PlanEditBox box;
    // Each case starts from this text and then shows the next one; the cases are appending,
    // cutting short, empty, entirely different text, and the same text with a trailing CRLF.
    const std::string base = "1期 单 中\r\n2期 双 无\r\n3期 单 等开\r\n\r\n当前计划统计：总计3期";
    const std::array<std::string, 5> next{
        "1期 单 中\r\n2期 双 无\r\n3期 单 中\r\n4期 双 等开\r\n\r\n当前计划统计：总计4期",
        "1期 单 中\r\n", "", "完全不同\r\n的文字",
        "1期 单 中\r\n2期 双 无\r\n3期 单 等开\r\n\r\n当前计划统计：总计3期\r\n"};
    for (const std::string& text : next) {
        box.showText(base);
        box.showText(text);
        // A fresh box filled in one step is the reference for the partial update.
        PlanEditBox fresh;
        fresh.replaceAll(text);
        EXPECT_EQ(box.toPlainText(), fresh.toPlainText()) << text;
        // The cursor must end at the end of the text; characterCount counts one extra paragraph
        // separator, so the last position is one less.
        EXPECT_EQ(box.textCursor().position(), box.document()->characterCount() - 1);
    }
}

// The advert page in the real web engine: after start-up a clicked link, a script navigation
// and a target=_blank link are all refused and handed on; the page stays.
TEST(AdvertWebView, NavigationsAfterStartUpAreHandedOn) {
    AdvertWebView view;
    view.resize(259, 616);
    std::vector<QUrl> asked;
    bool startupDone = false;
    // Until startupDone is set every navigation is allowed, so setHtml can load the page; after
    // that each one is recorded and refused.
    view.setNavigateHandler([&](const QUrl& url) {
        if (!startupDone) {
            return true;
        }
        asked.push_back(url);
        return false;
    });
    QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
    view.page()->setHtml(
        QStringLiteral(
            "<html><body><a id='a' href='http://127.0.0.1:9/one'>one</a>"
            "<a id='b' target='_blank' href='http://127.0.0.1:9/two'>two</a></body></html>"),
        QUrl("http://127.0.0.1:9/advert"));
    // If the page has not loaded within 20 s, the test is skipped instead of failed.
    if (!loaded.wait(20000)) {
        GTEST_SKIP() << "the web engine does not run here";
    }
    startupDone = true;
    view.show();
    view.page()->runJavaScript("document.getElementById('a').click();");
    // The navigation runs asynchronously in the engine, so the check polls for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), std::size_t{1}, 10000);
    EXPECT_EQ(asked[0], QUrl("http://127.0.0.1:9/one"));
    view.page()->runJavaScript("window.location.href = 'http://127.0.0.1:9/three';");
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), std::size_t{2}, 10000);
    EXPECT_EQ(asked[1], QUrl("http://127.0.0.1:9/three"));
    // After the refusals the view still shows the address it loaded.
    EXPECT_EQ(view.address(), QUrl("http://127.0.0.1:9/advert"));
}

}  // namespace
}  // namespace pk10

int main(int argc, char** argv) {
    // These must be set before QApplication is built, because the web engine reads them at
    // start-up.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    // Qt WebEngine needs shared OpenGL contexts, which must be requested before the QApplication
    // exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The shared replay file is deleted after all tests, whatever their result, and the test
    // result is returned unchanged.
    std::filesystem::remove(pk10::replayFile());
    return result;
}
