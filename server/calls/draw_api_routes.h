#pragma once

#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "server/http/http_exchange.h"
#include "server/store/draw_cache.h"
#include "server/store/draw_reader.h"
#include "server/store/draw_schedule.h"

namespace pk10 {

// The read API under /api/ on the draw port: GET /api/v1/draws/newest and
// GET /api/v1/draws?count=N&before=PERIOD in JSON, answered from the cache's snapshot with ETags
// and caching advice, and GET /api/v1/draws.csv?from=DAY&to=DAY, the history as a draw file.
// Pages past the cache and the history come from the store through the reader, when there is
// one. Every error is JSON.
class DrawApiRoutes {
public:
    static constexpr std::string_view kPrefix = "/api/";
    static constexpr int kDefaultCount = 50;
    // The most a page holds: what the cache keeps.
    static constexpr int kMaxCount = static_cast<int>(DrawStore::kRecentCount);

    // `draws`, `clock` and `schedule` (which names the next draw) must outlive this.
    DrawApiRoutes(const DrawCache& draws, const Clock& clock, const DrawSchedule& schedule);

    // Reads what the cache does not hold through `reader`, which must outlive every reply.
    void readStoreThrough(DrawReader& reader) { reader_ = &reader; }

    // A request whose path starts with kPrefix.
    HttpReply answer(const HttpRequest& request) const;

private:
    HttpReply newest(const HttpRequest& request) const;
    HttpReply page(const HttpRequest& request) const;
    // A page of draws below `before`, read from the store.
    HttpReply storedPage(const HttpRequest& request, std::int64_t before, int count) const;
    HttpReply history(const HttpRequest& request) const;

    const DrawCache& draws_;
    const Clock& clock_;
    const DrawSchedule& schedule_;
    DrawReader* reader_ = nullptr;
};

}  // namespace pk10
