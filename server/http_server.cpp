/*
 * Runs the HTTP/1.1 server on one io_context shared by a pool of threads. Each listening Port
 * accepts on its own strand and gives each socket a new strand, where a serve coroutine reads a
 * request, answers it through http_message and writes the reply, repeating until timeout, error,
 * close or stop. Sessions sit in a set under the mutex so stop can post closes to their strands
 * and wait on the condition variable until each coroutine removes itself. start spawns accept
 * loops only for ports listened before it; stop closes the acceptors, then idle sessions, then all
 * sessions after the grace period, and joins the threads.
 */
#include "server/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "server/http_message.h"

namespace pk10 {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAwait = asio::use_awaitable;
// How long a closing connection keeps reading what the client still sends, so the reply is
// not lost to a reset.
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::size_t kLingerBytes = 1024 * 1024;

void appendPrintable(std::string& out, std::string_view text) {
    // Each field is cut to 64 bytes and control bytes become '?', so a request's text stays within
    // its one log line.
    for (const char c : text.substr(0, 64)) {
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    }
}

bool isParseError(const error_code& error) {
    // All of Beast's http errors share one category, taken here from any one of its codes.
    // end_of_stream, partial_message and need_more mean the peer stopped sending, not that it sent
    // a bad request, so they end the session without a reply.
    static const auto& category = http::make_error_code(http::error::bad_target).category();
    return error.category() == category && error != http::error::end_of_stream &&
           error != http::error::partial_message && error != http::error::need_more;
}

struct Port;

// One connection; its coroutine and stop() meet on the connection's strand.
struct Session {
    explicit Session(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    // True while a reply is being made or sent: stop() lets it finish.
    bool answering = false;
};

struct Port {
    Port(asio::io_context& context, HttpHandler& routes)
        : strand(asio::make_strand(context)), acceptor(strand), handler(routes) {}
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    HttpHandler& handler;
    // Counts this port's open connections. accept compares it with maxConnections and serve lowers
    // it on exit; it is atomic because those run on different strands.
    std::atomic<std::size_t> open{0};
};

}  // namespace

struct HttpServer::Impl {
    HttpLimits limits;
    LogSink log;
    asio::io_context context;
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
    // Keeps a second start from spawning accept loops and threads again.
    bool started = false;

    mutable std::mutex mutex;  // sessions
    std::condition_variable closed;
    std::set<std::shared_ptr<Session>> sessions;

    asio::awaitable<void> accept(Port& port);
    asio::awaitable<void> serve(std::shared_ptr<Session> session, Port& port);
    void logAnswer(const http_message::Answer& answer, std::chrono::steady_clock::time_point start);
    void closeSessions(bool evenAnswering);
};

asio::awaitable<void> HttpServer::Impl::accept(Port& port) {
    asio::steady_timer pause(port.strand);
    for (;;) {
        error_code error;
        // Each accepted socket gets its own strand from the context, so its session is serialized
        // apart from the acceptor and from other sessions.
        tcp::socket socket = co_await port.acceptor.async_accept(
            asio::make_strand(context), asio::redirect_error(kAwait, error));
        // Once stop closes the acceptor, the pending accept completes and the loop ends here,
        // before its error is examined.
        if (stopping || !port.acceptor.is_open()) {
            co_return;
        }
        if (error) {
            if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                error == asio::error::no_memory) {
                // Out of file descriptors: the queue waits rather than the loop spin.
                pause.expires_after(std::chrono::milliseconds(20));
                co_await pause.async_wait(asio::redirect_error(kAwait, error));
            }
            continue;
        }
        // Over the limit, the new socket is closed at once with no reply.
        if (port.open >= limits.maxConnections) {
            socket.close(error);  // the connections already open are served as before
            continue;
        }
        // A failure to set no_delay is ignored, and the connection is served either way.
        socket.set_option(tcp::no_delay(true), error);
        auto session = std::make_shared<Session>(std::move(socket));
        ++port.open;
        {
            std::lock_guard lock(mutex);
            sessions.insert(session);
        }
        // The coroutine and the set both hold the session; the set entry is what lets stop reach
        // it.
        asio::co_spawn(session->stream.get_executor(), serve(session, port), asio::detached);
    }
}

asio::awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Session> session, Port& port) {
    beast::tcp_stream& stream = session->stream;
    beast::flat_buffer buffer;
    error_code error;
    bool lingering = false;
    while (!stopping) {
        // Bytes left over from a pipelined request skip the idle read and go straight to parsing.
        if (buffer.size() == 0) {
            // Idle until the first byte of the next request.
            stream.expires_after(limits.idleTimeout);
            const std::size_t n = co_await stream.async_read_some(
                buffer.prepare(1024), asio::redirect_error(kAwait, error));
            if (error) {
                break;
            }
            buffer.commit(n);
        }
        const auto start = std::chrono::steady_clock::now();
        http_message::Parser parser;
        http_message::limit(parser, limits);
        stream.expires_after(limits.headTimeout);
        co_await http::async_read_header(stream, buffer, parser,
                                         asio::redirect_error(kAwait, error));
        // A request with no body is done after its head. Only the others get the optional 100
        // Continue and a body read under bodyTimeout.
        if (!error && !parser.is_done()) {
            if (http_message::expectsContinue(parser)) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                co_await asio::async_write(stream, asio::buffer(kContinue),
                                           asio::redirect_error(kAwait, error));
            }
            if (!error) {
                stream.expires_after(limits.bodyTimeout);
                co_await http::async_read(stream, buffer, parser,
                                          asio::redirect_error(kAwait, error));
            }
        }
        // A parse error still gets an error reply through answerFailure; any other error ends the
        // session without one.
        if (error && !isParseError(error)) {
            break;  // timed out, closed by the peer or by stop()
        }
        // A close posted to this strand can run only while the coroutine is suspended. With
        // answering set, closeSessions(false) leaves the socket open until the reply has been
        // written.
        session->answering = true;
        http_message::Answer answer = error
                                          ? http_message::answerFailure(error, parser, port.handler)
                                          : http_message::answerRequest(parser, port.handler);
        // Each part of the reply must leave within the limit; a large download may take
        // longer as a whole.
        http::serializer<false, http::string_body> serializer(answer.response);
        error = {};
        // The timer is reset before each piece, so only a stalled write times out.
        while (!error && !serializer.is_done()) {
            stream.expires_after(limits.bodyTimeout);
            co_await http::async_write_some(stream, serializer,
                                            asio::redirect_error(kAwait, error));
        }
        logAnswer(answer, start);
        session->answering = false;
        if (error) {
            break;
        }
        if (answer.close) {
            lingering = true;
            break;
        }
        // A buffer grown past 16 KiB by a large request is freed once empty, so idle connections
        // hold little memory.
        if (buffer.size() == 0 && buffer.capacity() > 16 * 1024) {
            buffer.shrink_to_fit();
        }
    }
    // Lingering is skipped during stop, which wants the session gone at once.
    if (lingering && !stopping) {
        // Reply sent, the rest of what the client sends is dropped until it closes.
        stream.socket().shutdown(tcp::socket::shutdown_send, error);
        // Draining ends at kLingerTime, at kLingerBytes, or when the client closes, whichever
        // comes first.
        stream.expires_after(kLingerTime);
        std::size_t drained = 0;
        char sink[4096];
        while (drained < kLingerBytes) {
            const std::size_t n = co_await stream.async_read_some(
                asio::buffer(sink), asio::redirect_error(kAwait, error));
            if (error) {
                break;
            }
            drained += n;
        }
    }
    // Cleanup runs on every exit path: the count drops, the session leaves the set, and stop,
    // waiting on closed, checks again whether the set is empty.
    stream.close();
    --port.open;
    {
        std::lock_guard lock(mutex);
        sessions.erase(session);
    }
    closed.notify_all();
}

void HttpServer::Impl::logAnswer(const http_message::Answer& answer,
                                 std::chrono::steady_clock::time_point start) {
    if (!log) {
        return;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    // thread_local keeps one reusable line buffer per thread, since logAnswer runs on whichever
    // pool thread serves the session.
    thread_local std::string line;
    line.clear();
    appendPrintable(line, answer.method);
    line += ' ';
    appendPrintable(line, answer.path);
    line += " function=";
    appendPrintable(line, answer.function);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " status=%u errcode=", answer.response.result_int());
    line += numbers;
    appendPrintable(line, answer.errcode);
    std::snprintf(numbers, sizeof numbers, " %lldus\n", static_cast<long long>(micros));
    line += numbers;
    log(line);
}

void HttpServer::Impl::closeSessions(bool evenAnswering) {
    std::lock_guard lock(mutex);
    for (const std::shared_ptr<Session>& session : sessions) {
        // The close is posted to the session's strand so it does not run alongside the coroutine
        // using the stream. The lambda's shared_ptr keeps the session alive even after the set
        // drops it.
        asio::post(session->stream.get_executor(), [session, evenAnswering] {
            if (evenAnswering || !session->answering) {
                session->stream.close();
            }
        });
    }
}

HttpServer::HttpServer(HttpLimits limits, LogSink log) : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->log = std::move(log);
}

HttpServer::~HttpServer() {
    // Zero grace checks the set once, then closes every session and waits up to 200 ms.
    stop(std::chrono::milliseconds(0));
}

int HttpServer::listen(const std::string& host, int port, HttpHandler& handler,
                       std::string& error) {
    Impl& s = *impl_;
    // The Port is built before binding; on any failure it is dropped and nothing is added to
    // ports.
    auto entry = std::make_unique<Port>(s.context, handler);
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    tcp::acceptor& acceptor = entry->acceptor;
    if (!ec) {
        acceptor.open(endpoint.protocol(), ec);
    }
    if (!ec) {
        // Rebinding after a restart is allowed; sharing the port with a second service
        // (SO_REUSEPORT) is not.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot bind " + host + ":" + std::to_string(port) + ": " + ec.message();
        return 0;
    }
    // The port actually bound is returned, so a request for port 0 learns the one the system
    // chose. A return of 0 means failure, with the reason in error.
    const int bound = acceptor.local_endpoint().port();
    s.ports.push_back(std::move(entry));
    return bound;
}

void HttpServer::start(int threads) {
    Impl& s = *impl_;
    if (s.started) {
        return;
    }
    s.started = true;
    for (const auto& port : s.ports) {
        asio::co_spawn(port->strand, s.accept(*port), asio::detached);
    }
    // At least one thread runs the context, even when threads is 0 or less.
    for (int i = 0; i < std::max(1, threads); ++i) {
        s.threads.emplace_back([&s] { s.context.run(); });
    }
}

void HttpServer::stop(std::chrono::milliseconds grace) {
    Impl& s = *impl_;
    // exchange lets stop run only once; later calls, the destructor's among them, return at once.
    if (s.stopping.exchange(true)) {
        return;
    }
    for (const auto& port : s.ports) {
        // Closing each acceptor on its own strand completes its pending accept, and the accept
        // loop then ends.
        asio::post(port->strand, [&port = *port] {
            error_code ignored;
            port.acceptor.close(ignored);
        });
    }
    if (s.started) {
        // Idle sessions close first. Those still answering finish their reply and then leave their
        // loop because stopping is set.
        s.closeSessions(false);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        std::unique_lock lock(s.mutex);
        if (!s.closed.wait_until(lock, deadline, [&s] { return s.sessions.empty(); })) {
            // The lock is released because closeSessions takes the same mutex.
            lock.unlock();
            s.closeSessions(true);
            lock.lock();
            s.closed.wait_for(lock, std::chrono::milliseconds(200),
                              [&s] { return s.sessions.empty(); });
        }
    }
    // Stopping the context drops any handlers still queued, so run returns on every thread and
    // they can be joined.
    s.context.stop();
    for (std::thread& thread : s.threads) {
        thread.join();
    }
    s.threads.clear();
    std::lock_guard lock(s.mutex);
    // Sessions whose coroutines never finished are released here.
    s.sessions.clear();
}

std::size_t HttpServer::openConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions.size();
}

}  // namespace pk10
