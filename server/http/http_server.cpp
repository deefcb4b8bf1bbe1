/*
 * Runs HTTP ports on a set of worker threads, each with its own io_context. Listeners are handed
 * over by serve() or listen() before start(); start() builds the metrics from the ports' route
 * labels, runs every accept loop on the first worker, and starts a deadline sweep and a thread per
 * worker. Accepted sockets are dealt round-robin to the workers, where each connection runs as a
 * coroutine registered in that worker's list until it ends. stop() closes the acceptors, closes
 * connections on their own threads, waits on the shared open count, then stops and joins the
 * threads.
 */
#include "server/http/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "server/http/http_connection.h"
#include "server/http/http_metrics.h"

namespace pk10 {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kAwait = asio::use_awaitable;

// One I/O thread with its own event loop: its connections need no locks.
struct Worker {
    std::size_t index = 0;  // its shard of the metrics
    std::unordered_set<HttpConnection*> connections;
    asio::io_context context{1};
    StreamWaker waker{context.get_executor()};
    std::thread thread;
};

struct Port {
    Port(asio::io_context& context, HttpHandler& routes) : acceptor(context), handler(routes) {}
    // The acceptor belongs to the first worker's context, where both the accept loop and the close
    // in stop() run.
    tcp::acceptor acceptor;
    HttpHandler& handler;
    std::size_t index = 0;  // in the metrics
    std::string name;
    // Raised on the first worker when a socket is accepted and lowered on the connection's own
    // worker when it ends, hence atomic.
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
        const auto shortest = std::min({limits.headTimeout, limits.bodyTimeout, limits.idleTimeout,
                                        HttpConnection::kLingerTime});
        // A fifth of the shortest limit, kept within 5 to 200 ms: a 1 s shortest limit sweeps
        // every 200 ms, a 10 ms one every 5 ms.
        return std::clamp(shortest / 5, std::chrono::milliseconds(5),
                          std::chrono::milliseconds(200));
    }

    // A connection's place in its worker's list and in the open counts, given back when the
    // guard goes, however the connection ends (an exception too). The counts were raised on
    // accept.
    class Registration {
    public:
        Registration(Impl& server, Port& port, Worker& worker, HttpConnection& connection)
            : server_(server), port_(port), worker_(worker), connection_(connection) {
            worker_.connections.insert(&connection_);
        }
        ~Registration() {
            worker_.connections.erase(&connection_);
            --port_.open;
            // The notify happens under the mutex, so stop() cannot check the count, miss this
            // notify and then sleep through to its deadline.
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
        HttpConnection& connection_;
    };

    asio::awaitable<void> accept(Port& port);
    asio::awaitable<void> serve(tcp::socket socket, Port& port, Worker& worker);
    asio::awaitable<void> sweep(Worker& worker);
    // On each worker: closes its connections, or only those not answering.
    void closeConnections(bool evenAnswering);
};

asio::awaitable<void> HttpServer::Impl::accept(Port& port) {
    asio::steady_timer pause(port.acceptor.get_executor());
    for (;;) {
        // The worker is chosen before the accept so the socket is opened on that worker's context
        // and all its I/O stays on that thread; only the first worker's thread touches nextWorker.
        Worker& worker = *workers[nextWorker];
        nextWorker = (nextWorker + 1) % workers.size();
        error_code error;
        tcp::socket socket = co_await port.acceptor.async_accept(
            worker.context, asio::redirect_error(kAwait, error));
        // Closing the acceptor in stop() ends the pending accept with an error; this check ends
        // the loop instead of retrying.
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
            // Any other accept error is retried at once.
            continue;
        }
        // The limit is per port: a full port does not refuse connections on another.
        if (port.open >= limits.maxConnections) {
            socket.close(error);  // the connections already open are served as before
            metrics->refused(port.index);
            continue;
        }
        // Disabling Nagle lets a small reply go out without waiting; a failure here is ignored.
        socket.set_option(tcp::no_delay(true), error);
        ++port.open;
        ++open;
        // The counts are raised before the coroutine starts; Registration lowers them when it
        // ends.
        asio::co_spawn(worker.context, serve(std::move(socket), port, worker), asio::detached);
    }
}

asio::awaitable<void> HttpServer::Impl::serve(tcp::socket socket, Port& port, Worker& worker) {
    HttpConnection connection(std::move(socket), limits, port.handler, stopping,
                              {*metrics, worker.index, port.index, log}, worker.waker);
    // Declared after the connection, the registration is destroyed first, so the connection leaves
    // the worker's list before it is destroyed and a sweep never reaches a dead one.
    const Registration registration(*this, port, worker, connection);
    co_await connection.run();
}

asio::awaitable<void> HttpServer::Impl::sweep(Worker& worker) {
    asio::steady_timer timer(worker.context);
    const auto interval = sweepInterval();
    // The list is changed only on this worker's thread, so walking it here needs no lock.
    while (!stopping) {
        timer.expires_after(interval);
        error_code error;
        co_await timer.async_wait(asio::redirect_error(kAwait, error));
        const auto now = SteadyClock::now();
        for (HttpConnection* connection : worker.connections) {
            connection->checkDeadline(now);
        }
    }
}

void HttpServer::Impl::closeConnections(bool evenAnswering) {
    for (const auto& worker : workers) {
        // Posted so each list is walked on its own thread; the worker is held by reference, and
        // the server owns it.
        asio::post(worker->context, [&worker = *worker, evenAnswering] {
            for (HttpConnection* connection : worker.connections) {
                if (evenAnswering || !connection->answering()) {
                    connection->close();
                }
            }
        });
    }
}

HttpServer::HttpServer(HttpLimits limits, int threads, LogSink log)
    : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->log = std::move(log);
    // At least one worker, even for 0 or fewer threads; each worker's index is its place in the
    // list and its metrics shard.
    for (int i = 0; i < std::max(1, threads); ++i) {
        impl_->workers.push_back(std::make_unique<Worker>());
        impl_->workers.back()->index = impl_->workers.size() - 1;
    }
}

HttpServer::~HttpServer() {
    // With zero grace, connections not answering close first, then all the rest, with up to 200 ms
    // for them to end.
    stop(std::chrono::milliseconds(0));
}

void HttpServer::serve(HttpListener listener, HttpHandler& handler, std::string name) {
    Impl& s = *impl_;
    auto entry = std::make_unique<Port>(s.workers.front()->context, handler);
    const int port = listener.port();
    const tcp protocol = listener.ipv6() ? tcp::v6() : tcp::v4();
    // The listener gives up its descriptor, so only the acceptor closes it from here on.
    entry->acceptor.assign(protocol, listener.release());
    entry->index = s.ports.size();
    entry->name = name.empty() ? std::to_string(port) : std::move(name);
    s.ports.push_back(std::move(entry));
}

Result<int> HttpServer::listen(const std::string& host, int port, HttpHandler& handler,
                               std::string name) {
    Result<HttpListener> listener = HttpListener::bind(host, port);
    if (!listener) {
        return Error{listener.error()};
    }
    const int bound = listener->port();
    serve(std::move(*listener), handler, std::move(name));
    return bound;
}

void HttpServer::start() {
    Impl& s = *impl_;
    // A second call does nothing.
    if (s.started) {
        return;
    }
    s.started = true;
    std::vector<HttpMetrics::PortLabels> labels;
    for (const auto& port : s.ports) {
        const auto routes = port->handler.routeLabels();
        labels.push_back({port->name, std::vector<std::string>(routes.begin(), routes.end())});
    }
    // One metrics shard per worker, matching Worker::index.
    s.metrics = std::make_unique<HttpMetrics>(std::move(labels), s.workers.size());
    for (const auto& port : s.ports) {
        asio::co_spawn(s.workers.front()->context, s.accept(*port), asio::detached);
    }
    for (const auto& worker : s.workers) {
        asio::co_spawn(worker->context, s.sweep(*worker), asio::detached);
        // No context runs until its thread starts here, so accepting and sweeping begin only now.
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
    // exchange lets only the first call through; the flag also tells accept loops and sweeps to
    // end.
    if (s.stopping.exchange(true)) {
        return;
    }
    for (const auto& port : s.ports) {
        // The acceptor is closed on its own context's thread rather than from the caller's.
        asio::post(s.workers.front()->context, [&port = *port] {
            error_code ignored;
            port.acceptor.close(ignored);
        });
    }
    if (s.started) {
        // Idle connections and those still sending a request close first; those answering have
        // until the deadline.
        s.closeConnections(false);
        const auto deadline = SteadyClock::now() + grace;
        std::unique_lock lock(s.mutex);
        if (!s.closed.wait_until(lock, deadline, [&s] { return s.open == 0; })) {
            lock.unlock();
            // Past the grace, every connection left is closed, with 200 ms more for them to end.
            s.closeConnections(true);
            lock.lock();
            s.closed.wait_for(lock, std::chrono::milliseconds(200), [&s] { return s.open == 0; });
        }
    }
    // Stopping the contexts ends any coroutine still suspended on them, and the threads are then
    // joined; before start() no thread was made, so none is joined.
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
    // Before start() there are no metrics, so nothing is written.
    if (!s.metrics) {
        return;
    }
    std::vector<std::size_t> open;
    for (const auto& port : s.ports) {
        // Each port's open count is read on the calling thread as it stands at that moment.
        open.push_back(port->open);
    }
    s.metrics->write(out, open);
}

}  // namespace pk10
