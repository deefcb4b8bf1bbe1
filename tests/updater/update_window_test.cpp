// The updater against a loopback download: its window, its log without a display, and a stall.
#include "updater/update_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <sstream>

#include "support/raw_http_server.h"
#include "updater/system_update_environment.h"
#include "updater/update_fixture.h"

namespace pk10 {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;

// Serves `body` at about 40 KB/s.
RawHttpServer::Handler slowly(const std::string& body) {
    // Sends 2048 bytes then waits 50 ms, about 40 KB/s; the 40979-byte body takes about a second.
    return [body](RawHttpServer::Connection& c) {
        bool open = c.send(
            RawHttpServer::head(200, "Content-Length: " + std::to_string(body.size()) + "\r\n"));
        // Stops once a send or pause fails, as when the client cancels and closes the connection.
        for (std::size_t at = 0; open && at < body.size(); at += 2048) {
            open = c.send(std::string_view(body).substr(at, 2048)) && c.pause(50ms);
        }
    };
}

// Downloads for real, shown by the progress under test; the program's end and start are noted.
class DownloadingEnvironment final : public UpdateEnvironment {
public:
    // Logs to /dev/null; progress and pump belong to the caller and must outlive this object.
    DownloadingEnvironment(UpdateProgress& progress, EventPump& pump, TransferLimits limits)
        : system_("/dev/null", progress, pump, limits) {}
    TransferResult download(const std::string& url) override { return system_.download(url); }
    void waitForProgramExit() override {}
    bool startProgram(const std::filesystem::path& program) override {
        started.push_back(program);
        return true;
    }
    void report(const std::string& message) override { reports.push_back(message); }

    SystemUpdateEnvironment system_;
    std::vector<std::filesystem::path> started;
    std::vector<std::string> reports;
};

class UpdateWindowTest : public ::testing::Test {
protected:
    UpdateOutcome run(UpdateProgress& progress, EventPump& pump,
                      TransferLimits limits = TransferLimits::download()) {
        // Kept in a member so tests can read started and reports after run returns.
        environment = std::make_unique<DownloadingEnvironment>(progress, pump, limits);
        UpdateInstaller installer(folder.path, ed25519PublicKey(testing::testPrivateKey()),
                                  *environment);
        return installer.run({"澜星", "1.41", "1.5", server.url("/pk10"), "pk10"});
    }

    testing::TemporaryFolder folder;
    std::filesystem::path program = folder.path / "pk10";
    std::string oldBytes = "#!/bin/sh\necho old\n";
    std::string newBytes = "#!/bin/sh\necho new\n" + std::string(40 << 10, '#');
    bool stall = false;
    RawHttpServer server{[this](RawHttpServer::Connection& c) {
        // The manifest is matched on the request line's start; every other request gets the
        // program.
        if (c.request().starts_with("GET /pk10.manifest ")) {
            c.send(RawHttpServer::head(200) + testing::manifestText(newBytes, "1.5", "澜星"));
        } else if (stall) {
            // Claims 100000 bytes but sends 999, then stays silent for a minute so the stall limit
            // must end it.
            c.send(RawHttpServer::head(200, "Content-Length: 100000\r\n") +
                   newBytes.substr(0, 999));
            c.pause(60s);
        } else {
            slowly(newBytes)(c);
        }
    }};
    std::unique_ptr<DownloadingEnvironment> environment;

    void SetUp() override { testing::writeFile(program, oldBytes, 0755); }
};

TEST_F(UpdateWindowTest, ShowsTheDownloadAndCancelStartsTheOldProgramUntouched) {
    UpdateWindow window("澜星 1.5");
    window.show();
    QString shown;
    int barValue = -1;
    // At 400 ms the second-long download is underway, so the bar is between its ends when cancel
    // is clicked.
    QTimer::singleShot(400, &window, [&] {
        shown = window.statusText();
        barValue = window.progressBar()->value();
        window.cancelButton()->click();
    });
    // The window serves as both progress and event pump, so its timer and click are handled during
    // the download.
    const UpdateOutcome outcome = run(window, window);

    EXPECT_TRUE(shown.startsWith("正在下载新版本 …\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(" / 40.0 KB, ")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("KB/s")) << shown.toStdString();
    EXPECT_GT(barValue, 0);
    EXPECT_LT(barValue, window.progressBar()->maximum());
    EXPECT_FALSE(outcome.installed);
    EXPECT_NE(outcome.reason.find("was cancelled"), std::string::npos) << outcome.reason;
    EXPECT_EQ(testing::readFile(program), oldBytes);
    EXPECT_EQ(environment->started, std::vector<std::filesystem::path>{program});
    EXPECT_EQ(environment->reports.size(), 1U);
}

TEST_F(UpdateWindowTest, ClosingTheWindowCancelsToo) {
    UpdateWindow window("澜星 1.5");
    window.show();
    // Closing at 200 ms must set the window's cancelled flag and end the download like the button.
    QTimer::singleShot(200, &window, [&] { window.close(); });
    EXPECT_FALSE(run(window, window).installed);
    EXPECT_TRUE(window.cancelled());
    EXPECT_EQ(testing::readFile(program), oldBytes);
}

TEST_F(UpdateWindowTest, WithoutADisplayTheProgressIsLogged) {
    std::ostringstream log;
    // Reports every 300 ms at most, so the second-long download yields a bounded number of lines.
    LoggedUpdateProgress progress(log, 300ms);
    NoEventPump pump;
    const UpdateOutcome outcome = run(progress, pump);
    ASSERT_TRUE(outcome.installed) << outcome.reason;
    EXPECT_EQ(testing::readFile(program), newBytes);
    const std::string text = log.str();
    // The first report, at least one on the way (about 1 s at 300 ms), the last one, and the
    // signature's.
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_GE(lines, 4) << text;
    EXPECT_LE(lines, 8) << text;
    // The last download line shows the whole 40.0 KB received.
    EXPECT_NE(text.find("正在下载新版本 … " + server.url("/pk10") + ": 40.0 KB / 40.0 KB, "),
              std::string::npos)
        << text;
}

TEST_F(UpdateWindowTest, AStalledDownloadIsReportedAndTheOldProgramStartedUntouched) {
    stall = true;
    std::ostringstream log;
    LoggedUpdateProgress progress(log);
    NoEventPump pump;
    TransferLimits limits = TransferLimits::download();
    // Shortened from the default so the 60 s pause trips the limit quickly; the reason names the
    // 300 ms.
    limits.stallTime = 300ms;
    const UpdateOutcome outcome = run(progress, pump, limits);
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(testing::readFile(program), oldBytes);
    EXPECT_EQ(environment->started, std::vector<std::filesystem::path>{program});
    ASSERT_EQ(environment->reports.size(), 1U);
    EXPECT_EQ(environment->reports[0], "澜星 1.5 was not installed: the download from " +
                                           server.url("/pk10") +
                                           " stalled: under 1.0 KB/s for 300 ms");
}

}  // namespace
}  // namespace pk10

int main(int argc, char** argv) {
    // Built before any test so the windows they create have an application.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
