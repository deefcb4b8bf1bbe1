#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "server/http/http_stream.h"
#include "server/store/draw_cache.h"
#include "server/store/draw_schedule.h"

namespace pk10 {

// The subscribers of the draw event stream (Server-Sent Events): each gets every draw once, in
// period order, from the cache's snapshots as they are swapped in. Publishing only queues bytes
// on each subscriber's bounded stream, so a slow subscriber delays neither the cache's refresh
// nor the others; one whose queue is full is dropped.
class DrawFeed {
public:
    struct Settings {
        std::size_t maxStreams = 5'000;
        std::size_t maxPendingBytes = 64 * 1024;
        std::chrono::milliseconds keepAlive{15'000};
        // Names the next draw in each event; never null.
        std::shared_ptr<const DrawSchedule> schedule = std::make_shared<FixedIntervalSchedule>(300);
    };
    struct Figures {
        std::size_t open = 0;
        std::uint64_t eventsSent = 0;
        std::uint64_t droppedSlow = 0;
    };

    // `cache` and `clock` must outlive this.
    DrawFeed(const DrawCache& cache, const Clock& clock, Settings settings);

    // A new subscriber's stream: the draws in memory after `after` (oldest first), or without
    // it the newest draw, then each new one. Null when maxStreams are open or the feed closed.
    std::shared_ptr<HttpStream> subscribe(std::optional<std::int64_t> after);
    // Queues to each subscriber the draws of `snapshot` (newest first) it has not had.
    void publish(const std::vector<StoredDraw>& snapshot);
    // Ends every stream and takes no more.
    void close();
    Figures figures();

private:
    struct Subscriber {
        std::shared_ptr<HttpStream> stream;
        std::optional<std::int64_t> lastSent;
    };

    std::string event(const StoredDraw& draw) const;
    // Forgets the subscribers whose connection has gone.
    void prune();

    // Ended streams are forgotten when published to, and when subscribing finds this many.
    static constexpr std::size_t kFirstPrune = 64;
    std::size_t pruneAt_ = kFirstPrune;
    static constexpr std::chrono::milliseconds kLimitPruneSpacing{50};
    std::chrono::steady_clock::time_point limitPruned_;

    const DrawCache& cache_;
    const Clock& clock_;
    const Settings settings_;
    std::mutex mutex_;
    std::vector<Subscriber> subscribers_;
    std::uint64_t eventsSent_ = 0;
    std::uint64_t droppedSlow_ = 0;
    bool closed_ = false;
};

}  // namespace pk10
