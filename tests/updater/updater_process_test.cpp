// The real updater program against a loopback download server.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/loopback_http_server.h"
#include "updater/update_fixture.h"

// The current environment, handed on to the spawned shell.
extern char** environ;

namespace pk10 {
namespace {

using testing::TemporaryFolder;

class UpdaterProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The built updater, copied in under the name the program gives it.
        std::filesystem::copy_file(PK10_TEST_UPDATER, folder.path / "更新器.exe");
        testing::writeFile(program, oldBytes, 0755);
    }

    // Starts the updater the way the program does, from a parent that ends at once.
    void runUpdater() {
        const std::string updater = (folder.path / "更新器.exe").string();
        const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/download/pk10";
        // The shell runs the updater in the background via "$0" "$@" and exits, so the updater
        // outlives its parent as it does when started by the program.
        std::vector<std::string> args{"/bin/sh", "-c",  "\"$0\" \"$@\" &", updater,   "澜星",
                                      "1.41",    "1.5", address,           "pk10.exe"};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t shell = 0;
        ASSERT_EQ(::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ::waitpid(shell, &status, 0);
    }

    // Waits for a started program to leave its mark; a real process needs real time.
    std::string awaitMarker() {
        // Up to 300 checks 50 ms apart, about 15 s.
        for (int i = 0; i < 300 && !std::filesystem::exists(marker); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The file can appear before echo has written the word, so the read waits a little longer.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return testing::readFile(marker);
    }

    TemporaryFolder folder;
    std::filesystem::path program = folder.path / "pk10";
    std::filesystem::path marker = folder.path / "started";
    std::string oldBytes = testing::scriptProgram(marker, "old");
    std::string newBytes = testing::scriptProgram(marker, "new");
    // Served separately from newBytes so a test can tamper with the download while the manifest
    // still signs newBytes.
    std::string download = newBytes;
    std::string manifest = testing::manifestText(newBytes, "1.5", "澜星");
    testing::LoopbackHttpServer server{[this](const testing::LoopbackHttpServer::Request& request) {
        using Reply = testing::LoopbackHttpServer::Reply;
        if (request.method == "GET" && request.path() == "/download/pk10") {
            return Reply{200, "application/octet-stream", download, {}};
        }
        if (request.method == "GET" && request.path() == "/download/pk10.manifest") {
            return Reply{200, "text/plain", manifest, {}};
        }
        return Reply{404, "", "", {}};
    }};
    // Read after server is constructed, which the member order guarantees.
    int port = server.port();
};

TEST_F(UpdaterProcessTest, ReplacesTheProgramWithTheSignedDownloadAndStartsIt) {
    runUpdater();
    EXPECT_EQ(awaitMarker(), "new\n");
    EXPECT_EQ(testing::readFile(program), newBytes);
    // A clean install leaves no log.
    EXPECT_FALSE(std::filesystem::exists(folder.path / "更新器.log"));
}

TEST_F(UpdaterProcessTest, ATamperedDownloadStartsTheOldProgramUnchanged) {
    download = newBytes + "echo evil\n";
    runUpdater();
    EXPECT_EQ(awaitMarker(), "old\n");
    EXPECT_EQ(testing::readFile(program), oldBytes);
    // The failure's reason is written to the log next to the updater.
    EXPECT_NE(testing::readFile(folder.path / "更新器.log")
                  .find("not the file its signed manifest names"),
              std::string::npos);
}

}  // namespace
}  // namespace pk10
