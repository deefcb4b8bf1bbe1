#pragma once

#include <cstdint>
#include <optional>

#include "server/calls/refused_calls.h"
#include "server/http/prometheus_text.h"

namespace pk10 {

// What the draw families of /metrics show at one scrape.
struct DrawFigures {
    std::uint64_t published = 0;  // draws this process published
    bool source = false;          // this replica holds the right to publish
    std::optional<std::int64_t> newestPeriod;
    std::optional<std::int64_t> ageSeconds;  // of the newest draw
    bool healthy = false;                    // /healthz answers 200
};

// What the stream families of /metrics show at one scrape.
struct StreamFigures {
    std::uint64_t open = 0;
    std::uint64_t events = 0;
    std::uint64_t droppedSlow = 0;
};

// The service's own families of /metrics, beside those its HTTP server writes; the names are
// those of server/http/metric_names.h.
void writeRefusedCalls(PrometheusText& out, const RefusedCalls& refused);
void writeDrawFigures(PrometheusText& out, const DrawFigures& figures);
void writeStreamFigures(PrometheusText& out, const StreamFigures& figures);

}  // namespace pk10
