// The service's HTTP layer on raw connection bytes: parsing, limits and routing, no socket.
// The routes stand in for the protocol and answer by path, so every reply shape is reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http/http_exchange.h"

namespace {

struct Routes final : pk10::HttpHandler {
    pk10::HttpReply answer(const pk10::HttpRequest& request) override {
        pk10::HttpReply reply;
        if (request.path == "/newphase.php") {
            reply.contentType = "text/plain; charset=utf-8";
            reply.body = "700001";
        } else if (request.method == "POST") {
            reply.contentType = "application/json; charset=utf-8";
            reply.setCookie = "PK10SID=" + std::string(request.cookie.substr(0, 16));
            reply.body = std::string(request.body.substr(0, 64));
        } else {
            reply.status = 404;
        }
        return reply;
    }
    pk10::HttpReply bodyTooLong(const pk10::HttpRequest&) override {
        pk10::HttpReply reply;
        reply.body = R"({"errcode":"1010","msg":"","data":""})";
        return reply;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Routes routes;
    pk10::HttpLimits limits;
    limits.maxHeadBytes = 1024;
    limits.maxBodyBytes = 512;
    const std::string replies = pk10::answerRequestBytes(
        std::string_view(reinterpret_cast<const char*>(data), size), routes, limits);
    // Replies are HTTP messages of the request's version: 1.1, or 1.0 for an HTTP/1.0 client.
    if (!replies.empty() && !replies.starts_with("HTTP/1.1 ") &&
        !replies.starts_with("HTTP/1.0 ")) {
        __builtin_trap();
    }
    return 0;
}
