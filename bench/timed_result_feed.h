#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/civil_time.h"
#include "support/fake_result_feed.h"
#include "support/loopback_http_server.h"

namespace pk10::bench {

// A public result feed in the "rows" shape on a free loopback port: the tests' FakeResultFeed
// (tests/support/fake_result_feed.h) on a game of any interval, with the delay a real feed has.
// It lists the newest `rows` periods it has, newest first, each with the tests' true numbers
// (so feeds agree), and has period P from a delay of its own after P fell due, drawn for each
// period from 0 to `maxLagMillis` (feeds publish a draw at different moments). It remembers
// when it first served each period in a reply: the instant the service first had it from this
// feed.
class TimedResultFeed {
public:
    using Clock = std::chrono::steady_clock;

    TimedResultFeed(testing::IntervalGame game, std::int64_t maxLagMillis, std::uint64_t seed,
                    int rows = 10)
        : game_(game),
          maxLagMillis_(maxLagMillis),
          seed_(seed),
          rows_(rows),
          server_([this](const testing::LoopbackHttpServer::Request&) { return answer(); }) {}
    TimedResultFeed(const TimedResultFeed&) = delete;
    TimedResultFeed& operator=(const TimedResultFeed&) = delete;

    // What the service is given: --upstream rows:URL.
    std::string upstream() const { return "rows:" + server_.baseUrl() + "/rows.json"; }

    // When this feed has `period` from, in Unix milliseconds: its due time and this feed's delay.
    std::int64_t listedFromMillis(std::int64_t period) const {
        // splitmix64: a delay that looks random yet is the same for a period on every reply.
        std::uint64_t z = seed_ + static_cast<std::uint64_t>(period) * 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        const auto lag =
            static_cast<std::int64_t>(z % static_cast<std::uint64_t>(maxLagMillis_ + 1));
        return game_.dueOf(period) * 1000 + lag;
    }
    // The instant this feed first served `period` in a reply, if it has.
    std::optional<Clock::time_point> firstServed(std::int64_t period) const {
        std::lock_guard lock(mutex_);
        const auto found = firstServed_.find(period);
        if (found == firstServed_.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    int requests() const { return requests_.load(); }

private:
    testing::LoopbackHttpServer::Reply answer() {
        const Clock::time_point served = Clock::now();
        const std::int64_t nowMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
        ++requests_;
        const std::int64_t newest = game_.periodAt(nowMillis / 1000);
        std::string items;
        int listed = 0;
        std::lock_guard lock(mutex_);
        for (std::int64_t period = newest; period > newest - 40 && listed < rows_; --period) {
            const std::int64_t from = listedFromMillis(period);
            if (from > nowMillis) {
                continue;  // not out yet at this feed
            }
            ++listed;
            firstServed_.emplace(period, served);
            items += std::string(items.empty() ? "" : ",") + "{\"expect\":\"" +
                     std::to_string(period) + "\",\"opencode\":\"" + testing::trueNumbers(period) +
                     "\",\"opentime\":\"" + formatCivilTime(from / 1000) + "\"}";
        }
        testing::LoopbackHttpServer::Reply reply;
        reply.contentType = "application/json";
        reply.body =
            "{\"rows\":" + std::to_string(listed) + ",\"code\":\"bench\",\"data\":[" + items + "]}";
        return reply;
    }

    testing::IntervalGame game_;
    std::int64_t maxLagMillis_;
    std::uint64_t seed_;
    int rows_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, Clock::time_point> firstServed_;
    std::atomic<int> requests_{0};
    testing::LoopbackHttpServer server_;
};

}  // namespace pk10::bench
