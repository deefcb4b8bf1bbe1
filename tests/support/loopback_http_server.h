/*
 * Accepts connections on one coroutine and serves each on its own strand with a coroutine that
 * reads requests in a loop. Each request becomes a Request, goes to the handler, and its Reply is
 * written back; the connection stays open while the client asks for keep-alive. Two threads run
 * the io_context, held open by a work guard, so two connections can be in the handler at once
 * while requests on one connection are handled in order. The destructor drops the guard, stops the
 * context and joins both threads.
 */
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_headers.h"

namespace pk10::testing {

// A scripted HTTP/1.1 server on a free 127.0.0.1 port for tests: every request goes to the
// test's handler, which answers with any status, headers and body. Runs on its own threads
// until destroyed; the handler may be called from two threads at once.
class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;  // as sent, query included
        std::string body;
        HttpHeaders headers;

        // The value of the first header called `name` (any case), "" when absent.
        std::string header(std::string_view name) const { return headerValue(headers, name); }
        // The target without its query.
        std::string path() const { return target.substr(0, target.find('?')); }
    };
    struct Reply {
        int status = 200;
        std::string contentType = "text/plain";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // sent as given
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
        namespace asio = boost::asio;
        // Port 0 lets the system pick a free port, which is read back into port_ after bind.
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen(asio::socket_base::max_listen_connections);
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(acceptor_.get_executor(), accept(), asio::detached);
        for (int i = 0; i < 2; ++i) {
            threads_.emplace_back([this] { context_.run(); });
        }
    }
    ~LoopbackHttpServer() {
        // Stopping the context abandons pending accepts and reads, so both threads return from run
        // even with connections still open.
        work_.reset();
        context_.stop();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", no trailing slash.
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    using Tcp = boost::asio::ip::tcp;

    boost::asio::awaitable<void> accept() {
        namespace asio = boost::asio;
        for (;;) {
            boost::system::error_code error;
            Tcp::socket socket = co_await acceptor_.async_accept(
                asio::make_strand(context_), asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                // A failed accept is skipped while the acceptor is still open, and the loop
                // accepts again; only a closed acceptor ends it.
                if (!acceptor_.is_open()) {
                    co_return;
                }
                continue;
            }
            auto executor = socket.get_executor();
            asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(Tcp::socket socket) {
        namespace asio = boost::asio;
        namespace http = boost::beast::http;
        boost::beast::tcp_stream stream(std::move(socket));
        boost::beast::flat_buffer buffer;
        for (;;) {
            boost::system::error_code error;
            http::request<http::string_body> message;
            co_await http::async_read(stream, buffer, message,
                                      asio::redirect_error(asio::use_awaitable, error));
            // A read error also covers the client closing the connection between requests.
            if (error) {
                break;
            }
            Request request;
            request.method = message.method_string();
            request.target = message.target();
            request.body = message.body();
            for (const auto& field : message) {
                request.headers.emplace_back(field.name_string(), field.value());
            }
            const Reply reply = handler_(request);
            // The reply uses the request's HTTP version and whatever status int the handler gives.
            http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                                       message.version()};
            // An empty contentType sends no Content-Type header at all.
            if (!reply.contentType.empty()) {
                response.set(http::field::content_type, reply.contentType);
            }
            for (const auto& [field, value] : reply.headers) {
                response.insert(field, value);
            }
            response.body() = reply.body;
            // Keep-alive mirrors the request. A client that asks to close sees Connection: close,
            // and the loop then ends after the write.
            response.keep_alive(message.keep_alive());
            response.prepare_payload();
            co_await http::async_write(stream, response,
                                       asio::redirect_error(asio::use_awaitable, error));
            if (error || !message.keep_alive()) {
                break;
            }
        }
        boost::system::error_code ignored;
        // Shutdown errors are ignored because the peer may already be gone.
        stream.socket().shutdown(Tcp::socket::shutdown_both, ignored);
    }

    Handler handler_;
    boost::asio::io_context context_;
    // Declared after context_, whose executor it needs. It keeps both run calls from returning
    // while no work is pending.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
        context_.get_executor()};
    // The acceptor sits on its own strand, so the accept loop never runs on two threads at once.
    Tcp::acceptor acceptor_{boost::asio::make_strand(context_)};
    int port_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace pk10::testing
