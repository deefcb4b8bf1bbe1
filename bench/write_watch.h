#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace pk10::bench {

// The instants a file, or any file of a folder, is written (inotify), on an Asio thread: a
// store's write-ahead log (SQLite's -wal file, PostgreSQL's pg_wal) is written when a draw is
// committed, before the service queues the event to anyone, and the service logs no finer
// instant of a simulated draw.
class WriteWatch {
public:
    using Clock = std::chrono::steady_clock;

    WriteWatch(boost::asio::io_context& context, std::function<void(Clock::time_point)> written)
        : events_(context), written_(std::move(written)) {}
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // Starts watching `path`; false (and why, on stderr) when it cannot be watched.
    bool watch(const std::string& path) {
        const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor < 0 || ::inotify_add_watch(descriptor, path.c_str(), IN_MODIFY) < 0) {
            std::fprintf(stderr, "bench: cannot watch %s: %s\n", path.c_str(),
                         std::strerror(errno));
            if (descriptor >= 0) {
                ::close(descriptor);
            }
            return false;
        }
        events_.assign(descriptor);
        boost::asio::co_spawn(events_.get_executor(), run(), boost::asio::detached);
        return true;
    }

private:
    boost::asio::awaitable<void> run() {
        namespace asio = boost::asio;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            boost::system::error_code error;
            co_await events_.async_wait(asio::posix::stream_descriptor::wait_read,
                                        asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                co_return;
            }
            const Clock::time_point now = Clock::now();
            while (::read(events_.native_handle(), buffer, sizeof buffer) > 0) {
            }
            written_(now);
        }
    }

    boost::asio::posix::stream_descriptor events_;
    std::function<void(Clock::time_point)> written_;
};

}  // namespace pk10::bench
