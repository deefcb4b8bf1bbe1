#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/prometheus_text.h"

namespace pk10 {

// What the HTTP server counts of its ports for /metrics: requests by port, route and status,
// their durations, and connections refused at the limit. Each I/O thread counts into a shard
// of its own, written only by that thread (a relaxed load and store, no locked instruction,
// no cache line shared with another thread); a scrape adds the shards up.
class HttpMetrics {
public:
    // Statuses counted under their own label; any other is "other".
    static constexpr std::array<int, 11> kStatuses{200, 304, 400, 404, 405, 408,
                                                   413, 414, 431, 500, 503};
    // Upper bounds of the duration buckets, in microseconds.
    static constexpr std::array<std::uint32_t, 13> kBucketMicros{
        100,    250,    500,     1'000,   2'500,   5'000,    10'000,
        25'000, 50'000, 100'000, 250'000, 500'000, 1'000'000};

    struct PortLabels {
        std::string name;
        std::vector<std::string> routes;  // empty: one route, "other"
    };

    HttpMetrics(std::vector<PortLabels> ports, std::size_t shards);

    // Called only from the thread that owns `shard`. A route past the port's labels counts
    // under its first.
    void answered(std::size_t shard, std::size_t port, std::size_t route, int status,
                  std::chrono::microseconds took);
    // From any thread.
    void refused(std::size_t port);

    // Every family, with the open connections of each port as given.
    void write(PrometheusText& out, std::span<const std::size_t> open) const;

private:
    static constexpr std::size_t kStatusSlots = kStatuses.size() + 1;
    static constexpr std::size_t kBucketSlots = kBucketMicros.size() + 1;

    struct alignas(64) PortCounts {
        explicit PortCounts(std::size_t routes)
            : requests(std::make_unique<std::atomic<std::uint64_t>[]>(routes * kStatusSlots)) {}
        std::unique_ptr<std::atomic<std::uint64_t>[]> requests;  // [route][status]
        std::array<std::atomic<std::uint64_t>, kBucketSlots> buckets{};
        std::atomic<std::uint64_t> sumMicros{0};
    };
    struct Shard {
        std::vector<std::unique_ptr<PortCounts>> ports;
    };

    std::vector<PortLabels> ports_;
    std::vector<std::unique_ptr<Shard>> shards_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> refused_;
};

}  // namespace pk10
