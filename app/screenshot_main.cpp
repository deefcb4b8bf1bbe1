// pk10-screenshot: starts the program against a draw service, lets the window settle and saves a
// picture of the main window. Used by scripts/screenshot.sh; not part of the product.
//   pk10-screenshot <init url> <output.png> [milliseconds to wait] [web|blank|bare]
//                   [record|trend|desktop]
// "blank" replaces the web view by an empty advert box; "bare" shows an empty window of the main
// window's size instead of the program (the baseline for the start-up time). "record" pictures the
// 实测记录 window instead, over a record made by following the real 2016 draws live. Prints the
// time from start until the window's first paint and the resident memory of this process and
// every process it started. The live record is screenshot-record.sqlite3 in the working directory.
// "desktop" waits for the next settled forecast and pictures the whole screen, with the notice and
// the tray icon (on an X server with a notification server and a tray).
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "draws/draw_csv.h"
#include "plans/plan_controller.h"
#include "plans/plan_setup.h"
#include "record/live_recorder.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/qt/qt_trend_window.h"
#include "ui/time_functions.h"

namespace {

class PrintedMessages final : public pk10::MessageBoxes {
public:
    void showMessage(std::string_view text) override {
        std::fprintf(stderr, "信息：%.*s\n", static_cast<int>(text.size()), text.data());
    }
    bool askOkCancel(std::string_view text) override {
        showMessage(text);
        return false;
    }
};

// Notes when a widget is painted for the first time.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& sinceStart) : sinceStart_(&sinceStart) {}
    qint64 elapsed() const { return elapsed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && elapsed_ < 0) {
            elapsed_ = sinceStart_->elapsed();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer* sinceStart_;
    qint64 elapsed_ = -1;
};

struct ProcessMemory {
    int pid = 0;
    std::string name;
    long rssKb = 0;
};

std::string procField(int pid, const char* file, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return line.substr(std::string(key).size());
        }
    }
    return {};
}

// This process and all its descendants, with their resident memory.
std::vector<ProcessMemory> processTree() {
    std::vector<int> pids{static_cast<int>(::getpid())};
    for (std::size_t i = 0; i < pids.size(); ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const int pid = std::stoi(name);
            std::istringstream ppid(procField(pid, "status", "PPid:"));
            int parent = 0;
            if (ppid >> parent && parent == pids[i]) {
                pids.push_back(pid);
            }
        }
    }
    std::vector<ProcessMemory> out;
    for (const int pid : pids) {
        ProcessMemory p{pid, {}, 0};
        std::istringstream name(procField(pid, "status", "Name:"));
        name >> p.name;
        std::istringstream rss(procField(pid, "status", "VmRSS:"));
        rss >> p.rssKb;
        out.push_back(p);
    }
    return out;
}

void printMemory() {
    long total = 0;
    for (const ProcessMemory& p : processTree()) {
        std::fprintf(stderr, "rss %d %s %.1f MB\n", p.pid, p.name.c_str(), p.rssKb / 1024.0);
        total += p.rssKb;
    }
    std::fprintf(stderr, "rss total %.1f MB\n", total / 1024.0);
}

void settle(int waitMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

class StepClock final : public pk10::Clock {
public:
    std::int64_t unixNow() const override { return now; }
    std::int32_t utcOffsetAt(std::int64_t) const override { return 8 * 3600; }
    std::int64_t now = 0;
};

// A record as live use would leave it: the product's plan follows the real 2016 draws one
// by one as they came, and every forecast that was on screen before its draw is recorded.
void followRealDraws(const std::filesystem::path& file) {
    std::ifstream in(PK10_SOURCE_DIR "/data/pk10-draws-2016.csv", std::ios::binary);
    const auto draws = pk10::readDrawCsv(in);
    pk10::SystemUptime uptime;
    pk10::PlanSetup setup(uptime);
    setup.addProductPlan("冠军单双", "冠军单双", 3);
    pk10::DrawHistory history;
    pk10::NoEventPump pump;
    pk10::PlanController controller(setup.manager, history, uptime, pump);
    pk10::LiveRecorder recorder(file);
    StepClock clock;
    controller.recordTo(recorder, clock);
    if (!draws) {
        return;
    }
    for (const pk10::Draw& draw : *draws) {
        const auto at = pk10::parseDateTime(draw.drawTime);
        clock.now = at ? pk10::localToUnix(clock, *at) : clock.now + 300;
        controller.onNewDraw(draw);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: pk10-screenshot <init url> <output.png> [wait ms] [web|blank|bare] "
                     "[record|trend|desktop]\n");
        return 2;
    }
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QElapsedTimer sinceStart;
    sinceStart.start();
    const std::string mode = argc > 4 ? argv[4] : "web";
    const int waitMs = argc > 3 ? std::stoi(argv[3]) : 4000;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    FirstPaint firstPaint(sinceStart);

    if (mode == "bare") {
        QWidget window;
        window.setFixedSize(1049, 700);
        window.installEventFilter(&firstPaint);
        window.show();
        while (firstPaint.elapsed() < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        std::fprintf(stderr, "window visible after %lld ms\n",
                     static_cast<long long>(firstPaint.elapsed()));
        settle(waitMs);
        printMemory();
        return 0;
    }

    PrintedMessages messages;
    pk10::QtToolkit::Parts parts;
    parts.messages = &messages;
    if (mode == "blank") {
        parts.advert = [](QWidget* parent) -> pk10::AdvertBox* {
            return new pk10::BlankAdvertBox(parent);
        };
    }
    pk10::QtToolkit toolkit(parts);
    pk10::AppOptions options;
    options.initUrl = argv[1];
    // The picture never touches the user's own record: it keeps one in the working directory.
    options.liveRecordFile = std::filesystem::current_path() / "screenshot-record.sqlite3";
    const bool record = argc > 5 && std::string(argv[5]) == "record";
    const bool trend = argc > 5 && std::string(argv[5]) == "trend";
    const bool desktop = argc > 5 && std::string(argv[5]) == "desktop";
    if (record) {
        std::filesystem::remove(options.liveRecordFile);
        followRealDraws(options.liveRecordFile);
    }
    pk10::App app(toolkit, options);
    auto* window = dynamic_cast<QWidget*>(&app.window());
    if (window == nullptr) {
        return 1;
    }
    window->installEventFilter(&firstPaint);
    if (!app.start()) {
        return 1;
    }
    while (firstPaint.elapsed() < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::fprintf(stderr, "window visible after %lld ms\n",
                 static_cast<long long>(firstPaint.elapsed()));
    settle(waitMs);
    printMemory();
    // PK10_DUMP_HISTORY=1: the draws the program holds, newest first, for end-to-end checks.
    if (qEnvironmentVariableIsSet("PK10_DUMP_HISTORY")) {
        for (const pk10::Draw& draw : app.history()) {
            std::printf("%s %s\n", pk10::periodText(draw.period).c_str(), draw.numbers.c_str());
        }
        std::fflush(stdout);
    }
    if (record) {
        auto* main = dynamic_cast<pk10::QtMainWindow*>(&app.window());
        main->recordButton()->click();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return toolkit.recordWindow()->grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    if (desktop) {
        const auto settled = [&] {
            pk10::LiveRecord* kept = app.liveRecorder()->record();
            const auto all = kept != nullptr ? kept->readAll() : std::nullopt;
            return all ? all->size() : 0;
        };
        const std::size_t before = settled();
        QElapsedTimer waited;
        waited.start();
        while (settled() == before && waited.elapsed() < 120000) {
            settle(200);
        }
        settle(1500);  // the notification server draws its notice
        return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[2]))
                   ? 0
                   : 1;
    }
    if (trend) {
        auto* main = dynamic_cast<pk10::QtMainWindow*>(&app.window());
        main->trendButton()->click();
        for (int i = 0; i < 40; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return toolkit.trendWindow() != nullptr &&
                       toolkit.trendWindow()->grab().save(QString::fromLocal8Bit(argv[2]))
                   ? 0
                   : 1;
    }
    return window->grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
