/*
 * Runs a command as a child process whose standard output and error share one pipe, which a reader
 * thread started in the constructor drains line by line. Each line goes to the log file and into a
 * ten-line tail. A line holding "published period N" records N with the steady-clock time its
 * chunk was read. The mutex guards that map and the tail, which the reader thread writes while
 * callers read them through published() and tail(). The destructor stops the child before joining
 * the reader, because the reader ends only when the child's end of the pipe closes.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace pk10::bench {

// The service as a child process, its standard output and error through a pipe a thread of
// this process reads as it comes: each "published period P" line is timed then, and every line
// is kept in a log file.
class ServiceChild {
public:
    using Clock = std::chrono::steady_clock;

    // If pipe2 fails the constructor returns with pid_ 0 and no reader thread, so running() is
    // false and published() finds nothing.
    ServiceChild(std::vector<std::string> arguments, const std::filesystem::path& log) : log_(log) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<char*> argv;
        // The pointers point into `arguments`, which outlives the posix_spawn call below that
        // needs them.
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both streams go to the one write end, so the log interleaves them in the order they
        // arrive.
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
        // The feeds' listening sockets are this process's own.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // posix_spawn does no PATH search, so argv[0] must be a path. On failure pid_ is reset to
        // 0, and the reader still starts and sees end of file once the write end is closed.
        if (const int error =
                ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
            error != 0) {
            std::fprintf(stderr, "bench: %s: %s\n", argv[0], std::strerror(error));
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        out_ = pipe[0];
        // Started after the parent's write end is closed, so the child holds the only write end
        // and its exit ends the reader's read loop.
        reader_ = std::thread([this] { read(); });
    }
    ~ServiceChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waits at most 100 × 50 ms = 5 s for the child to exit after SIGTERM, polling without
            // blocking.
            for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // If the child still exists after that wait, SIGKILL and a blocking waitpid end it for
            // good.
            if (::kill(pid_, 0) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (reader_.joinable()) {
            reader_.join();  // the pipe ends with the child
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    ServiceChild(const ServiceChild&) = delete;
    ServiceChild& operator=(const ServiceChild&) = delete;

    pid_t pid() const { return pid_; }
    // True only while waitpid with WNOHANG reports the child has not yet exited.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // When the service said it published `period`.
    std::optional<Clock::time_point> published(std::int64_t period) const {
        std::lock_guard lock(mutex_);
        // emplace keeps the first time a period was announced; later announcements of the same
        // period are ignored.
        const auto found = published_.find(period);
        if (found == published_.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    // Its last lines, to say why it did not start.
    std::string tail() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const std::string& line : tail_) {
            text += line + "\n";
        }
        return text;
    }

private:
    void read() {
        std::ofstream log(log_);
        std::string pending;
        char buffer[4096];
        for (;;) {
            // Blocks until output arrives; zero (end of file) or any error ends the reader thread.
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            // One timestamp per chunk: every line completed by this read gets the time taken right
            // after it returned.
            const Clock::time_point now = Clock::now();
            pending.append(buffer, static_cast<std::size_t>(n));
            // A partial last line stays in pending until a later read completes it.
            for (std::size_t eol = pending.find('\n'); eol != std::string::npos;
                 eol = pending.find('\n')) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                log << line << '\n';
                take(line, now);
            }
            log.flush();
        }
    }
    void take(const std::string& line, Clock::time_point now) {
        constexpr std::string_view kPublished = "published period ";
        std::lock_guard lock(mutex_);
        tail_.push_back(line);
        // Keeps only the ten newest lines for tail().
        if (tail_.size() > 10) {
            tail_.pop_front();
        }
        const std::size_t at = line.find(kPublished);
        if (at == std::string::npos) {
            return;
        }
        std::int64_t period = 0;
        const char* from = line.data() + at + kPublished.size();
        const char* end = line.data() + line.size();
        // Reads the digits right after the marker, e.g. "published period 42 ok" records 42. If no
        // digits follow the marker, nothing is recorded.
        if (const auto parsed = std::from_chars(from, end, period);
            parsed.ec == std::errc() && parsed.ptr != from) {
            published_.emplace(period, now);
        }
    }

    std::filesystem::path log_;
    pid_t pid_ = 0;
    int out_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, Clock::time_point> published_;
    std::deque<std::string> tail_;
};

}  // namespace pk10::bench
