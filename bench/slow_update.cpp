// slow_update: an update over a slow line, end to end. Serves a signed program of SIZE MB at
// RATE KB/s from a loopback stand-in, runs the given updater (built with the test key) the way
// the program starts it, and reports which program was started afterwards and when.
//   slow_update UPDATER [SIZE_MB=13] [RATE_KB=400]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/raw_http_server.h"
#include "updater/update_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono;
using pk10::testing::RawHttpServer;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: slow_update UPDATER [SIZE_MB] [RATE_KB]\n");
        return 2;
    }
    // The size is given in MB and shifted up to bytes: the default 13 becomes 13 << 20 =
    // 13,631,488 bytes.
    const std::size_t size = (argc > 2 ? std::stoul(argv[2]) : 13) << 20;
    // The rate is in KB/s and scaled to bytes per second: the default 400 gives 409,600 bytes/s.
    const double rate = (argc > 3 ? std::stod(argv[3]) : 400) * 1024;

    pk10::testing::TemporaryFolder folder;
    const auto marker = folder.path / "started";
    // The updater runs from the same folder as the program it replaces.
    std::filesystem::copy_file(argv[1], folder.path / "更新器");
    pk10::testing::writeFile(folder.path / "pk10", pk10::testing::scriptProgram(marker, "old"),
                             0755);
    // The trailing exit 0 stops the script before the padding, so the filler lines are never run.
    std::string program = pk10::testing::scriptProgram(marker, "new") + "exit 0\n";
    const std::string padding = "#" + std::string(62, '-') + "\n";
    // Each filler line is 64 bytes and starts with '#'; resize then fills the last few bytes with
    // newlines to reach exactly `size`.
    while (program.size() + padding.size() <= size) {
        program += padding;
    }
    program.resize(size, '\n');
    const std::string manifest = pk10::testing::manifestText(program, "1.5", "澜星");

    RawHttpServer server([&](RawHttpServer::Connection& c) {
        // The manifest goes out at once; any other request gets the program, throttled.
        if (c.request().starts_with("GET /pk10.manifest ")) {
            c.send(RawHttpServer::head(200) + manifest);
            return;
        }
        bool open = c.send(
            RawHttpServer::head(200, "Content-Length: " + std::to_string(program.size()) + "\r\n"));
        const auto start = steady_clock::now();
        constexpr std::size_t kPiece = 8 << 10;
        // The program goes out in 8 KiB pieces, each sent no earlier than sent/rate seconds after
        // start. At 409,600 bytes/s, the piece at offset 819,200 is due at 2 s. A false return
        // from pause or send ends the loop.
        for (std::size_t sent = 0; open && sent < program.size(); sent += kPiece) {
            const auto due = start + duration_cast<steady_clock::duration>(
                                         duration<double>(static_cast<double>(sent) / rate));
            open = c.pause(duration_cast<milliseconds>(
                       std::max(due - steady_clock::now(), steady_clock::duration::zero()))) &&
                   c.send(std::string_view(program).substr(sent, kPiece));
        }
    });

    const auto start = steady_clock::now();
    // The trailing & backgrounds the updater, so the shell exits at once and the updater runs
    // detached.
    std::vector<std::string> args{"/bin/sh",
                                  "-c",
                                  "\"$0\" \"$@\" &",
                                  (folder.path / "更新器").string(),
                                  "澜星",
                                  "1.41",
                                  "1.5",
                                  server.url("/pk10"),
                                  "pk10"};
    std::vector<char*> argp;
    for (auto& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);
    pid_t shell = 0;
    if (::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argp.data(), environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    ::waitpid(shell, nullptr, 0);
    // This polls every 50 ms for the started program's marker, giving up after five minutes.
    while (!std::filesystem::exists(marker) && steady_clock::now() - start < minutes(5)) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    // The extra pause lets the marker's write finish before it is read.
    std::this_thread::sleep_for(milliseconds(50));
    const double seconds = duration<double>(steady_clock::now() - start).count();
    const std::string started = pk10::testing::readFile(marker);
    // The update counts as installed only if the file matches the served bytes exactly.
    const bool installed = pk10::testing::readFile(folder.path / "pk10") == program;
    std::printf("%.1f MB at %.0f KB/s: after %.1f s the %s program started; installed: %s\n",
                static_cast<double>(size) / (1 << 20), rate / 1024, seconds,
                started.empty() ? "(no)" : started.substr(0, started.size() - 1).c_str(),
                installed ? "yes" : "no");
    const std::string log = pk10::testing::readFile(folder.path / "更新器.log");
    if (!log.empty()) {
        std::printf("更新器.log: %s", log.c_str());
    }
    // The exit status is 0 only when the new program was installed.
    return installed ? 0 : 1;
}
