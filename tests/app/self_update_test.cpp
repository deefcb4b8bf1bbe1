// The whole hand-over, offscreen: the real service offers a newer version and a signed build,
// the program asks, writes the updater that trusts the test key and starts it; the real
// updater then replaces the program file, or leaves it alone and starts the old one.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <functional>
#include <thread>

#include "app/app.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/tls_draw_service.h"
#include "tests/ui/shell_fakes.h"
#include "tests/updater/update_fixture.h"
#include "ui/app_init_task.h"
#include "ui/qt/qt_toolkit.h"
#include "updater/update_failure_note.h"

extern char** environ;

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

constexpr const char* kProgramName = "澜星PK10平刷冠军单双";

// Starts the updater from a shell that ends at once, so the updater is orphaned straight away
// as it would be when the program ends (this test process goes on).
class OrphanStarter final : public ProcessStarter {
public:
    bool start(const std::filesystem::path& program,
               const std::vector<std::string>& arguments) override {
        lastArguments = arguments;
        if (beforeStart) {
            beforeStart();
        }
        std::vector<std::string> args{"/bin/sh", "-c", "\"$0\" \"$@\" &", program.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t shell = 0;
        if (::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) {
            return false;
        }
        int status = 0;
        ::waitpid(shell, &status, 0);
        ++starts;
        return true;
    }
    std::function<void()> beforeStart;
    std::vector<std::string> lastArguments;
    int starts = 0;
};

DrawServiceFixture::Settings serviceSettings(const std::filesystem::path& dir) {
    DrawServiceFixture::Settings settings;
    settings.dbPath = (dir / "draws.sqlite").string();  // its updates folder is dir/updates
    settings.version = "1.5";
    return settings;
}

class SelfUpdateTest : public ::testing::Test {
protected:
    SelfUpdateTest() {
        std::filesystem::create_directories(programDir);
        std::filesystem::create_directories(serviceDir);
        writeFile(program, oldBytes, 0755);
        options.initUrl = service.initUrl();
        options.fallbackUrl = "http://127.0.0.1:1/";
        options.workingDirectory = root.path;
        options.programDirectory = programDir;
        options.updaterStarter = &starter;
        options.updaterBytes = testUpdater;
        messages.answerOk = true;
        parts.messages = &messages;
        parts.opener = &opener;
        parts.advert = [](QWidget* parent) -> AdvertBox* { return new BlankAdvertBox(parent); };
        parts.onSplashClosed = [] {};
    }

    // The release's signed manifest, as pk10-service sign writes it.
    static std::string manifestOf(const std::string& bytes) {
        return testing::manifestText(bytes, "1.5", kProgramName);
    }
    void publish(const std::string& bytes, const std::string& manifest) {
        writeFile(updates / "pk10-update.exe", bytes);
        writeFile(updates / "pk10-update.exe.manifest", manifest);
    }

    // Runs the program's start-up; true when it went on to show the window.
    bool startProgram() {
        QtToolkit toolkit(parts);
        App app(toolkit, options);
        return app.start();
    }

    // A started program leaves its mark; real processes need real time.
    std::string awaitMarker() {
        for (int i = 0; i < 400 && !std::filesystem::exists(marker); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return readFile(marker);
    }

    // Asserts the hand-over happened as the user asked for it.
    void expectHandOver() {
        EXPECT_EQ(messages.messages, std::vector<std::string>{std::string(kProgramName) +
                                                              "已经更新至1.5\r\n点击确定立即更新"});
        ASSERT_EQ(starter.starts, 1);
        EXPECT_EQ(starter.lastArguments,
                  (std::vector<std::string>{kProgramName, "1.41", "1.5", downloadUrl(),
                                            std::string(kProgramName) + ".exe"}));
        EXPECT_EQ(readFile(updater), testUpdater);
    }

    std::string downloadUrl() const { return service.drawBaseUrl() + "/download/pk10-update.exe"; }

    TemporaryFolder root;
    std::filesystem::path programDir = root.path / "program";
    std::filesystem::path serviceDir = root.path / "service";
    std::filesystem::path updates = serviceDir / "updates";
    std::filesystem::path program = programDir / kProgramName;
    std::filesystem::path updater = programDir / "更新器.exe";
    std::filesystem::path marker = root.path / "started";
    std::string oldBytes = testing::scriptProgram(marker, "old");
    std::string newBytes = testing::scriptProgram(marker, "new");
    std::string testUpdater = readFile(PK10_TEST_UPDATER);
    DrawServiceFixture service{serviceSettings(serviceDir)};
    OrphanStarter starter;
    AppOptions options;
    testing::RecordingMessageBoxes messages;
    testing::RecordingOpener opener;
    QtToolkit::Parts parts;
};

TEST_F(SelfUpdateTest, OkInstallsTheSignedBuildAndStartsIt) {
    ASSERT_TRUE(service.ok()) << service.error();
    ASSERT_FALSE(testUpdater.empty());
    publish(newBytes, manifestOf(newBytes));
    // A left-over updater from an earlier update goes at start; the fresh one is written.
    writeFile(updater, "left over", 0755);

    EXPECT_FALSE(startProgram()) << "the program ends after handing over";
    EXPECT_EQ(App::exitCode(), 0);
    expectHandOver();
    EXPECT_EQ(awaitMarker(), "new\n");
    EXPECT_EQ(readFile(program), newBytes);

    // The next start removes the updater, before it even reaches the service.
    options.initUrl = "http://127.0.0.1:1/appinit.php";
    messages.messages.clear();
    EXPECT_FALSE(startProgram());
    EXPECT_FALSE(std::filesystem::exists(updater));
}

// Installed by the package manager, the program cannot replace its own file: it reports the newer
// version and opens its window, and keeps its settings in the user's configuration folder.
TEST_F(SelfUpdateTest, AnInstalledProgramReportsTheNewVersionAndGoesOn) {
    ASSERT_TRUE(service.ok()) << service.error();
    publish(newBytes, manifestOf(newBytes));
    const std::filesystem::path settingsDir = root.path / "config" / kProgramName;
    options.installed = true;
    options.programDirectory.clear();
    options.workingDirectory = settingsDir;

    EXPECT_TRUE(startProgram()) << "the program goes on into its window";
    EXPECT_EQ(messages.messages,
              std::vector<std::string>{std::string(kProgramName) +
                                       "已经更新至1.5\r\n请用系统的软件包管理器更新"});
    EXPECT_EQ(starter.starts, 0);
    EXPECT_FALSE(std::filesystem::exists(updater));
    EXPECT_EQ(readFile(program), oldBytes);
    EXPECT_TRUE(std::filesystem::is_directory(settingsDir));
}

TEST_F(SelfUpdateTest, WhatDoesNotVerifyLeavesTheProgramAndStartsTheOldOne) {
    ASSERT_TRUE(service.ok()) << service.error();
    const std::string goodManifest = manifestOf(newBytes);
    const std::size_t at = goodManifest.size() - 10;
    struct Case {
        const char* name;
        std::string download;
        std::string manifest;
        bool publishManifestOnly;
    };
    const std::array cases{
        Case{"tampered download", newBytes + "echo evil\n", goodManifest, false},
        Case{"tampered signature", newBytes,
             goodManifest.substr(0, at) + (goodManifest[at] == '0' ? "1" : "0") +
                 goodManifest.substr(at + 1),
             false},
        Case{"no such file (404)", "", goodManifest, true},
    };
    for (const auto& [name, download, manifest, manifestOnly] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove(marker);
        std::filesystem::remove(updates / "pk10-update.exe");
        if (manifestOnly) {
            writeFile(updates / "pk10-update.exe.manifest", manifest);
        } else {
            publish(download, manifest);
        }
        messages.messages.clear();
        starter.starts = 0;
        EXPECT_FALSE(startProgram());
        expectHandOver();
        EXPECT_EQ(awaitMarker(), "old\n");
        EXPECT_EQ(readFile(program), oldBytes) << "byte for byte";
        EXPECT_TRUE(std::filesystem::exists(programDir / "更新器.log"));
        // The word left for the restarted program, which takes it at its start (this stand-in
        // does not).
        EXPECT_TRUE(std::filesystem::remove(programDir / updateFailureNoteName()));
    }
}

TEST_F(SelfUpdateTest, AFailedUpdateIsExplainedOnceAndNotOfferedAgainInThatRun) {
    ASSERT_TRUE(service.ok()) << service.error();
    writeFile(updates / "pk10-update.exe.manifest", manifestOf(newBytes));  // no build: 404
    EXPECT_FALSE(startProgram());
    expectHandOver();
    EXPECT_EQ(awaitMarker(), "old\n");

    // The updater started the old program again: it says why and goes on with this version.
    messages.messages.clear();
    starter.starts = 0;
    EXPECT_TRUE(startProgram());
    ASSERT_EQ(messages.messages.size(), 1U);
    EXPECT_TRUE(messages.messages[0].starts_with("更新失败：")) << messages.messages[0];
    EXPECT_NE(messages.messages[0].find("404"), std::string::npos) << messages.messages[0];
    EXPECT_EQ(starter.starts, 0);

    // Said once: the start after that offers the update again.
    messages.messages.clear();
    messages.answerOk = false;
    EXPECT_FALSE(startProgram());
    EXPECT_EQ(messages.messages, std::vector<std::string>{std::string(kProgramName) +
                                                          "已经更新至1.5\r\n点击确定立即更新"});
}

TEST_F(SelfUpdateTest, AnUnreachableAddressStartsTheOldProgram) {
    ASSERT_TRUE(service.ok()) << service.error();
    publish(newBytes, manifestOf(newBytes));
    // The service goes away between the prompt and the download.
    starter.beforeStart = [this] { service.stop(); };
    EXPECT_FALSE(startProgram());
    expectHandOver();
    EXPECT_EQ(awaitMarker(), "old\n");
    EXPECT_EQ(readFile(program), oldBytes);
}

TEST_F(SelfUpdateTest, CancelEndsTheProgramAndWritesNothing) {
    ASSERT_TRUE(service.ok()) << service.error();
    publish(newBytes, manifestOf(newBytes));
    messages.answerOk = false;
    EXPECT_FALSE(startProgram());
    EXPECT_EQ(App::exitCode(), 0);
    EXPECT_EQ(messages.messages.size(), 1U);
    EXPECT_EQ(starter.starts, 0);
    EXPECT_FALSE(std::filesystem::exists(updater));
    EXPECT_EQ(readFile(program), oldBytes);
}

// The program reaches an https service only when the authority built into it vouches for the
// service's certificate, and never falls back to its plain address then.
TEST_F(SelfUpdateTest, OverHttpsTheProgramStartsOnlyWithAVerifiedService) {
    testing::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    ASSERT_TRUE(service.ok()) << service.error();
    options.trust = {certificates.caPem(), {}};
    options.fallbackUrl = service.fallbackInitUrl();
    DrawServiceFixture::Settings current;
    current.version = "1.41";

    testing::TlsDrawService verified(certificates.server(), current);
    ASSERT_TRUE(verified.ok()) << verified.error();
    options.initUrl = verified.initUrl();
    EXPECT_TRUE(startProgram());
    EXPECT_EQ(messages.messages, std::vector<std::string>{});

    testing::TlsDrawService unknown(certificates.otherAuthority(), current);
    ASSERT_TRUE(unknown.ok()) << unknown.error();
    options.initUrl = unknown.initUrl();
    EXPECT_FALSE(startProgram());
    ASSERT_EQ(messages.messages.size(), 1U);
    // The protocol's own message: libcurl's reason goes to the program's log.
    EXPECT_NE(messages.messages[0].find("服务器访问失败!"), std::string::npos)
        << messages.messages[0];
    EXPECT_EQ(messages.messages[0].find("（"), std::string::npos) << messages.messages[0];
}

// The updater carries no test authority: an update offered over https with the test's
// certificate does not verify, and the old program is started again.
TEST_F(SelfUpdateTest, AnUpdateOverHttpsThatDoesNotVerifyLeavesTheOldProgram) {
    testing::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    std::filesystem::create_directories(root.path / "tls" / "updates");
    testing::TlsDrawService offering(certificates.server(), serviceSettings(root.path / "tls"));
    ASSERT_TRUE(offering.ok()) << offering.error();
    const std::filesystem::path tlsUpdates = root.path / "tls" / "updates";
    writeFile(tlsUpdates / "pk10-update.exe", newBytes);
    writeFile(tlsUpdates / "pk10-update.exe.manifest", manifestOf(newBytes));
    options.trust = {certificates.caPem(), {}};
    options.initUrl = offering.initUrl();

    EXPECT_FALSE(startProgram());
    ASSERT_EQ(starter.starts, 1);
    EXPECT_EQ(starter.lastArguments.at(3), offering.drawBaseUrl() + "/download/pk10-update.exe");
    EXPECT_EQ(awaitMarker(), "old\n");
    EXPECT_EQ(readFile(program), oldBytes);
    EXPECT_NE(readFile(programDir / updateFailureNoteName()).find("no trusted TLS connection"),
              std::string::npos);
}

}  // namespace
}  // namespace pk10

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
