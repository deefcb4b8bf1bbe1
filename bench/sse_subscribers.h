#pragma once

#include <netinet/in.h>
#include <sys/resource.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pk10::bench {

// The descriptors for `count` sockets and a few more; as root past the hard limit too.
inline void raiseFileLimit(int count) {
    const auto wanted = static_cast<rlim_t>(count) + 1024;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) {
        return;
    }
    rlimit raised{wanted, std::max(limit.rlim_max, wanted)};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        raised = {std::min(wanted, limit.rlim_max), limit.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &raised);
        std::fprintf(stderr, "bench: descriptors limited to %llu\n",
                     static_cast<unsigned long long>(raised.rlim_cur));
    }
}

// One event of a stream that carried data (comments and a lone retry field are no events).
struct SseEvent {
    std::string id;
    std::string data;  // its data lines, joined by newlines
};

// Subscribers of a Server-Sent Events stream, all on one Asio thread: each is a GET with
// Accept: text/event-stream whose reply, plain or chunked (through nginx), is cut into events
// as it comes. One read buffer serves them all, so 10,000 of them cost only what each has not
// yet taken apart. What an event means is the caller's: the pool only says when it came.
class SseSubscribers {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::string host;
        unsigned short port = 0;
        std::string path;
        int count = 0;
        std::string lastEventId;
        // Bind subscribers to 127.0.0.1 .. 127.0.0.K: more ephemeral ports to the one server.
        int sources = 1;
    };
    struct Handlers {
        // A subscriber's next event, with the instant its last byte was read; false to read no
        // more from it (its connection stays open, held to the end).
        std::function<bool(std::size_t index, const SseEvent& event, Clock::time_point now)> event;
        // The connection failed, closed or errored, or its reply was no 200: read no more.
        std::function<void(std::size_t index, const std::string& why)> lost;
        // One more subscriber has its reply head, or failed before it.
        std::function<void()> settled;
    };

    SseSubscribers(boost::asio::io_context& context, Settings settings, Handlers handlers)
        : context_(context),
          settings_(std::move(settings)),
          handlers_(std::move(handlers)),
          endpoint_(boost::asio::ip::make_address(settings_.host), settings_.port),
          subscribers_(static_cast<std::size_t>(std::max(0, settings_.count))) {}
    SseSubscribers(const SseSubscribers&) = delete;
    SseSubscribers& operator=(const SseSubscribers&) = delete;

    // Starts `n` more subscriptions; each one that settles starts the next, so at most `n`
    // connect at once (all of them at one instant when `n` is the count: a herd).
    void launch(int n) {
        for (int i = 0; i < n; ++i) {
            launchNext();
        }
    }
    // Gives up on the subscriptions without a reply head (and those never started): lost.
    void abandonUnsettled() {
        next_ = subscribers_.size();
        for (std::size_t i = 0; i < subscribers_.size(); ++i) {
            Subscriber& subscriber = subscribers_[i];
            if (subscriber.state == State::Idle || subscriber.state == State::Connecting) {
                if (subscriber.socket) {
                    boost::system::error_code ignored;
                    subscriber.socket->close(ignored);
                }
                lose(i, "no reply head in time");
            }
        }
    }

    int count() const { return static_cast<int>(subscribers_.size()); }
    int open() const { return open_; }        // had their reply head
    int settled() const { return settled_; }  // open, or lost while connecting

private:
    enum class State { Idle, Connecting, Open, Closed };
    struct Subscriber {
        State state = State::Idle;
        std::optional<boost::asio::ip::tcp::socket> socket;
        std::string raw;   // bytes read, not yet taken apart
        std::string body;  // the stream's body, not yet cut into events
        bool chunked = false;
        // Chunked framing: the data left in this chunk, and whether its closing CRLF is still
        // to come.
        std::size_t chunkLeft = 0;
        bool chunkEnd = false;
    };

    void launchNext() {
        if (next_ < subscribers_.size()) {
            subscribers_[next_].state = State::Connecting;
            boost::asio::co_spawn(context_, subscribe(next_++), boost::asio::detached);
        }
    }

    void settle() {
        ++settled_;
        launchNext();
        if (handlers_.settled) {
            handlers_.settled();
        }
    }

    void lose(std::size_t index, const std::string& why) {
        Subscriber& subscriber = subscribers_[index];
        if (subscriber.state == State::Closed) {
            return;
        }
        const bool connecting =
            subscriber.state == State::Connecting || subscriber.state == State::Idle;
        subscriber.state = State::Closed;
        if (handlers_.lost) {
            handlers_.lost(index, why);
        }
        if (connecting) {
            settle();
        }
    }

    boost::asio::awaitable<void> subscribe(std::size_t index) {
        namespace asio = boost::asio;
        using boost::system::error_code;
        Subscriber& subscriber = subscribers_[index];
        subscriber.socket.emplace(context_);
        asio::ip::tcp::socket& socket = *subscriber.socket;
        error_code error;
        socket.open(asio::ip::tcp::v4(), error);
        if (!error && settings_.sources > 1) {
            // The port is picked at connect, per destination: a bound address does not use up
            // the ephemeral ports of the others.
            const int on = 1;
            ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on,
                         sizeof on);
            const auto source = static_cast<std::uint32_t>(0x7F000001U + index % settings_.sources);
            socket.bind({asio::ip::address_v4(source), 0}, error);
        }
        if (!error) {
            co_await socket.async_connect(endpoint_,
                                          asio::redirect_error(asio::use_awaitable, error));
        }
        std::string request = "GET " + settings_.path + " HTTP/1.1\r\nHost: " + settings_.host +
                              ":" + std::to_string(settings_.port) +
                              "\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n";
        if (!settings_.lastEventId.empty()) {
            request += "Last-Event-ID: " + settings_.lastEventId + "\r\n";
        }
        request += "\r\n";
        if (!error) {
            co_await asio::async_write(socket, asio::buffer(request),
                                       asio::redirect_error(asio::use_awaitable, error));
        }
        if (subscriber.state == State::Closed) {
            co_return;  // abandoned meanwhile
        }
        if (error) {
            lose(index, "connect: " + error.message());
            co_return;
        }
        socket.non_blocking(true, error);
        for (;;) {
            co_await socket.async_wait(asio::ip::tcp::socket::wait_read,
                                       asio::redirect_error(asio::use_awaitable, error));
            if (subscriber.state == State::Closed) {
                co_return;
            }
            if (error) {
                lose(index, "wait: " + error.message());
                co_return;
            }
            const std::size_t n = socket.read_some(asio::buffer(readBuffer_), error);
            const Clock::time_point now = Clock::now();
            if (error == asio::error::would_block) {
                continue;
            }
            if (error) {
                lose(index, error == asio::error::eof ? std::string("closed by the server")
                                                      : "read: " + error.message());
                co_return;
            }
            subscriber.raw.append(readBuffer_.data(), n);
            if (!take(index, now)) {
                co_return;  // the socket stays open: the subscriber is held to the end
            }
        }
    }

    // Takes what was read; false when no more is to be read from this subscriber.
    bool take(std::size_t index, Clock::time_point now) {
        Subscriber& subscriber = subscribers_[index];
        if (subscriber.state == State::Connecting) {
            const std::size_t end = subscriber.raw.find("\r\n\r\n");
            if (end == std::string::npos) {
                return true;
            }
            const std::string head = subscriber.raw.substr(0, end + 2);
            subscriber.raw.erase(0, end + 4);
            if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200")) {
                lose(index, "status: " + head.substr(0, head.find('\r')));
                return false;
            }
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            subscriber.chunked =
                lower.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos;
            subscriber.state = State::Open;
            ++open_;
            settle();
        }
        if (!takeBody(subscriber)) {
            lose(index, "bad chunk or end of the stream");
            return false;
        }
        for (;;) {
            const std::size_t end = subscriber.body.find("\n\n");
            if (end == std::string::npos) {
                return true;
            }
            const std::string block = subscriber.body.substr(0, end + 1);
            subscriber.body.erase(0, end + 2);
            if (!takeEvent(index, block, now)) {
                return false;
            }
        }
    }

    static bool takeBody(Subscriber& subscriber) {
        if (!subscriber.chunked) {
            subscriber.body += subscriber.raw;
            subscriber.raw.clear();
            return true;
        }
        std::string& raw = subscriber.raw;
        for (;;) {
            if (subscriber.chunkLeft > 0) {
                const std::size_t n = std::min(subscriber.chunkLeft, raw.size());
                subscriber.body.append(raw, 0, n);
                raw.erase(0, n);
                subscriber.chunkLeft -= n;
                if (subscriber.chunkLeft > 0) {
                    return true;
                }
                subscriber.chunkEnd = true;
            }
            if (subscriber.chunkEnd) {
                if (raw.size() < 2) {
                    return true;
                }
                if (raw.compare(0, 2, "\r\n") != 0) {
                    return false;
                }
                raw.erase(0, 2);
                subscriber.chunkEnd = false;
            }
            const std::size_t eol = raw.find("\r\n");
            if (eol == std::string::npos) {
                return true;
            }
            std::size_t size = 0;
            const auto [end, error] = std::from_chars(raw.data(), raw.data() + eol, size, 16);
            if (error != std::errc() || size == 0 || (end != raw.data() + eol && *end != ';')) {
                return false;  // the last chunk: the stream ended
            }
            raw.erase(0, eol + 2);
            subscriber.chunkLeft = size;
        }
    }

    bool takeEvent(std::size_t index, std::string_view block, Clock::time_point now) {
        SseEvent event;
        bool data = false;
        while (!block.empty()) {
            const std::size_t eol = block.find('\n');
            const std::string_view line = block.substr(0, eol);
            block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 1);
            if (line.starts_with("id:")) {
                event.id = line.substr(line.starts_with("id: ") ? 4 : 3);
            } else if (line.starts_with("data:")) {
                event.data += data ? "\n" : "";
                event.data += line.substr(line.starts_with("data: ") ? 6 : 5);
                data = true;
            }
        }
        if (!data) {
            return true;  // a comment (keep-alives, nchan's ": hi") or the retry field
        }
        return !handlers_.event || handlers_.event(index, event, now);
    }

    boost::asio::io_context& context_;
    Settings settings_;
    Handlers handlers_;
    boost::asio::ip::tcp::endpoint endpoint_;
    std::vector<Subscriber> subscribers_;
    std::array<char, 64 * 1024> readBuffer_{};
    std::size_t next_ = 0;
    int open_ = 0;
    int settled_ = 0;
};

}  // namespace pk10::bench
