#pragma once

#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "server/http/http_exchange.h"
#include "server/store/draw_cache.h"

namespace pk10 {

// The JSON read API under /api/ on the draw port: GET /api/v1/draws/newest and
// GET /api/v1/draws?count=N&before=PERIOD, answered from the cache's snapshot with ETags and
// caching advice. Every reply, errors too, is JSON.
class DrawApiRoutes {
public:
    static constexpr std::string_view kPrefix = "/api/";
    static constexpr int kDefaultCount = 50;
    // The most a page holds: what the cache keeps.
    static constexpr int kMaxCount = static_cast<int>(DrawStore::kRecentCount);

    // `draws` and `clock` must outlive this; `intervalSeconds` spaces the draws.
    DrawApiRoutes(const DrawCache& draws, const Clock& clock, std::int64_t intervalSeconds);

    // A request whose path starts with kPrefix.
    HttpReply answer(const HttpRequest& request) const;

private:
    HttpReply newest(const HttpRequest& request) const;
    HttpReply page(const HttpRequest& request) const;
    // "YYYY-MM-DDTHH:MM:SS+HH:MM" of a civil time of the service.

    const DrawCache& draws_;
    const Clock& clock_;
    std::int64_t intervalSeconds_;
};

}  // namespace pk10
