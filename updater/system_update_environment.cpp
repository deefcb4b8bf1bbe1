/*
 * Carries out the updater's side effects on a POSIX system. Downloads run through a CurlDownloader
 * whose progress goes to the UpdateProgress. Waiting polls the parent id captured at construction
 * while pumping events. Programs start in a new session through posix_spawn, and a report becomes
 * both a failure note beside the log and a log line.
 */
#include "updater/system_update_environment.h"

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>
#include <utility>

#include "updater/update_failure_note.h"

extern char** environ;

namespace pk10 {

// getppid here records the program that launched the updater, and waitForProgramExit later
// compares against this id.
SystemUpdateEnvironment::SystemUpdateEnvironment(std::filesystem::path logFile,
                                                 UpdateProgress& progress, EventPump& pump,
                                                 TransferLimits limits, TlsTrust trust)
    : logFile_(std::move(logFile)),
      parent_(::getppid()),
      progress_(progress),
      pump_(pump),
      downloader_(pump, limits, std::move(trust)) {}

TransferResult SystemUpdateEnvironment::download(const std::string& url) {
    // Each progress step returns whatever the UpdateProgress answers, so a cancel in the window
    // reaches the downloader.
    return downloader_.download(url, [&](const TransferProgress& progress) {
        return progress_.downloading(url, progress);
    });
}

void SystemUpdateEnvironment::waitForProgramExit() {
    // The program starts the updater and then ends; the updater is then handed to another
    // parent. Ten seconds is far more than a clean exit takes.
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(10);
    // The loop ends when the parent id changes (the program exited and the updater was
    // reparented), when the recorded parent was already 1 so no change could be seen, or at the
    // deadline. Each 50 ms pass lets the window repaint.
    while (::getppid() == parent_ && parent_ != 1 && steady_clock::now() < deadline) {
        pump_.pumpOnce();
        std::this_thread::sleep_for(milliseconds(50));
    }
}

bool SystemUpdateEnvironment::startProgram(const std::filesystem::path& program) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // POSIX_SPAWN_SETSID puts the started program in a session of its own, apart from the
    // updater's.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        log("cannot start " + path);
        return false;
    }
    return true;
}

void SystemUpdateEnvironment::report(const std::string& message) {
    // The program started after a failure shows the reason (the log is beside it too).
    writeUpdateFailureNote(logFile_.parent_path(), message);
    log(message);
}

void SystemUpdateEnvironment::log(const std::string& message) {
    std::cerr << "更新器: " << message << "\n";
    std::ofstream log(logFile_, std::ios::app | std::ios::binary);
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    log << stamp << " " << message << "\n";
}

}  // namespace pk10
