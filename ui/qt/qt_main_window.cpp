/*
 * Builds the frameless main window: it places the labels, buttons, plan edit box, period combo,
 * history list and a draw timer, and forwards each click and timer tick to the MainWindowHandlers
 * it was given. The MainView and MainWindow calls write into those widgets. The latest draw paints
 * each number tile in its car's colours, history rows go in at the top, and the countdown turns
 * grey while the service is unreachable. The factory makes the advert box only after the first
 * paint, and that box takes the address setAdvertAddress stored whenever that call came. A left
 * press in the top strip drags the window.
 */
#include "ui/qt/qt_main_window.h"

#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "base/text_rules.h"
#include "ui/qt/balloon_tip.h"
#include "ui/qt/car_number_colours.h"
#include "ui/qt/car_numbers_delegate.h"
#include "ui/qt/picture_button.h"
#include "ui/qt/qt_text.h"
#include "ui/shell_texts.h"

namespace pk10 {

namespace {

// Height of the self-drawn caption strip, the same as the minimise and close buttons. A press
// above this y starts a window drag.
constexpr int kCaptionHeight = 33;

// Normal countdown style; showServiceUnreachable swaps it with the grey one below and back.
const QString kCountdownStyle =
    QStringLiteral("color: #c0392b; font-size: 18px; font-weight: bold;");
const QString kUnreachableCountdownStyle =
    QStringLiteral("color: #8a8a8a; font-size: 18px; font-weight: bold;");

// Text (white unless told) on a solid colour.
void paintSolid(QLabel* label, const QColor& colour, const QColor& text = Qt::white) {
    // A label made transparent also stopped having a background of its own; both go.
    label->setAttribute(Qt::WA_TranslucentBackground, false);
    label->setAttribute(Qt::WA_NoSystemBackground, false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::WindowText, text);
    // Without autoFillBackground the Window colour is never painted behind the label, and only the
    // text colour would change.
    label->setPalette(palette);
    label->setAutoFillBackground(true);
}

// The tiles' colour before the first draw, and for a number that names no car.
const QColor kNumberTile(0xc0, 0x39, 0x2b);

}  // namespace

// Every child is parented to this window (or to the period panel), so they all go with it. The
// handlers object is held by pointer and must outlive the window, since the clicks and ticks call
// through it.
QtMainWindow::QtMainWindow(MainWindowHandlers& handlers, AdvertFactory makeAdvert, bool webAdvert)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      handlers_(&handlers),
      makeAdvert_(std::move(makeAdvert)),
      background_(QStringLiteral(":/pk10/background.png")) {
    // Each control gets its design name as its objectName, so findChild can reach it by that name.
    setObjectName(QStringLiteral("启动窗口"));
    setFixedSize(1049, 700);
    move(50, 50);
    // This window counts toward Qt's quit-on-last-window-closed, unlike the status window.
    setAttribute(Qt::WA_QuitOnClose, true);

    titleLabel_ = addLabel("透明标签_窗口标题", {9, 4, 806, 24}, QString());
    titleLabel_->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: bold;"));

    minimiseButton_ = new PictureButton(QPixmap(QStringLiteral(":/pk10/minimise.png")), this);
    minimiseButton_->setObjectName(QStringLiteral("图形按钮2"));
    minimiseButton_->setGeometry(993, 0, 28, 33);
    connect(minimiseButton_, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    closeButton_ = new PictureButton(QPixmap(QStringLiteral(":/pk10/close.png")), this);
    closeButton_->setObjectName(QStringLiteral("图形按钮1"));
    closeButton_->setGeometry(1021, 0, 28, 33);
    connect(closeButton_, &QAbstractButton::clicked, this, &QWidget::close);

    addLabel("透明标签1", {7, 37, 83, 32}, QStringLiteral("实时开奖"))
        ->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #1c3d6e;"));
    periodLabel_ =
        addLabel("透明标签_当前期号", {198, 69, 154, 16}, QStringLiteral("当前期号:00000000-00"));
    // Ten tiles, 50 px apart from x = 33: tile i sits at 33 + 50·i, so the tenth is at 483. Each
    // shows "00" on the default red until showLatestDraw.
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("透明标签_开奖%1").arg(i + 1);
        auto* label = new QLabel(QStringLiteral("00"), this);
        label->setObjectName(name);
        label->setGeometry(33 + 50 * i, 98, 27, 28);
        label->setAlignment(Qt::AlignCenter);
        paintSolid(label, kNumberTile);
        QFont font = label->font();
        font.setBold(true);
        font.setPixelSize(14);
        label->setFont(font);
        numberLabels_[static_cast<std::size_t>(i)] = label;
    }
    addLabel("透明标签17", {65, 171, 115, 16}, QStringLiteral("开奖剩余时间："));
    countdownLabel_ =
        addLabel("透明标签_开奖时间", {183, 167, 152, 24}, QStringLiteral("00：00：00"));
    countdownLabel_->setStyleSheet(kCountdownStyle);

    planEdit_ = new PlanEditBox(this);
    planEdit_->setObjectName(QStringLiteral("编辑框_计划"));
    planEdit_->setGeometry(5, 222, 530, 395);

    periodPanel_ = new QFrame(this);
    periodPanel_->setObjectName(QStringLiteral("画板_期数设置"));
    periodPanel_->setGeometry(332, 222, 186, 32);
    addLabel("透明标签7", {12, 4, 77, 24}, QStringLiteral("公式期数设置"), periodPanel_);
    periodCombo_ = new QComboBox(periodPanel_);
    periodCombo_->setObjectName(QStringLiteral("组合框_公式期数"));
    periodCombo_->setGeometry(89, 5, 40, 20);
    // The texts "1" to "3" are what readFormulaPeriods turns into numbers.
    periodCombo_->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    switchButton_ = new QPushButton(QStringLiteral("切换"), periodPanel_);
    switchButton_->setObjectName(QStringLiteral("超级按钮_期数切换"));
    switchButton_->setGeometry(128, 0, 57, 31);
    connect(switchButton_, &QPushButton::clicked, this, [this] { handlers_->onSwitchPeriods(); });
    // The panel lies inside the plan box's area (x 332–518, y 222–254 within 5–535, 222–617);
    // raise keeps it above the plan box.
    periodPanel_->raise();

    clearButton_ = new QPushButton(QStringLiteral("清理计划并重新获取"), this);
    clearButton_->setObjectName(QStringLiteral("超级按钮_清理计划"));
    clearButton_->setGeometry(178, 621, 146, 34);
    connect(clearButton_, &QPushButton::clicked, this, [this] { handlers_->onClearPlans(); });
    copyButton_ = new QPushButton(QStringLiteral("复制"), this);
    copyButton_->setObjectName(QStringLiteral("超级按钮_复制"));
    copyButton_->setGeometry(451, 622, 57, 31);
    connect(copyButton_, &QPushButton::clicked, this, &QtMainWindow::copyPlan);
    recordButton_ = new QPushButton(QStringLiteral("实测记录"), this);
    recordButton_->setObjectName(QStringLiteral("超级按钮_实测记录"));
    recordButton_->setGeometry(370, 622, 75, 31);
    connect(recordButton_, &QPushButton::clicked, this, [this] { handlers_->onShowLiveRecord(); });
    trendButton_ = new QPushButton(QStringLiteral("走势"), this);
    trendButton_->setObjectName(QStringLiteral("超级按钮_走势"));
    trendButton_->setGeometry(327, 622, 40, 31);
    connect(trendButton_, &QPushButton::clicked, this, [this] { handlers_->onShowTrend(); });

    addLabel("透明标签2", {546, 37, 230, 32}, QStringLiteral("历史开奖"))
        ->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #1c3d6e;"));
    QLabel* columns =
        addLabel("标签1", {546, 69, 230, 25}, QStringLiteral("     开奖期号        开奖号"));
    paintSolid(columns, QColor(0x1c, 0x3d, 0x6e));
    historyList_ = new QTreeWidget(this);
    historyList_->setObjectName(QStringLiteral("超级列表框_历史开奖"));
    historyList_->setGeometry(546, 93, 230, 565);
    historyList_->setColumnCount(2);
    historyList_->setHeaderLabels({QStringLiteral("开奖期号"), QStringLiteral("开奖号")});
    historyList_->setHeaderHidden(true);  // 标签1 above the list carries the column captions
    historyList_->setRootIsDecorated(false);
    // Narrow enough that all ten numbers of a draw fit beside the period.
    QFont listFont = historyList_->font();
    listFont.setPixelSize(10);
    historyList_->setFont(listFont);
    historyList_->setIndentation(0);
    // The period column gets 50 px, and the rest of the 230 px goes to the numbers.
    historyList_->setColumnWidth(0, 50);
    historyList_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Each number on its car's colour.
    historyList_->setItemDelegateForColumn(1, new CarNumbersDelegate(historyList_));

    // One balloon is reused for every copyPlan.
    balloon_ = new BalloonTip(this);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("时钟_剩余开奖时间"));
    // The timer is made stopped; setDrawTimerRunning starts it and stops it.
    connect(timer_, &QTimer::timeout, this, [this] { handlers_->onDrawTimerTick(); });

    // This has to happen before the first show, since it exists to avoid remaking the native
    // window later.
    if (webAdvert) {
        prepareForGpuChild();
    }
}

void QtMainWindow::prepareForGpuChild() {
    // A window that gains its first GPU-drawn child (the web view) after it was shown is made
    // anew as another native window: it blinks, and the window manager and the user lose the
    // one they had. A hidden GL widget present from the start makes the window GPU-composed
    // from its first paint, so the web view joins it as it is. Platforms that compose no GPU
    // children (offscreen, minimal) neither make the window anew nor support the GL widget.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return;
    }
    // Parented to the window, so the GL widget lives as long as it does. Its presence, not its
    // content, is what matters.
    auto* surface = new QOpenGLWidget(this);
    surface->setObjectName(QStringLiteral("gpuSurface"));
    surface->setGeometry(0, 0, 1, 1);
    surface->hide();
}

// Runs once, from the zero-delay timer that paintEvent schedules. An address set before the box
// existed is applied here; later ones go straight through setAdvertAddress.
void QtMainWindow::createAdvert() {
    advert_ = makeAdvert_(this);
    advert_->setObjectName(QStringLiteral("超文本浏览框1"));
    advert_->setGeometry(786, 42, 259, 616);
    // Each navigation reaches the handler as a fully percent-encoded string. The handler's return
    // value becomes the box's answer.
    advert_->setNavigateHandler([this](const QUrl& url) {
        return handlers_->onAdvertNavigate(url.toString(QUrl::FullyEncoded).toStdString());
    });
    advert_->show();
    // An empty URL means setAdvertAddress has not been called yet.
    if (!advertAddress_.isEmpty()) {
        advert_->setAddress(advertAddress_);
    }
}

// With no parent given, the label goes on the window itself. It is transparent so the background
// picture shows through; paintSolid undoes that.
QLabel* QtMainWindow::addLabel(const char* name, const QRect& place, const QString& text,
                               QWidget* parent) {
    auto* label = new QLabel(text, parent != nullptr ? parent : this);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(place);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

void QtMainWindow::setCountdownText(std::string_view text) {
    countdownLabel_->setText(qs(text));
}

// Each row is inserted at index 0. Adding periods 1, 2 and 3 in that order leaves the list reading
// 3, 2, 1.
void QtMainWindow::addHistoryRow(std::string_view period, std::string_view numbers) {
    auto* row = new QTreeWidgetItem(QStringList{qs(period)});
    historyList_->insertTopLevelItem(0, row);
    row->setText(1, qs(numbers));
}

// Part i fills tile i. A number carNumberColours knows gets that car's background and text
// colours; any other gets the red tile with white text. Tiles beyond the count of parts keep what
// they showed.
void QtMainWindow::showLatestDraw(std::string_view periodCaption, std::string_view numbers) {
    periodLabel_->setText(qs(periodCaption));
    const std::vector<std::string> parts = latestDrawParts(numbers);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const QString number = qs(parts[i]);
        numberLabels_[i]->setText(number);
        const std::optional<CarNumberColours> colours = carNumberColours(number);
        paintSolid(numberLabels_[i], colours ? colours->background : kNumberTile,
                   colours ? colours->text : QColor(Qt::white));
    }
}

void QtMainWindow::showServiceUnreachable(bool unreachable) {
    // The countdown keeps its text; grey and a tooltip say that the service is being retried.
    countdownLabel_->setStyleSheet(unreachable ? kUnreachableCountdownStyle : kCountdownStyle);
    countdownLabel_->setToolTip(unreachable ? qs(kServiceRetryingText) : QString());
}

void QtMainWindow::setDrawTimerRunning(bool running) {
    if (running) {
        // A 100 ms interval calls onDrawTimerTick ten times a second while the timer runs.
        timer_->start(100);
    } else {
        timer_->stop();
    }
}

std::int32_t QtMainWindow::readFormulaPeriods() const {
    // Converts the combo's current text, "1" to "3", with textToInt.
    return textToInt(periodCombo_->currentText().toStdString());
}

void QtMainWindow::setTitle(std::string_view title) {
    setWindowTitle(qs(title));
    titleLabel_->setText(qs(title));
}

void QtMainWindow::selectFormulaItem(int index) {
    // An out-of-range index becomes -1, which leaves the combo with no selection.
    // selectedFormulaItem then returns -1.
    periodCombo_->setCurrentIndex(index >= 0 && index < periodCombo_->count() ? index : -1);
}

int QtMainWindow::selectedFormulaItem() const {
    return periodCombo_->currentIndex();
}

void QtMainWindow::setPeriodPanelWhite() {
    QPalette palette = periodPanel_->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 255));
    periodPanel_->setPalette(palette);
    // The white colour only appears once autoFillBackground is on.
    periodPanel_->setAutoFillBackground(true);
}

void QtMainWindow::clearHistoryRows() {
    historyList_->clear();
}

void QtMainWindow::setAdvertAddress(std::string_view address) {
    // The address is kept even while advert_ is null, so createAdvert can apply it later.
    advertAddress_ = QUrl(qs(address));
    if (advert_ != nullptr) {
        advert_->setAddress(advertAddress_);
    }
}

void QtMainWindow::showAndActivate() {
    // From the tray the window may be minimised: it comes back as it was before.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Only stops the timer and hides. Every widget stays, so showAndActivate can bring the window
// back.
void QtMainWindow::destroyWindow() {
    timer_->stop();
    hide();
}

void QtMainWindow::copyPlan() {
    QGuiApplication::clipboard()->setText(planEdit_->toPlainText());
    // The balloon point is the copy button's horizontal middle at its top edge, in screen
    // coordinates. With the window at (50, 50): x = 50 + 451 + 57/2 = 529.5, truncated to 529, and
    // y = 50 + 622 = 672.
    const double x = geometry().x() + copyButton_->geometry().x() + copyButton_->width() / 2.0;
    lastBalloonPoint_ = QPoint(static_cast<int>(x), geometry().y() + copyButton_->geometry().y());
    lastBalloonText_ = QStringLiteral("已复制到剪辑版");
    // The balloon stays 3000 ms; the point and text are kept for lastBalloonPoint and
    // lastBalloonText.
    balloon_->showAt(lastBalloonPoint_, lastBalloonText_, 3000);
}

void QtMainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background picture is stretched over the whole 1049 × 700 client area.
    painter.drawPixmap(rect(), background_);
    // Starting the web engine takes longer than everything else the window shows, so the
    // advert box is made only once the window has been painted: the user reads the draws while
    // the advert loads.
    if (advert_ == nullptr && !advertScheduled_) {
        // The flag is set before scheduling. advert_ stays null until the timer fires, so without
        // the flag every paint in between would schedule another box.
        advertScheduled_ = true;
        QTimer::singleShot(0, this, &QtMainWindow::createAdvert);
    }
}

void QtMainWindow::mousePressEvent(QMouseEvent* event) {
    // The window has no system caption, so its own caption strip moves it.
    dragging_ = event->button() == Qt::LeftButton && event->position().y() < kCaptionHeight;
    // The offset is the cursor minus the frame's top-left. Frame at (50, 50) and press at (300,
    // 60) give (250, 10); a cursor at (400, 100) then puts the frame at (150, 90), so the grabbed
    // point stays under the cursor.
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void QtMainWindow::mouseMoveEvent(QMouseEvent* event) {
    // The window moves only while the left button is held. dragging_ keeps its value until the
    // next press, so a move with the button up does nothing.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
    }
}

}  // namespace pk10
