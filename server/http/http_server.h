#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "server/http/http_exchange.h"
#include "server/http/http_listener.h"
#include "server/http/prometheus_text.h"

namespace pk10 {

// HTTP/1.1 ports on a few I/O threads (Boost.Beast on Asio, one coroutine per connection, each
// an HttpConnection). Time limits are kept by a sweep over each thread's connections rather
// than a timer per read and write. A body from a file goes out with sendfile(2), never read
// into memory. Knows nothing of what the routes answer.
class HttpServer {
public:
    // Receives one request log line, with its line end; empty: no log.
    using LogSink = std::function<void(std::string_view line)>;

    // `threads` I/O threads, each with its own share of the connections.
    HttpServer(HttpLimits limits, int threads, LogSink log);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Serves a bound port with its routes; `handler` must outlive the server. `name` labels
    // the port in the metrics ("": its number). Before start() only.
    void serve(HttpListener listener, HttpHandler& handler, std::string name = {});
    // Binds host:port (0: any free port) and serves it: the bound port.
    Result<int> listen(const std::string& host, int port, HttpHandler& handler,
                       std::string name = {});
    void start();
    // Stops accepting, closes connections waiting for a request or still sending one, lets
    // replies already being answered go out for up to `grace`, then closes whatever is left.
    // Safe to call twice.
    void stop(std::chrono::milliseconds grace);

    // Connections open on all ports.
    std::size_t openConnections() const;
    // The HTTP families of /metrics (see HttpMetrics). After start(), from any thread.
    void writeMetrics(PrometheusText& out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pk10
