#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "server/http/file_body.h"
#include "server/http/http_stream.h"

namespace pk10 {

// What one HTTP port tolerates of its clients.
struct HttpLimits {
    // The request head must be complete this long after its first byte.
    std::chrono::milliseconds headTimeout{10'000};
    // The body must be complete this long after the head; also bounds writing a reply.
    std::chrono::milliseconds bodyTimeout{10'000};
    // A kept-alive connection without a request is closed after this long.
    std::chrono::milliseconds idleTimeout{5'000};
    std::size_t maxHeadBytes = 8 * 1024;
    std::size_t maxBodyBytes = 64 * 1024;
    // Open connections per port; past it new ones are closed at once.
    std::size_t maxConnections = 10'000;
};

// One parsed request as the routes see it. The views live as long as the call.
struct HttpRequest {
    std::string_view method;
    std::string_view path;   // the target without its query
    std::string_view query;  // what follows the target's "?", or ""
    std::string_view cookie;
    std::string_view ifNoneMatch;
    std::string_view lastEventId;     // the first Last-Event-ID field, or ""
    std::string_view acceptEncoding;  // the first Accept-Encoding field, or ""
    std::string_view body;
};

// What a route answers. function and errcode only go into the request log, route only into
// the metrics.
struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    // When set, the body is this file's content instead of `body`; sent without being read
    // into memory.
    std::shared_ptr<const FileBody> file;
    std::string setCookie;        // a Set-Cookie value, or ""
    std::string etag;             // an ETag value, quotes included, or ""
    std::string cacheControl;     // a Cache-Control value, or ""
    std::string allow;            // an Allow value (with a 405), or ""
    std::string retryAfter;       // a Retry-After value, or ""
    std::string contentEncoding;  // a Content-Encoding value, or ""
    std::string vary;             // a Vary value, or ""
    std::string location;         // a Location value (with a redirect), or ""
    // A Content-Disposition value (with a stream), or "".
    std::string contentDisposition;
    // When set, the body is what this stream gives, after the head, until it ends; the
    // connection closes then. Not counted against the keep-alive limits: it lasts by design.
    std::shared_ptr<HttpStream> stream;
    std::string function = "-";
    std::string errcode = "-";
    // Which of the handler's routeLabels() the request counts under.
    std::size_t route = 0;
};

// The routes of one port. Called on the I/O threads, several at once.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    virtual HttpReply answer(const HttpRequest& request) = 0;
    // A request whose body is over HttpLimits::maxBodyBytes; its body is empty. The
    // connection closes after this reply.
    virtual HttpReply bodyTooLong(const HttpRequest& request) = 0;
    // The small fixed set of labels the port's requests are counted under in the metrics;
    // none: all under one.
    virtual std::span<const std::string_view> routeLabels() const { return {}; }
};

// The bytes a connection sends back for `received`, the whole input of one connection:
// requests parsed under `limits` and answered by `handler` in order, up to the first reply
// that closes the connection. A request left incomplete at the end gets no reply; a stream
// gives what it holds at once, then ends. No sockets and no clock; the server answers each
// request the same way.
std::string answerRequestBytes(std::string_view received, HttpHandler& handler,
                               const HttpLimits& limits);

}  // namespace pk10
