// The whole program on a desktop of its own: an X server, a private session bus and a real
// notification server (dunst), against the real draw service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QPlatformSurfaceEvent>
#include <QWebEngineView>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "app/app.h"
#include "tests/support/desktop_session.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tls_front.h"
#include "tests/ui/shell_fakes.h"
#include "ui/qt/advert_web_view.h"
#include "ui/qt/qt_desktop_notices.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/settings_file.h"

namespace pk10 {

// Points at the session that main creates before any test runs; tests read dunst's notices through
// it and the fixture's SetUp refuses to run without it. It is null until main sets it.
testing::DesktopSession* desktop = nullptr;

namespace {

using testing::DrawServiceFixture;

// Every notice the program posts carries this as its summary, which is how programNotices tells
// them from the markers and other senders; the settings file is also found under it.
const std::string kTitle = "澜星PK10平刷冠军单双";

// Runs the Qt event loop in slices of at most 20 ms until `done` holds or `ms` milliseconds have
// passed, then asks `done` once more so a condition met during the last slice still counts. A
// predicate that is always false turns it into a pause of `ms` that keeps events flowing.
bool processEventsUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// An uptime ten times as fast as the real one: the program's 30 s without the service pass in
// 3 s, with everything else it counts on the uptime.
class FastUptime final : public Uptime {
public:
    std::uint32_t milliseconds() const override {
        const auto real = std::chrono::steady_clock::now() - start_;
        // Starts at 1000 and adds ten times the real milliseconds since construction: after 3 s of
        // real time it reads 1000 + 30000 = 31000, so 30 s of program time have passed. The result
        // is truncated to 32 bits.
        return 1000 + static_cast<std::uint32_t>(
                          10 * std::chrono::duration_cast<std::chrono::milliseconds>(real).count());
    }

private:
    // Taken when the object is built, so the count starts when the test creates it, before the App
    // is started.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The program's own notices, the service's and the period count taken from `notices`.
std::vector<testing::DesktopSession::Notice> programNotices(std::size_t from) {
    // Walks dunst's list from index `from`, a size taken before the program started, and keeps in
    // order only those whose summary is the program's title; markers and notices of earlier tests
    // drop out.
    std::vector<testing::DesktopSession::Notice> own;
    const auto all = desktop->notices();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].summary == kTitle) {
            own.push_back(all[i]);
        }
    }
    return own;
}

// Waits until dunst has taken every notice this process sent so far: a marker sent after them on
// the same session bus connection arrives after them.
bool noticesSentSoFarArrived() {
    // Static so each call sends a summary no earlier call used; a marker left from a previous wait
    // can then never satisfy this one.
    static int markers = 0;
    const std::string marker = "marker " + std::to_string(++markers);
    QtDesktopNotices notices([](const std::string&) {});
    notices.post(NoticeKind::Service, marker, marker);
    // Uses processEventsUntil's default 20 s limit; false means the marker never showed in dunst's
    // list.
    return processEventsUntil([&] {
        const auto all = desktop->notices();
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& notice) { return notice.summary == marker; });
    });
}

// Tells the connection notices from the forecast notices by a phrase in the body; both messages
// the lost-service test checks contain it.
bool isServiceNotice(const testing::DesktopSession::Notice& notice) {
    return notice.body.find("开奖服务器") != std::string::npos;
}

class DesktopProgramTest : public ::testing::Test {
protected:
    DesktopProgramTest() {
        options.initUrl = "";
        options.fallbackUrl = "http://127.0.0.1:1/";
        // The working directory and the live record file both lie in the temporary folder, so
        // settings written there before start are the ones the App reads.
        options.workingDirectory = directory.path;
        options.liveRecordFile = directory.path / "live-record.sqlite3";
        parts.messages = &messages;
        // A blank box keeps the web engine out of every test but the one that clears this factory
        // to get the engine's own view.
        parts.advert = [](QWidget* parent) -> AdvertBox* { return new BlankAdvertBox(parent); };
        parts.onSplashClosed = [] {};
    }

    // An assertion in SetUp ends the test before its body runs.
    void SetUp() override { ASSERT_TRUE(desktop->ok()) << desktop->error(); }

    testing::TemporaryFolder directory;
    AppOptions options;
    testing::RecordingMessageBoxes messages;
    QtToolkit::Parts parts;
};

TEST_F(DesktopProgramTest, EachSettledForecastIsOneNoticeWithItsPlanBoxLine) {
    DrawServiceFixture::Settings settings;
    // A short interval keeps the wait for enough settled forecasts inside the 180 s limit below.
    settings.intervalSeconds = 1;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    options.initUrl = service.initUrl();
    // One period per forecast: misses in a row come soon.
    ASSERT_TRUE(SettingsFile::inDirectory(directory.path, kTitle).write("公式期数", "1"));
    // dunst's list spans every test in this process; only notices past this count belong to this
    // test.
    const std::size_t before = desktop->notices().size();
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start());
    EXPECT_TRUE(app.drawNotices().enabled()) << "on unless the settings say otherwise";
    // Until a final miss makes a run of two or more (nearly certain within 40 draws; the time
    // allows for a machine busy with other tests).
    const auto runToldOrEnough = [&] {
        // Done at 40 notices, or once at least three exist and one of them carries the miss-run
        // line.
        const auto notices = programNotices(before);
        return notices.size() >= 40 ||
               (notices.size() >= 3 &&
                std::any_of(notices.begin(), notices.end(), [](const auto& n) {
                    return n.body.find("\n已连挂") != std::string::npos;
                }));
    };
    ASSERT_TRUE(processEventsUntil(runToldOrEnough, 180000));
    // Stopping the timer freezes the record and the notices, so the expected list and the notices
    // compared below cannot grow apart between the two reads.
    app.window().setDrawTimerRunning(false);

    // What the program should have told: every live entry in the record, in the words of the plan
    // box's one-period line, with the misses in a row up to it. The words are spelled out here,
    // not made by the code that makes the notices.
    const Plan& plan = *app.planManager().planAt(1);
    std::vector<std::string> expected;
    const auto recorded = app.liveRecorder()->record()->readAll();
    ASSERT_TRUE(recorded);
    for (const LiveRecordEntry& e : *recorded) {
        auto at = std::find_if(plan.entries.begin(), plan.entries.end(),
                               [&](const PlanEntry& p) { return p.firstPeriod == e.firstPeriod; });
        ASSERT_NE(at, plan.entries.end()) << e.firstPeriod;
        // Counts consecutive Miss entries backwards from this entry, itself included, stopping at
        // the first other state or at the plan's first entry: states Hit, Miss, Miss ending here
        // give 2; an entry that is not a miss gives 0.
        int missRun = 0;
        for (auto it = at;; --it) {
            if (it->state != EntryState::Miss) {
                break;
            }
            ++missRun;
            if (it == plan.entries.begin()) {
                break;
            }
        }
        std::ostringstream body;
        body << e.firstPeriod << "期 冠军单双【" << e.forecast << "】 " << e.resultPeriod << "期→"
             << (e.hit ? "中" : "无");
        // The run line is added only for a miss with at least two misses in a row; a single miss
        // ends with the result alone.
        if (!e.hit && missRun >= 2) {
            body << "\n已连挂" << missRun << "期";
        }
        expected.push_back(body.str());
    }
    // dunst may receive the last notices after the record is written, so wait up to 5 s for at
    // least as many as expected.
    ASSERT_TRUE(
        processEventsUntil([&] { return programNotices(before).size() >= expected.size(); }, 5000));
    const auto told = programNotices(before);
    std::vector<std::string> bodies;
    for (const auto& notice : told) {
        EXPECT_FALSE(isServiceNotice(notice)) << notice.body;
        // All notices share the first one's id: each replaces the previous one in dunst rather
        // than adding to it.
        EXPECT_EQ(notice.id, told.front().id) << "each replaces the one before";
        bodies.push_back(notice.body);
    }
    // Comparing whole vectors checks count and order as well as wording.
    EXPECT_EQ(bodies, expected);
    // Makes sure the miss-run branch was really exercised rather than passed with no run at all.
    EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(), [](const std::string& body) {
        return body.find("\n已连挂") != std::string::npos;
    }));
}

TEST_F(DesktopProgramTest, NothingIsToldWhileTheSettingIsOff) {
    DrawServiceFixture::Settings settings;
    settings.intervalSeconds = 1;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    options.initUrl = service.initUrl();
    const SettingsFile file = SettingsFile::inDirectory(directory.path, kTitle);
    ASSERT_TRUE(file.write("公式期数", "1"));
    ASSERT_TRUE(file.write("开奖通知", "0"));
    const std::size_t before = desktop->notices().size();
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start());
    EXPECT_FALSE(app.drawNotices().enabled());
    // Three settled record entries show forecasts were decided while the setting was off.
    ASSERT_TRUE(processEventsUntil(
        [&] { return app.liveRecorder()->record()->readAll()->size() >= 3; }, 30000));
    // Without the marker an empty result could only mean the notices had not reached dunst yet.
    ASSERT_TRUE(noticesSentSoFarArrived());
    EXPECT_TRUE(programNotices(before).empty());
}

TEST_F(DesktopProgramTest, TheServiceLostForThirtySecondsAndBackIsToldOnceEach) {
    testing::TemporaryFolder store;
    DrawServiceFixture::Settings settings;
    settings.intervalSeconds = 2;
    settings.dbPath = (store.path / "draws.sqlite").string();
    // Fixed ports and a stored database let the service rebuilt below listen where the program
    // already points and keep its draws.
    settings.port = testing::freeLoopbackPort();
    settings.initPort = testing::freeLoopbackPort();
    // Held in an optional so the service can be destroyed and rebuilt in place with the same
    // settings.
    auto service = std::make_optional<DrawServiceFixture>(settings);
    ASSERT_TRUE(service->ok()) << service->error();
    options.initUrl = service->initUrl();
    FastUptime uptime;
    // With the fast uptime the 30 s threshold passes in about 3 s of real time.
    options.uptime = &uptime;
    const std::size_t before = desktop->notices().size();
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    ASSERT_TRUE(app.start());

    // Destroying the fixture stops the service; every later poll fails.
    service.reset();
    const auto serviceNotices = [&] {
        std::vector<testing::DesktopSession::Notice> found;
        for (const auto& notice : programNotices(before)) {
            if (isServiceNotice(notice)) {
                found.push_back(notice);
            }
        }
        return found;
    };
    ASSERT_TRUE(processEventsUntil([&] { return serviceNotices().size() == 1; }));
    EXPECT_EQ(serviceNotices()[0].body, "无法连接开奖服务器，正在自动重试……");
    // One real second is ten seconds of program uptime; no second lost notice may come in that
    // time.
    processEventsUntil([] { return false; }, 1000);
    EXPECT_EQ(serviceNotices().size(), 1U) << "told once";

    service.emplace(settings);
    ASSERT_TRUE(service->ok()) << service->error();
    ASSERT_TRUE(processEventsUntil([&] { return serviceNotices().size() == 2; }));
    const auto told = serviceNotices();
    EXPECT_EQ(told[1].body, "已重新连接开奖服务器。");
    EXPECT_EQ(told[1].id, told[0].id) << "back replaces lost";
}

TEST_F(DesktopProgramTest, TheWindowShownFirstIsTheOneThatShowsTheAdvertPage) {
    DrawServiceFixture service;
    ASSERT_TRUE(service.ok()) << service.error();
    options.initUrl = service.initUrl();
    // With no factory the toolkit builds the engine's view, whose loading is what could remake the
    // native window.
    parts.advert = nullptr;  // the web engine's own view
    QtToolkit toolkit(parts);
    App app(toolkit, options);
    // A reference dynamic_cast throws std::bad_cast if the window is not a QtMainWindow.
    auto& window = dynamic_cast<QtMainWindow&>(app.window());

    // Counts every native window the main window loses from its first show on.
    struct SurfaceWatch final : QObject {
        // Counts native surfaces about to be destroyed and returns false so every event still
        // reaches the window.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::PlatformSurface &&
                static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                    QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
                ++destroyed;
            }
            return false;
        }
        int destroyed = 0;
    } watch;
    // Installed before start so the first show is already watched.
    window.installEventFilter(&watch);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(window.isVisible());
    const WId first = window.winId();
    ASSERT_NE(first, 0U);

    // The advert box exists only some time after start, so it is polled for.
    ASSERT_TRUE(processEventsUntil([&] { return window.advertBox() != nullptr; }));
    auto* advert = dynamic_cast<AdvertWebView*>(window.advertBox());
    ASSERT_NE(advert, nullptr);
    bool loaded = false;
    QObject::connect(advert->view(), &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    ASSERT_TRUE(processEventsUntil([&] { return loaded; }, 30000));
    // A short pause after the load lets a window remade just after loadFinished still be counted.
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(watch.destroyed, 0) << "the native window was made anew";
    EXPECT_EQ(window.winId(), first);
    window.removeEventFilter(&watch);
}

TEST(DesktopNoticesWithoutABus, NothingIsShownAndTheLogSaysSoOnce) {
    std::vector<std::string> logged;
    // A bus at a path in a missing directory leaves the connection unconnected, so every post
    // fails.
    QtDesktopNotices notices(
        [&](const std::string& line) { logged.push_back(line); },
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none"));
    notices.post(NoticeKind::Forecast, kTitle, "a");
    notices.post(NoticeKind::Service, kTitle, "b");
    // Two failed posts of different kinds write a single log line.
    EXPECT_EQ(logged.size(), 1U);
    EXPECT_EQ(notices.noticeId(NoticeKind::Forecast), 0U);
}

}  // namespace
}  // namespace pk10

// The session must exist and the environment be set before QApplication is built, since Qt reads
// the display, bus and platform when it starts; the process fails with 1 when there is no session,
// before any test runs.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    pk10::testing::DesktopSession session;
    if (!session.ok()) {
        std::fprintf(stderr, "no desktop session: %s\n", session.error().c_str());
        return 1;
    }
    pk10::desktop = &session;
    qputenv("DISPLAY", QByteArray::fromStdString(session.display()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(session.busAddress()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Turns off the web engine's sandbox for the engine processes that the advert test starts.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt requires this attribute to be set before the application object exists when the web
    // engine is used.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
