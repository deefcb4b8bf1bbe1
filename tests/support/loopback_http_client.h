#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_headers.h"

namespace pk10::testing {

// A blocking HTTP/1.1 client for tests, one kept-alive connection to 127.0.0.1:port, opened
// on the first request and again after the server closed it.
class LoopbackHttpClient {
public:
    struct Reply {
        int status = 0;
        std::string body;
        HttpHeaders headers;

        // The value of the first header called `name` (any case), "" when absent.
        std::string header(std::string_view name) const { return headerValue(headers, name); }
    };

    explicit LoopbackHttpClient(int port) : port_(port) {}

    // nullopt when the connection fails or closes before a whole reply.
    std::optional<Reply> request(
        const std::string& method, const std::string& target, const std::string& body = {},
        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        namespace http = boost::beast::http;
        // At most two tries. A failure on a reused connection may only mean the server had closed
        // it, so the loop reconnects once; a failure on a fresh connection returns nullopt at
        // once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool fresh = !stream_.socket().is_open();
            boost::system::error_code error;
            if (fresh) {
                stream_.connect(
                    boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                   static_cast<unsigned short>(port_)),
                    error);
                if (error) {
                    return std::nullopt;
                }
                // Drops bytes left over from the previous connection, so they cannot be read as
                // part of the new reply.
                buffer_.clear();
            }
            http::request<http::string_body> message{http::string_to_verb(method), target, 11};
            message.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
            for (const auto& [field, value] : headers) {
                message.insert(field, value);
            }
            // A POST always carries a Content-Length, 0 for an empty body, while a GET without a
            // body carries none.
            if (!body.empty() || method == "POST") {
                message.body() = body;
                message.prepare_payload();
            }
            http::write(stream_, message, error);
            http::response<http::string_body> response;
            if (!error) {
                http::read(stream_, buffer_, response, error);
            }
            if (error) {
                stream_.close();
                if (fresh) {
                    return std::nullopt;
                }
                continue;  // the kept-alive connection had been closed: once more, afresh
            }
            Reply reply;
            reply.status = response.result_int();
            reply.body = response.body();
            for (const auto& field : response) {
                reply.headers.emplace_back(field.name_string(), field.value());
            }
            // Closing here makes the next request open a new connection instead of writing to one
            // the server is ending.
            if (!response.keep_alive()) {
                stream_.close();
            }
            return reply;
        }
        return std::nullopt;
    }
    std::optional<Reply> get(const std::string& target) { return request("GET", target); }
    std::optional<Reply> post(
        const std::string& target, const std::string& body,
        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return request("POST", target, body, headers);
    }

private:
    int port_;
    boost::asio::io_context context_;
    boost::beast::tcp_stream stream_{context_};
    boost::beast::flat_buffer buffer_;
};

}  // namespace pk10::testing
