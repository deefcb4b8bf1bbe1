/*
 * Writes the service's own Prometheus families from figures the caller gathers at a scrape:
 * refused calls per errcode, the draw figures and the stream figures. Each family's header is
 * written before its samples.
 */
#include "server/service_metrics.h"

#include "server/http/metric_names.h"

namespace pk10 {

void writeRefusedCalls(PrometheusText& out, const RefusedCalls& refused) {
    out.family(metric_names::kRefusedCalls);
    for (const RefusedCalls::Count& count : refused.counts()) {
        // One sample per errcode, labelled with it.
        out.sample(metric_names::kRefusedCalls.name, {{"errcode", count.errcode}}, count.calls);
    }
}

void writeDrawFigures(PrometheusText& out, const DrawFigures& figures) {
    using namespace metric_names;
    out.family(kDrawsPublished);
    out.sample(kDrawsPublished.name, {}, figures.published);
    out.family(kDrawSource);
    // The flags are written as gauges of 1 or 0.
    out.sample(kDrawSource.name, {}, std::uint64_t{figures.source ? 1U : 0U});
    out.family(kNewestPeriod);
    // The family header is written even without a sample, so the family is listed, empty, before
    // any draw is held.
    if (figures.newestPeriod) {
        out.sample(kNewestPeriod.name, {}, static_cast<double>(*figures.newestPeriod));
    }
    out.family(kDrawCacheAge);
    if (figures.ageSeconds) {
        out.sample(kDrawCacheAge.name, {}, static_cast<double>(*figures.ageSeconds));
    }
    out.family(kHealthy);
    out.sample(kHealthy.name, {}, std::uint64_t{figures.healthy ? 1U : 0U});
}

void writeStreamFigures(PrometheusText& out, const StreamFigures& figures) {
    using namespace metric_names;
    out.family(kStreamsOpen);
    out.sample(kStreamsOpen.name, {}, figures.open);
    out.family(kStreamEvents);
    out.sample(kStreamEvents.name, {}, figures.events);
    out.family(kStreamsDroppedSlow);
    out.sample(kStreamsDroppedSlow.name, {}, figures.droppedSlow);
}

}  // namespace pk10
