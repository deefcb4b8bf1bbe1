#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "server/http/encoded_text.h"
#include "server/http/http_exchange.h"
#include "server/store/draw_cache.h"
#include "server/store/draw_reader.h"
#include "server/store/draw_schedule.h"

namespace pk10 {

// The read API under /api/ on the draw port: GET /api/v1/draws/newest and
// GET /api/v1/draws?count=N&before=PERIOD in JSON, answered from the cache's snapshot with ETags
// and caching advice, and GET /api/v1/draws.csv?from=DAY&to=DAY, the history as a draw file.
// Pages past the cache and the history come from the store through the reader, when there is
// one. Every error is JSON. A JSON reply over kCompressAbove bytes goes out in br or gzip when
// the client takes that; a page of the cache many clients ask for is made and compressed once
// for each snapshot.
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

    using Snapshot = std::shared_ptr<const std::vector<StoredDraw>>;
    struct CachedPage {
        std::shared_ptr<const EncodedText> text;
        std::string etag;
    };
    // A page of a snapshot: its count and the period of its first draw (-1: none).
    using PageKey = std::pair<int, std::int64_t>;
    // The page `key` of `snapshot`, when kept.
    std::optional<CachedPage> cachedPage(const Snapshot& snapshot, const PageKey& key) const;
    // Keeps a page of `snapshot`, forgetting those of any other.
    void keepPage(const Snapshot& snapshot, const PageKey& key, CachedPage page) const;

    // Enough for the pages clients share (the page's first view, the feed's catch-up, the
    // history's first steps); past it, pages are made for each request.
    static constexpr std::size_t kMaxCachedPages = 64;

    const DrawCache& draws_;
    const Clock& clock_;
    const DrawSchedule& schedule_;
    DrawReader* reader_ = nullptr;
    mutable std::mutex pagesMutex_;
    mutable Snapshot pagesOf_;  // the snapshot pages_ were made from
    mutable std::map<PageKey, CachedPage> pages_;
};

}  // namespace pk10
