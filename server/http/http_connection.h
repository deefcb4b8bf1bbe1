#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "server/http/http_exchange.h"
#include "server/http/http_message.h"
#include "server/http/http_metrics.h"
#include "server/http/stream_waker.h"

namespace pk10 {

// One connection to a port, in the shape of Boost.Beast's advanced server's session: wait for a
// request, read its head, then its body, answer it, write the reply, and keep the connection
// for the next or linger and close. Lives in its coroutine's frame and is touched only on its
// I/O thread. Each step sets the connection's deadline; its thread's sweep (checkDeadline)
// closes it once that passes, which costs less than a timer per read and write.
class HttpConnection {
public:
    using SteadyClock = std::chrono::steady_clock;

    // How long a closing connection keeps reading what the client still sends.
    static constexpr std::chrono::milliseconds kLingerTime{500};

    // Where each reply sent is counted and logged.
    struct Reports {
        HttpMetrics& metrics;
        std::size_t shard;  // the I/O thread's shard of the metrics
        std::size_t port;   // the port's index in the metrics
        const std::function<void(std::string_view line)>& log;  // empty: no log
    };

    // `waker` wakes the streams of the connection's I/O thread.
    HttpConnection(boost::asio::ip::tcp::socket socket, const HttpLimits& limits,
                   HttpHandler& handler, const std::atomic<bool>& stopping, Reports reports,
                   StreamWaker& waker);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Serves requests until the client goes, a limit is passed, a reply closes the connection
    // or the server stops.
    boost::asio::awaitable<void> run();

    // Closes the connection when its deadline has passed; a download the client still drains
    // gets more time.
    void checkDeadline(SteadyClock::time_point now);
    // True while a reply is being made or sent: a stop lets it finish.
    bool answering() const { return answering_; }
    void close();

private:
    using Parser = http_message::Parser;
    using Answer = http_message::Answer;
    using ErrorCode = boost::system::error_code;

    // Idle until the first byte of the next request (or one already left behind the last);
    // false when the connection ended instead.
    boost::asio::awaitable<bool> awaitRequest();
    boost::asio::awaitable<ErrorCode> readHead(Parser& parser);
    boost::asio::awaitable<ErrorCode> readBody(Parser& parser);
    Answer answer(const ErrorCode& error, Parser& parser);
    // The head and a string body in one gather write, a file body after the head.
    boost::asio::awaitable<ErrorCode> write(const Answer& answer);
    // Sends the whole file straight from the page cache to the socket.
    boost::asio::awaitable<ErrorCode> sendFile(const FileBody& file);
    // Sends what the stream gives as it comes, and its heartbeat after a silence, until the
    // stream ends, the client goes or a write passes its limit; in chunks when `chunked`, the
    // last one only when the stream ended whole. Waiting for the stream has no deadline: the
    // connection is quiet by design.
    boost::asio::awaitable<void> sendStream(HttpStream& stream, bool chunked);
    // Lets pushes to `stream` wake the connection, through the thread's waker.
    std::shared_ptr<StreamWakeTarget> attachStream(HttpStream& stream, bool chunked);
    // On the I/O thread after pushes: while the stream's coroutine is parked, what the stream
    // holds is written at once without blocking (the common case: a draw to a subscriber that
    // keeps up costs one send); otherwise, or for what did not fit, the coroutine is woken.
    void streamWoken(HttpStream& stream, bool direct);
    // Until the timer expires or is cancelled, or the client sends something or goes.
    enum class Wake { Timer, Woken, Readable, Gone };
    boost::asio::awaitable<Wake> waitForStream(boost::asio::steady_timer& timer);
    void report(const Answer& answer, SteadyClock::time_point start);
    // Between requests of a kept-alive connection.
    void keepAlive();
    // Reply sent and the connection closing: what the client still sends is read and dropped
    // for a while, so the reply is not lost to a reset.
    boost::asio::awaitable<void> linger();
    void expireAfter(std::chrono::milliseconds limit);

    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    const HttpLimits& limits_;
    HttpHandler& handler_;
    const std::atomic<bool>& stopping_;
    Reports reports_;
    // When the sweep closes the connection; none while a reply is being made.
    std::optional<SteadyClock::time_point> deadline_;
    bool answering_ = false;
    // While a file is sent: the bytes the kernel still held for the client when last looked
    // at. Writability is signalled only once much of a large send buffer has drained, so a
    // client reading steadily can go longer than the limit without the server seeing it; the
    // sweep counts any drop as progress.
    std::optional<int> queued_;
    StreamWaker& waker_;
    // While a stream is sent: the timer it waits on, cancelled to wake it.
    boost::asio::steady_timer* streamTimer_ = nullptr;
    // Whether the stream's coroutine waits in waitForStream, with nothing being written.
    bool streamParked_ = false;
    // Stream bytes a direct write left over: the coroutine sends them before anything newer.
    std::string streamCarry_;
    SteadyClock::time_point streamLastSent_;
};

}  // namespace pk10
