#pragma once

#include <string_view>

#include "server/calls/draw_feed.h"
#include "server/http/http_exchange.h"

namespace pk10 {

// GET /api/v1/stream on the draw port: the draw events as Server-Sent Events. A client that
// reconnects with Last-Event-ID (or asks with ?after=PERIOD) first gets the draws it missed.
// Past the feed's stream limit: 503 with Retry-After.
class DrawStreamRoute {
public:
    static constexpr std::string_view kPath = "/api/v1/stream";

    // `feed` must outlive this.
    explicit DrawStreamRoute(DrawFeed& feed) : feed_(feed) {}

    HttpReply answer(const HttpRequest& request) const;

private:
    DrawFeed& feed_;
};

}  // namespace pk10
