#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "server/ports_file.h"

extern char** environ;

namespace pk10::testing {

// The pk10-service program as a child process on ports the kernel picks, for tests of the
// program itself: its store and updates in `folder`, its standard error in
// `folder`/service.log, its ports read from the file it writes once it listens (--ports-file).
// Link the test with pk10_server and define PK10_SERVICE_BINARY. A `launcher` (a program and its
// arguments, the service's command line after them) starts the service under it, as faketime
// does; the child runs in a process group of its own, which is killed whole, so a launcher that
// waits for the service leaves nothing behind.
//
//   ServiceProcess service(folder.path, {"--admin-port", "0"});
//   const Result<PortsFile> ports = service.waitForPorts();
//   ASSERT_TRUE(ports) << ports.error();
class ServiceProcess {
public:
    explicit ServiceProcess(const std::filesystem::path& folder,
                            const std::vector<std::string>& arguments = {},
                            const std::vector<std::string>& launcher = {})
        : folder_(folder) {
        std::vector<std::string> args = launcher;
        args.insert(args.end(), {PK10_SERVICE_BINARY, "--db", (folder / "draws.sqlite").string(),
                                 "--updates", (folder / "updates").string(), "--port", "0",
                                 "--init-port", "0", "--ports-file", portsFile().string()});
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string log = logFile().string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
            pid_ = 0;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ServiceProcess() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // 0 when the program could not be started or has been waited for.
    pid_t pid() const { return pid_; }
    std::filesystem::path portsFile() const { return folder_ / "service.ports"; }
    std::filesystem::path logFile() const { return folder_ / "service.log"; }
    std::string log() const {
        std::ifstream in(logFile());
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The ports once the service has written them, or why they did not come within `timeout`.
    Result<PortsFile> waitForPorts(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            if (std::filesystem::exists(portsFile())) {
                return PortsFile::read(portsFile());
            }
            if (waitForExit(std::chrono::milliseconds(10))) {
                return Error{"pk10-service ended before it listened: " + log()};
            }
        }
        return Error{"no ports file within the time: " + log()};
    }

    // The wait status once the process has ended within `timeout`, nullopt while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return status;
            }
            if (pid_ <= 0 || std::chrono::steady_clock::now() >= until) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = 0;
};

}  // namespace pk10::testing
