/*
 * Turns a stream request into a feed subscription. The resume point comes from Last-Event-ID or
 * the after query value and is parsed as a non-negative period. The feed's stream then becomes the
 * reply body. Errors are short plain-text replies labelled as API.
 */
#include "server/calls/draw_stream_route.h"

#include <charconv>
#include <optional>

#include "server/calls/protocol_calls.h"

namespace pk10 {
namespace {

std::optional<std::int64_t> periodOf(std::string_view text) {
    std::int64_t period = 0;
    // The whole text must parse. "12x" stops early, "-3" is refused as negative, and a value past
    // int64 gives an error. from_chars also takes no leading "+" or spaces.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), period);
    if (error != std::errc() || end != text.data() + text.size() || period < 0) {
        return std::nullopt;
    }
    return period;
}

// The value of `name` in a query ("" when absent).
std::string_view queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // The name must be followed by "=", so "afterx=3" is skipped, and "after=" gives the same
        // empty value as absence. The first match wins and nothing is percent-decoded.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return {};
}

HttpReply plain(int status, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = std::move(body);
    reply.route = ProtocolCalls::Api;
    return reply;
}

}  // namespace

HttpReply DrawStreamRoute::answer(const HttpRequest& request) const {
    if (request.method != "GET" && request.method != "HEAD") {
        HttpReply reply = plain(405, "GET only\n");
        reply.allow = "GET, HEAD";
        return reply;
    }
    // A reconnecting EventSource keeps its URL: the field it adds is the newer word.
    const std::string_view from =
        !request.lastEventId.empty() ? request.lastEventId : queryValue(request.query, "after");
    std::optional<std::int64_t> after;
    // Empty means neither was given, and the feed then starts from the newest draw.
    if (!from.empty()) {
        after = periodOf(from);
        if (!after) {
            return plain(400, "Last-Event-ID and after take a period number\n");
        }
    }
    std::shared_ptr<HttpStream> stream = feed_.subscribe(after);
    if (!stream) {
        HttpReply reply = plain(503, "too many streams open; try again later\n");
        reply.retryAfter = "5";
        return reply;
    }
    HttpReply reply;
    reply.contentType = "text/event-stream";
    reply.cacheControl = "no-cache";
    reply.stream = std::move(stream);
    reply.route = ProtocolCalls::Api;
    return reply;
}

}  // namespace pk10
