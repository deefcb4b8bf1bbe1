#include "server/http/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <linux/sockios.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "server/http/http_message.h"
#include "server/http/http_metrics.h"

namespace pk10 {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kAwait = asio::use_awaitable;
// How long a closing connection keeps reading what the client still sends, so the reply is
// not lost to a reset.
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::size_t kLingerBytes = 1024 * 1024;
// The most one sendfile call sends before the connection lets the thread's others have a turn.
constexpr std::uint64_t kSendfileChunk = 1024 * 1024;

void appendPrintable(std::string& out, std::string_view text) {
    text = text.substr(0, 64);
    const std::size_t at = out.size();
    out += text;
    for (std::size_t i = at; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) < 0x20 || out[i] == 0x7F) {
            out[i] = '?';
        }
    }
}

bool isParseError(const error_code& error) {
    static const auto& category = http::make_error_code(http::error::bad_target).category();
    return error.category() == category && error != http::error::end_of_stream &&
           error != http::error::partial_message && error != http::error::need_more;
}

// One connection. Lives in its coroutine's frame and is only touched on its worker's thread.
struct Session {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    // When the sweep closes the connection; none while a reply is being made.
    std::optional<SteadyClock::time_point> deadline;
    // True while a reply is being made or sent: a stop lets it finish.
    bool answering = false;
    // While a file is sent: the bytes the kernel still held for the client when last looked
    // at. Writability is signalled only once much of a large send buffer has drained, so a
    // client reading steadily can go longer than the limit without the server seeing it; the
    // sweep counts any drop as progress.
    std::optional<int> queued;

    void close() {
        error_code ignored;
        socket.close(ignored);
    }
};

// Bytes sent on the socket that its peer has not yet acknowledged, -1 when unknown.
int unsentBytes(tcp::socket& socket) {
    int queued = 0;
    if (!socket.is_open() || ::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0) {
        return -1;
    }
    return queued;
}

// One I/O thread with its own event loop: its connections need no locks.
struct Worker {
    std::size_t index = 0;  // its shard of the metrics
    std::unordered_set<Session*> sessions;
    asio::io_context context{1};
    std::thread thread;
};

struct Port {
    Port(asio::io_context& context, HttpHandler& routes) : acceptor(context), handler(routes) {}
    tcp::acceptor acceptor;
    HttpHandler& handler;
    std::size_t index = 0;  // in the metrics
    std::string name;
    std::atomic<std::size_t> open{0};
};

}  // namespace

struct HttpServer::Impl {
    HttpLimits limits;
    LogSink log;
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::unique_ptr<Port>> ports;
    std::unique_ptr<HttpMetrics> metrics;  // made by start(), once the ports are known
    std::atomic<bool> stopping{false};
    bool started = false;
    std::size_t nextWorker = 0;  // the accept loops run on the first worker

    std::mutex mutex;  // for `closed`
    std::condition_variable closed;
    std::atomic<std::size_t> open{0};

    // How often each worker looks for connections past their deadline.
    std::chrono::milliseconds sweepInterval() const {
        const auto shortest =
            std::min({limits.headTimeout, limits.bodyTimeout, limits.idleTimeout, kLingerTime});
        return std::clamp(shortest / 5, std::chrono::milliseconds(5),
                          std::chrono::milliseconds(200));
    }

    // A session's place in its worker's list and in the open counts, given back when the
    // guard goes, however serve() ends (an exception too). The counts were raised on accept.
    class Registration {
    public:
        Registration(Impl& server, Port& port, Worker& worker, Session& session)
            : server_(server), port_(port), worker_(worker), session_(session) {
            worker_.sessions.insert(&session_);
        }
        ~Registration() {
            worker_.sessions.erase(&session_);
            --port_.open;
            if (--server_.open == 0) {
                std::lock_guard lock(server_.mutex);
                server_.closed.notify_all();
            }
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        Impl& server_;
        Port& port_;
        Worker& worker_;
        Session& session_;
    };

    asio::awaitable<void> accept(Port& port);
    asio::awaitable<void> serve(tcp::socket socket, Port& port, Worker& worker);
    // Sends the whole file after the head, straight from the page cache to the socket.
    asio::awaitable<error_code> sendFile(Session& session, const FileBody& file);
    asio::awaitable<void> sweep(Worker& worker);
    // Counts the answer in the worker's shard of the metrics and logs it.
    void answered(const http_message::Answer& answer, const Port& port, const Worker& worker,
                  SteadyClock::time_point start);
    void logAnswer(const http_message::Answer& answer, std::chrono::microseconds took);
    // On each worker: closes its connections, or only those not answering.
    void closeSessions(bool evenAnswering);
};

asio::awaitable<void> HttpServer::Impl::accept(Port& port) {
    asio::steady_timer pause(port.acceptor.get_executor());
    for (;;) {
        Worker& worker = *workers[nextWorker];
        nextWorker = (nextWorker + 1) % workers.size();
        error_code error;
        tcp::socket socket = co_await port.acceptor.async_accept(
            worker.context, asio::redirect_error(kAwait, error));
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
        if (port.open >= limits.maxConnections) {
            socket.close(error);  // the connections already open are served as before
            metrics->refused(port.index);
            continue;
        }
        socket.set_option(tcp::no_delay(true), error);
        ++port.open;
        ++open;
        asio::co_spawn(worker.context, serve(std::move(socket), port, worker), asio::detached);
    }
}

asio::awaitable<void> HttpServer::Impl::serve(tcp::socket socket, Port& port, Worker& worker) {
    Session session(std::move(socket));
    const Registration registration(*this, port, worker, session);
    tcp::socket& stream = session.socket;
    beast::flat_buffer buffer;
    error_code error;
    bool lingering = false;
    while (!stopping) {
        if (buffer.size() == 0) {
            // Idle until the first byte of the next request.
            session.deadline = SteadyClock::now() + limits.idleTimeout;
            const std::size_t n = co_await stream.async_read_some(
                buffer.prepare(1024), asio::redirect_error(kAwait, error));
            if (error) {
                break;
            }
            buffer.commit(n);
        }
        const auto start = SteadyClock::now();
        http_message::Parser parser;
        http_message::limit(parser, limits);
        session.deadline = start + limits.headTimeout;
        // Even a request already whole in the buffer, just read or left behind the last one,
        // goes through the event loop: parsing it at once lets a busy connection run ahead of
        // the others and stretches their tail latency (with 1,000 kept-alive connections, p99
        // 2 to 20 times nginx's).
        co_await http::async_read_header(stream, buffer, parser,
                                         asio::redirect_error(kAwait, error));
        if (!error && !parser.is_done() && buffer.size() > 0 &&
            !http_message::expectsContinue(parser)) {
            // The body usually arrives with the head: what is already here is taken at once.
            buffer.consume(parser.put(buffer.data(), error));
            if (error == http::error::need_more) {
                error = {};
            }
        }
        if (!error && !parser.is_done()) {
            if (http_message::expectsContinue(parser)) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                co_await asio::async_write(stream, asio::buffer(kContinue),
                                           asio::redirect_error(kAwait, error));
            }
            if (!error) {
                session.deadline = SteadyClock::now() + limits.bodyTimeout;
                co_await http::async_read(stream, buffer, parser,
                                          asio::redirect_error(kAwait, error));
            }
        }
        if (error && !isParseError(error)) {
            break;  // timed out, closed by the peer or by a stop
        }
        session.answering = true;
        session.deadline.reset();
        http_message::Answer answer = error
                                          ? http_message::answerFailure(error, parser, port.handler)
                                          : http_message::answerRequest(parser, port.handler);
        // The head and a string body go out in one gather write, a file body after the head
        // straight from its file. Each part of the reply must leave within the limit; a large
        // download may take longer as a whole.
        const std::array<asio::const_buffer, 2> parts{asio::buffer(answer.head),
                                                      asio::buffer(answer.body)};
        beast::buffers_suffix<std::array<asio::const_buffer, 2>> unsent(parts);
        error = {};
        while (!error && beast::buffer_bytes(unsent) > 0) {
            session.deadline = SteadyClock::now() + limits.bodyTimeout;
            const std::size_t n =
                co_await stream.async_write_some(unsent, asio::redirect_error(kAwait, error));
            unsent.consume(n);
        }
        if (!error && answer.file) {
            error = co_await sendFile(session, *answer.file);
        }
        answered(answer, port, worker, start);
        session.answering = false;
        if (error) {
            break;
        }
        if (answer.close) {
            lingering = true;
            break;
        }
        if (buffer.size() == 0 && buffer.capacity() > 16 * 1024) {
            buffer.shrink_to_fit();
        }
    }
    if (lingering && !stopping) {
        // Reply sent, the rest of what the client sends is dropped until it closes.
        stream.shutdown(tcp::socket::shutdown_send, error);
        session.deadline = SteadyClock::now() + kLingerTime;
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
    session.close();
}

asio::awaitable<error_code> HttpServer::Impl::sendFile(Session& session, const FileBody& file) {
    tcp::socket& stream = session.socket;
    error_code error;
    stream.native_non_blocking(true, error);
    off_t offset = 0;
    const auto size = static_cast<off_t>(file.size());
    while (!error && offset < size) {
        // The handle is asked for each time: once the sweep has closed the socket it is -1, and
        // sendfile fails rather than write to a descriptor reused since.
        const ssize_t n =
            ::sendfile(stream.native_handle(), file.descriptor(), &offset,
                       static_cast<std::size_t>(std::min<std::uint64_t>(
                           static_cast<std::uint64_t>(size - offset), kSendfileChunk)));
        if (n > 0) {
            // As with a written part of a string body, progress renews the limit.
            session.deadline = SteadyClock::now() + limits.bodyTimeout;
            if (offset < size) {
                co_await asio::post(stream.get_executor(), kAwait);
            }
        } else if (n == 0) {
            error = asio::error::eof;  // the file was cut short since it was opened
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The client's side is full: a reader that stops for the limit is closed by the sweep.
            session.deadline = SteadyClock::now() + limits.bodyTimeout;
            session.queued = unsentBytes(stream);
            co_await stream.async_wait(tcp::socket::wait_write,
                                       asio::redirect_error(kAwait, error));
            session.queued.reset();
        } else if (errno != EINTR) {
            error = error_code(errno, boost::system::system_category());
        }
    }
    co_return error;
}

asio::awaitable<void> HttpServer::Impl::sweep(Worker& worker) {
    asio::steady_timer timer(worker.context);
    const auto interval = sweepInterval();
    while (!stopping) {
        timer.expires_after(interval);
        error_code error;
        co_await timer.async_wait(asio::redirect_error(kAwait, error));
        const auto now = SteadyClock::now();
        for (Session* session : worker.sessions) {
            if (session->deadline && *session->deadline <= now) {
                if (session->queued) {
                    const int queued = unsentBytes(session->socket);
                    if (queued >= 0 && queued < *session->queued) {
                        session->queued = queued;
                        session->deadline = now + limits.bodyTimeout;
                        continue;
                    }
                }
                session->deadline.reset();
                session->close();
            }
        }
    }
}

void HttpServer::Impl::answered(const http_message::Answer& answer, const Port& port,
                                const Worker& worker, SteadyClock::time_point start) {
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start);
    metrics->answered(worker.index, port.index, answer.route, answer.status, took);
    logAnswer(answer, took);
}

void HttpServer::Impl::logAnswer(const http_message::Answer& answer,
                                 std::chrono::microseconds took) {
    if (!log) {
        return;
    }
    const auto micros = took.count();
    thread_local std::string line;
    line.clear();
    appendPrintable(line, answer.method);
    line += ' ';
    appendPrintable(line, answer.path);
    line += " function=";
    appendPrintable(line, answer.function);
    char number[24];
    line += " status=";
    line.append(number, std::to_chars(number, number + sizeof number, answer.status).ptr);
    line += " errcode=";
    appendPrintable(line, answer.errcode);
    line += ' ';
    line.append(number,
                std::to_chars(number, number + sizeof number, static_cast<long long>(micros)).ptr);
    line += "us\n";
    log(line);
}

void HttpServer::Impl::closeSessions(bool evenAnswering) {
    for (const auto& worker : workers) {
        asio::post(worker->context, [&worker = *worker, evenAnswering] {
            for (Session* session : worker.sessions) {
                if (evenAnswering || !session->answering) {
                    session->close();
                }
            }
        });
    }
}

HttpServer::HttpServer(HttpLimits limits, int threads, LogSink log)
    : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->log = std::move(log);
    for (int i = 0; i < std::max(1, threads); ++i) {
        impl_->workers.push_back(std::make_unique<Worker>());
        impl_->workers.back()->index = impl_->workers.size() - 1;
    }
}

HttpServer::~HttpServer() {
    stop(std::chrono::milliseconds(0));
}

int HttpServer::listen(const std::string& host, int port, HttpHandler& handler, std::string& error,
                       std::string name) {
    Impl& s = *impl_;
    auto entry = std::make_unique<Port>(s.workers.front()->context, handler);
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
    const int bound = acceptor.local_endpoint().port();
    entry->index = s.ports.size();
    entry->name = name.empty() ? std::to_string(bound) : std::move(name);
    s.ports.push_back(std::move(entry));
    return bound;
}

void HttpServer::start() {
    Impl& s = *impl_;
    if (s.started) {
        return;
    }
    s.started = true;
    std::vector<HttpMetrics::PortLabels> labels;
    for (const auto& port : s.ports) {
        const auto routes = port->handler.routeLabels();
        labels.push_back({port->name, std::vector<std::string>(routes.begin(), routes.end())});
    }
    s.metrics = std::make_unique<HttpMetrics>(std::move(labels), s.workers.size());
    for (const auto& port : s.ports) {
        asio::co_spawn(s.workers.front()->context, s.accept(*port), asio::detached);
    }
    for (const auto& worker : s.workers) {
        asio::co_spawn(worker->context, s.sweep(*worker), asio::detached);
        worker->thread = std::thread([&context = worker->context] {
            // sendfile has no MSG_NOSIGNAL: a client gone mid-download must end in EPIPE on
            // this thread, not in a SIGPIPE that ends the process.
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            context.run();
        });
    }
}

void HttpServer::stop(std::chrono::milliseconds grace) {
    Impl& s = *impl_;
    if (s.stopping.exchange(true)) {
        return;
    }
    for (const auto& port : s.ports) {
        asio::post(s.workers.front()->context, [&port = *port] {
            error_code ignored;
            port.acceptor.close(ignored);
        });
    }
    if (s.started) {
        s.closeSessions(false);
        const auto deadline = SteadyClock::now() + grace;
        std::unique_lock lock(s.mutex);
        if (!s.closed.wait_until(lock, deadline, [&s] { return s.open == 0; })) {
            lock.unlock();
            s.closeSessions(true);
            lock.lock();
            s.closed.wait_for(lock, std::chrono::milliseconds(200), [&s] { return s.open == 0; });
        }
    }
    for (const auto& worker : s.workers) {
        worker->context.stop();
    }
    for (const auto& worker : s.workers) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
}

std::size_t HttpServer::openConnections() const {
    return impl_->open;
}

void HttpServer::writeMetrics(PrometheusText& out) const {
    const Impl& s = *impl_;
    if (!s.metrics) {
        return;
    }
    std::vector<std::size_t> open;
    for (const auto& port : s.ports) {
        open.push_back(port->open);
    }
    s.metrics->write(out, open);
}

}  // namespace pk10
