#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pk10 {

// Request log lines gathered in memory and written by one thread, so a request never waits
// for stderr and lines of concurrent requests never mix. Lines are written in the order they
// were added; stop() writes whatever is left.
class LogBuffer {
public:
    ~LogBuffer() { stop(); }

    void start();
    void stop();
    void add(std::string_view line);
    void flush();

private:
    static constexpr std::size_t kWakeBytes = 32 * 1024;
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kInterval{100};

    void run();

    std::mutex mutex_;       // pending_, stopping_
    std::mutex writeMutex_;  // keeps chunks in the order they were taken
    std::condition_variable wake_;
    std::string pending_;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace pk10
