#include "server/calls/draw_feed.h"

#include <algorithm>
#include <map>
#include <utility>

#include "server/calls/draw_event_json.h"

namespace pk10 {
namespace {

// How long an EventSource waits before it reconnects.
constexpr std::string_view kRetry = "retry: 5000\n\n";
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

}  // namespace

DrawFeed::DrawFeed(const DrawCache& cache, const Clock& clock, Settings settings)
    : cache_(cache), clock_(clock), settings_(settings) {}

std::string DrawFeed::event(const StoredDraw& draw) const {
    return "id: " + std::to_string(draw.period) +
           "\nevent: draw\ndata: " + drawEventJson(draw, *settings_.schedule, clock_) + "\n\n";
}

std::shared_ptr<HttpStream> DrawFeed::subscribe(std::optional<std::int64_t> after) {
    std::lock_guard lock(mutex_);
    // Not at every subscription: a herd of them would look at every stream each time. At the
    // limit, a place a client gave up is found within a moment.
    const auto now = std::chrono::steady_clock::now();
    if (subscribers_.size() >= pruneAt_ ||
        (subscribers_.size() >= settings_.maxStreams && now - limitPruned_ >= kLimitPruneSpacing)) {
        prune();
        pruneAt_ = std::max<std::size_t>(kFirstPrune, 2 * subscribers_.size());
        limitPruned_ = now;
    }
    if (closed_ || subscribers_.size() >= settings_.maxStreams) {
        return nullptr;
    }
    // Read under the lock: a swap published meanwhile waits, so no draw is sent twice or lost.
    const auto snapshot = cache_.recent();
    std::string first(kRetry);
    Subscriber subscriber;
    subscriber.lastSent = after;
    std::uint64_t events = 0;
    if (after) {
        for (auto draw = snapshot->rbegin(); draw != snapshot->rend(); ++draw) {
            if (draw->period > *after) {
                first += event(*draw);
                subscriber.lastSent = draw->period;
                ++events;
            }
        }
    } else if (!snapshot->empty()) {
        first += event(snapshot->front());
        subscriber.lastSent = snapshot->front().period;
        ++events;
    }
    subscriber.stream = std::make_shared<HttpStream>(std::move(first), settings_.maxPendingBytes,
                                                     std::string(kKeepAlive), settings_.keepAlive);
    eventsSent_ += events;
    subscribers_.push_back(subscriber);
    return subscriber.stream;
}

void DrawFeed::publish(const std::vector<StoredDraw>& snapshot) {
    std::lock_guard lock(mutex_);
    if (closed_ || subscribers_.empty() || snapshot.empty()) {
        return;
    }
    std::map<std::int64_t, std::string> texts;  // each draw's event, made once for all
    const auto text = [&](const StoredDraw& draw) -> const std::string& {
        auto [at, made] = texts.try_emplace(draw.period);
        if (made) {
            at->second = event(draw);
        }
        return at->second;
    };
    std::string out;
    std::erase_if(subscribers_, [&](Subscriber& subscriber) {
        out.clear();
        std::uint64_t events = 0;
        if (!subscriber.lastSent) {
            out = text(snapshot.front());
            events = 1;
        } else {
            // The draws it has not had are the newest few: counted from the newest down, sent
            // oldest first.
            std::size_t fresh = 0;
            while (fresh < snapshot.size() && snapshot[fresh].period > *subscriber.lastSent) {
                ++fresh;
            }
            for (std::size_t i = fresh; i-- > 0;) {
                out += text(snapshot[i]);
                ++events;
            }
        }
        if (events == 0) {
            return subscriber.stream->ended();
        }
        switch (subscriber.stream->push(out)) {
            case HttpStream::Push::Queued:
                subscriber.lastSent = snapshot.front().period;
                eventsSent_ += events;
                return false;
            case HttpStream::Push::Full:
                ++droppedSlow_;
                return true;
            case HttpStream::Push::Ended:
                return true;
        }
        return true;
    });
}

void DrawFeed::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const Subscriber& subscriber : subscribers_) {
        subscriber.stream->end();
    }
    subscribers_.clear();
}

DrawFeed::Figures DrawFeed::figures() {
    std::lock_guard lock(mutex_);
    prune();
    return {subscribers_.size(), eventsSent_, droppedSlow_};
}

void DrawFeed::prune() {
    std::erase_if(subscribers_,
                  [](const Subscriber& subscriber) { return subscriber.stream->ended(); });
}

}  // namespace pk10
