#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "protocol/tls_trust.h"
#include "protocol/transfer_limits.h"
#include "server/game/game_calendar.h"
#include "server/game/quorum_book.h"
#include "server/game/upstream_reply.h"
#include "server/http/prometheus_text.h"
#include "server/store/stored_draw.h"

namespace pk10 {

// One upstream as the operator names it: "[SHAPE:]URL[|HISTORY_URL]". The shape is found
// from the first reply when left out; HISTORY_URL lists past draws where URL gives only the
// newest.
struct UpstreamAddress {
    std::optional<UpstreamShape> shape;
    std::string url;
    std::string historyUrl;
    std::string name;  // host and port, for the log and the metrics
};
Result<UpstreamAddress> parseUpstreamAddress(std::string_view text);

// Asks each upstream feed, on a thread of its own, for the draws of the game and keeps what
// they say in a QuorumBook; the draw publisher asks it which period may be published. Feeds
// are asked once at start, then from each period's due time on: about every second at first,
// backing off while the period stays out, and not at all between draws; another pk10-service
// pushes its draws over its stream. Only while active: a replica that does not publish asks
// nobody.
class UpstreamFollower {
public:
    struct Settings {
        std::vector<UpstreamAddress> upstreams;
        std::size_t quorum = 0;  // 0: a majority
        TlsTrust trust;
        TransferLimits limits = TransferLimits::protocolCall();
    };

    // How long to wait before asking again for a period due `late` seconds ago.
    static std::int64_t pollDelaySeconds(std::int64_t late);

    // `calendar` and `clock` must outlive this.
    UpstreamFollower(const GameCalendar& calendar, const Clock& clock, Settings settings);
    ~UpstreamFollower();
    UpstreamFollower(const UpstreamFollower&) = delete;
    UpstreamFollower& operator=(const UpstreamFollower&) = delete;

    // Called (on a feed's thread) whenever a feed said something new; must not block.
    void onNews(std::function<void()> news);
    void start();
    void stop();

    void setActive(bool active);
    // The period the store waits for next.
    void want(std::int64_t period);
    QuorumBook::Decision decide(std::int64_t period);
    // A draw is in the store.
    void published(std::int64_t period, const std::string& numbers);
    // What the feeds agree on, oldest first, with the calendar's times: an empty store's
    // history. Empty until every feed answered once (or failed to).
    std::vector<StoredDraw> agreedHistory();
    // Whether every feed has answered (or failed to) since it became active.
    bool answeredOnce();

    std::size_t quorum() const;
    void writeMetrics(PrometheusText& out);

private:
    struct Feed;
    void run(std::size_t index);
    // Asks once; false when the feed did not answer with draws.
    bool ask(Feed& feed, const std::string& url);
    // Follows a pk10-service's stream until it ends; whether it delivered any draw.
    bool streamFrom(Feed& feed);
    // Whether the feed's address is another pk10-service's (then taken as one).
    bool probeService(Feed& feed);
    // `list`: the reply is the feed's history list (see QuorumBook::record).
    void take(Feed& feed, const UpstreamReply& reply, bool list);
    void say(const std::string& line) const;
    // Waits until woken or `seconds` pass; false once stopping.
    bool pause(std::int64_t seconds);
    std::int64_t unixNow() const { return clock_.unixNow(); }

    const GameCalendar& calendar_;
    const Clock& clock_;
    Settings settings_;
    std::vector<std::unique_ptr<Feed>> feeds_;
    std::function<void()> news_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QuorumBook book_;
    bool stopping_ = true;
    bool active_ = false;
    std::optional<std::int64_t> wanted_;
    std::vector<std::thread> threads_;
};

}  // namespace pk10
