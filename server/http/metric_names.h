/*
 * Metric families as constant name, type and help triples, each passed to PrometheusText::family
 * before its samples. kAll lists, in order, the thirteen families every service writes, and
 * kFollowing the six written only when following upstreams. Every counter name ends in _total. The
 * two histograms carry only their base name, and PrometheusText::histogram appends _bucket, _sum
 * and _count to it.
 */
#pragma once

#include <array>

#include "server/http/prometheus_text.h"

// Every family the service exports on /metrics, in the order it writes them. Names only: the
// HTTP server writes the first four, the service assembled the rest; docs/deploy.md's alert
// rules use them too (a test checks every name there is one of these).
namespace pk10::metric_names {

// PrometheusText::family escapes help texts, so a help text may hold backslashes or line ends;
// names and types go out exactly as written.
inline constexpr MetricFamily kHttpRequests{"pk10_http_requests_total", "counter",
                                            "HTTP requests answered, by port, route and status."};
// This family's samples are named pk10_http_request_duration_seconds_bucket, _sum and _count.
inline constexpr MetricFamily kHttpRequestDuration{
    "pk10_http_request_duration_seconds", "histogram",
    "Time from a request's first byte to its reply sent, by port."};
inline constexpr MetricFamily kHttpOpenConnections{"pk10_http_open_connections", "gauge",
                                                   "Connections open, by port."};
inline constexpr MetricFamily kHttpRefusedConnections{
    "pk10_http_refused_connections_total", "counter",
    "Connections closed on accept because the port had --max-connections open."};
inline constexpr MetricFamily kRefusedCalls{
    "pk10_refused_calls_total", "counter",
    "Calls answered with an error envelope, by its errcode."};
inline constexpr MetricFamily kDrawsPublished{
    "pk10_draws_published_total", "counter",
    "Draws this process published, one per interval (not the history put into an empty "
    "store)."};
// The value is only ever 0 or 1, so summed over replicas it counts the replicas holding the
// source.
inline constexpr MetricFamily kDrawSource{
    "pk10_draw_source", "gauge",
    "1 while this replica is the draw source (holds the store's right to publish), else 0."};
inline constexpr MetricFamily kNewestPeriod{"pk10_newest_period", "gauge",
                                            "Period of the newest draw in memory."};
inline constexpr MetricFamily kDrawCacheAge{
    "pk10_draw_cache_age_seconds", "gauge",
    "Seconds since the newest draw in memory was drawn, by the service's clock (not since the "
    "cache was last refreshed)."};
inline constexpr MetricFamily kHealthy{"pk10_healthy", "gauge",
                                       "1 while /healthz answers 200, else 0."};

inline constexpr MetricFamily kStreamsOpen{"pk10_streams_open", "gauge",
                                           "Draw event streams (GET /api/v1/stream) open."};
// Replayed events count here, so one subscribe can raise this by many.
inline constexpr MetricFamily kStreamEvents{
    "pk10_stream_events_total", "counter",
    "Draw events queued to stream subscribers, replays of missed draws included."};
inline constexpr MetricFamily kStreamsDroppedSlow{
    "pk10_streams_dropped_slow_total", "counter",
    "Stream subscribers closed because their send queue was full (they stopped reading)."};

// Only a service that follows upstream feeds (--upstream) writes these, after kAll.
inline constexpr MetricFamily kUpstreamRequests{
    "pk10_upstream_requests_total", "counter",
    "Requests to each upstream feed, by result (ok, failed: no reply, malformed: a reply that is "
    "no feed's); a stream's events count as answers."};
inline constexpr MetricFamily kUpstreamReportLag{
    "pk10_upstream_report_lag_seconds", "histogram",
    "Seconds from a period's due time to each upstream's first report of it."};
inline constexpr MetricFamily kUpstreamDisagreements{
    "pk10_upstream_disagreements_total", "counter",
    "Reports of a period that differed from the draw published for it, by upstream."};
inline constexpr MetricFamily kUpstreamConflicts{
    "pk10_upstream_conflicts_total", "counter",
    "Reports against a draw already published (logged and ignored), by upstream."};
inline constexpr MetricFamily kUpstreamRejected{
    "pk10_upstream_rejected_total", "counter",
    "Rows that are no draw of the game (not a ranking of the ten cars, a period the calendar "
    "does not have or not yet due), by upstream."};
inline constexpr MetricFamily kHeldPeriod{
    "pk10_held_period", "gauge",
    "The period held for want of a quorum of upstreams, 0 while none is."};
// Element type and size are deduced from the initializers: std::array<MetricFamily, 6>.
inline constexpr std::array kFollowing{kUpstreamRequests,      kUpstreamReportLag,
                                       kUpstreamDisagreements, kUpstreamConflicts,
                                       kUpstreamRejected,      kHeldPeriod};

// Deduced as std::array<MetricFamily, 13>. The order here is the order on the page, so a new
// family goes where its samples are written.
inline constexpr std::array kAll{kHttpRequests,        kHttpRequestDuration,
                                 kHttpOpenConnections, kHttpRefusedConnections,
                                 kRefusedCalls,        kDrawsPublished,
                                 kDrawSource,          kNewestPeriod,
                                 kDrawCacheAge,        kHealthy,
                                 kStreamsOpen,         kStreamEvents,
                                 kStreamsDroppedSlow};

}  // namespace pk10::metric_names
