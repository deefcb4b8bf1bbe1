/*
 * Counts answers into per-thread shards and adds the shards up when metrics are written.
 * answered() finds the status slot and duration bucket and bumps the calling thread's counters for
 * that port; refused() is the one counter shared across threads, so it alone uses an atomic add.
 * write() sums each counter over all shards and emits requests by port, route and status, a
 * duration histogram per port, open connections, then refused connections.
 */
#include "server/http/http_metrics.h"

#include <algorithm>

#include "server/http/metric_names.h"

namespace pk10 {
namespace {

// Only the owning thread writes: a plain read and write are enough, and cost no lock prefix.
void bump(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1) {
    // A load then a store is not one atomic add: two threads bumping the same counter could lose a
    // count, which is why each shard has a single writer.
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

HttpMetrics::HttpMetrics(std::vector<PortLabels> ports, std::size_t shards)
    : ports_(std::move(ports)),
      refused_(std::make_unique<std::atomic<std::uint64_t>[]>(ports_.size())) {
    for (PortLabels& port : ports_) {
        // Every port gets at least one route label, so route 0, where answered() puts unknown
        // routes, always exists.
        if (port.routes.empty()) {
            port.routes.emplace_back("other");
        }
    }
    // Zero shards still makes one.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, shards); ++i) {
        auto shard = std::make_unique<Shard>();
        for (const PortLabels& port : ports_) {
            shard->ports.push_back(std::make_unique<PortCounts>(port.routes.size()));
        }
        shards_.push_back(std::move(shard));
    }
}

void HttpMetrics::answered(std::size_t shard, std::size_t port, std::size_t route, int status,
                           std::chrono::microseconds took) {
    if (shard >= shards_.size() || port >= ports_.size()) {
        return;
    }
    PortCounts& counts = *shards_[shard]->ports[port];
    if (route >= ports_[port].routes.size()) {
        route = 0;
    }
    const auto known = std::find(kStatuses.begin(), kStatuses.end(), status);
    // A status not in kStatuses leaves find at end(), giving slot 11, the "other" slot; 404 gives
    // slot 3, so route 2 answered with 404 bumps requests[2 * 12 + 3].
    const auto statusSlot = static_cast<std::size_t>(known - kStatuses.begin());
    bump(counts.requests[route * kStatusSlots + statusSlot]);
    const auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count()));
    // lower_bound picks the first bound not below the time: 300 µs lands in bucket 2 (500),
    // exactly 1000 in bucket 3, and anything past 1,000,000 in slot 13, the one past the last
    // bound. A negative duration counts as 0.
    const auto bucket = std::lower_bound(kBucketMicros.begin(), kBucketMicros.end(), micros);
    bump(counts.buckets[static_cast<std::size_t>(bucket - kBucketMicros.begin())]);
    bump(counts.sumMicros, micros);
}

void HttpMetrics::refused(std::size_t port) {
    if (port < ports_.size()) {
        refused_[port].fetch_add(1, std::memory_order_relaxed);
    }
}

void HttpMetrics::write(PrometheusText& out, std::span<const std::size_t> open) const {
    const auto load = [](const std::atomic<std::uint64_t>& counter) {
        return counter.load(std::memory_order_relaxed);
    };

    using namespace metric_names;
    out.family(kHttpRequests);
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        const PortLabels& port = ports_[p];
        for (std::size_t r = 0; r < port.routes.size(); ++r) {
            for (std::size_t s = 0; s < kStatusSlots; ++s) {
                std::uint64_t total = 0;
                for (const auto& shard : shards_) {
                    total += load(shard->ports[p]->requests[r * kStatusSlots + s]);
                }
                // Combinations never seen are left out rather than written as zero.
                if (total == 0) {
                    continue;
                }
                const std::string status =
                    s < kStatuses.size() ? std::to_string(kStatuses[s]) : "other";
                out.sample(kHttpRequests.name,
                           {{"port", port.name}, {"route", port.routes[r]}, {"status", status}},
                           total);
            }
        }
    }

    out.family(kHttpRequestDuration);
    // Bucket bounds are written in seconds: 2'500 µs becomes 0.0025.
    std::array<double, kBucketMicros.size()> bounds{};
    std::transform(kBucketMicros.begin(), kBucketMicros.end(), bounds.begin(),
                   [](std::uint32_t micros) { return static_cast<double>(micros) / 1e6; });
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        std::array<std::uint64_t, kBucketSlots> counts{};
        std::uint64_t sumMicros = 0;
        for (const auto& shard : shards_) {
            const PortCounts& port = *shard->ports[p];
            for (std::size_t b = 0; b < kBucketSlots; ++b) {
                counts[b] += load(port.buckets[b]);
            }
            sumMicros += load(port.sumMicros);
        }
        out.histogram(kHttpRequestDuration.name, {{"port", ports_[p].name}}, bounds, counts,
                      static_cast<double>(sumMicros) / 1e6);
    }

    out.family(kHttpOpenConnections);
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        // A port with no entry in `open` reports 0.
        out.sample(kHttpOpenConnections.name, {{"port", ports_[p].name}},
                   static_cast<std::uint64_t>(p < open.size() ? open[p] : 0));
    }

    out.family(kHttpRefusedConnections);
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        out.sample(kHttpRefusedConnections.name, {{"port", ports_[p].name}}, load(refused_[p]));
    }
}

}  // namespace pk10
