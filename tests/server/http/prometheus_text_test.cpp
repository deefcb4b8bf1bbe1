/*
 * Tests the text writer for Prometheus metrics and the per-port HTTP counters that feed it.
 * PrometheusText collects everything into one string that text() returns: family() writes the HELP
 * and TYPE lines, sample() writes one series line, and histogram() writes the bucket, sum and
 * count lines. HttpMetrics is built with its ports and their route labels plus a shard count.
 * Calls to answered() and refused() name a shard and a port by index, and write() adds the shards
 * up into a PrometheusText along with open-connection counts that the caller passes in.
 */
#include "server/http/prometheus_text.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "server/http/http_metrics.h"

namespace pk10 {
namespace {

// HELP text escapes only the backslash and the newline, while label values also escape the double
// quote. A sample with no labels gets no braces. The integer 0 prints as "0" and the double 0.5 as
// "0.5".
TEST(PrometheusText, WritesFamiliesAndEscapesHelpAndLabelValues) {
    PrometheusText out;
    out.family("pk10_things_total", "counter", "Things, with a \\ and\na second line.");
    out.sample("pk10_things_total", {{"path", "a\"b\\c\nd"}, {"port", "draw"}}, std::uint64_t{7});
    out.sample("pk10_things_total", {}, std::uint64_t{0});
    out.family("pk10_age_seconds", "gauge", "Age.");
    out.sample("pk10_age_seconds", {}, 0.5);
    EXPECT_EQ(out.text(),
              "# HELP pk10_things_total Things, with a \\\\ and\\na second line.\n"
              "# TYPE pk10_things_total counter\n"
              "pk10_things_total{path=\"a\\\"b\\\\c\\nd\",port=\"draw\"} 7\n"
              "pk10_things_total 0\n"
              "# HELP pk10_age_seconds Age.\n"
              "# TYPE pk10_age_seconds gauge\n"
              "pk10_age_seconds 0.5\n");
}

// The counts are per bucket, and the fourth is past the last bound. The cumulative values come out
// as 2, 2+0=2, 2+0+3=5 and 6 for +Inf, and 6 is also the count. The le label goes after the given
// labels. The sum is taken as given, not computed.
TEST(PrometheusText, HistogramBucketsAreCumulativeAndEndInInf) {
    PrometheusText out;
    const std::array<double, 3> bounds{0.0001, 0.001, 1};
    const std::array<std::uint64_t, 4> counts{2, 0, 3, 1};
    out.histogram("d_seconds", {{"port", "init"}}, bounds, counts, 1.25);
    EXPECT_EQ(out.text(),
              "d_seconds_bucket{port=\"init\",le=\"0.0001\"} 2\n"
              "d_seconds_bucket{port=\"init\",le=\"0.001\"} 2\n"
              "d_seconds_bucket{port=\"init\",le=\"1\"} 5\n"
              "d_seconds_bucket{port=\"init\",le=\"+Inf\"} 6\n"
              "d_seconds_sum{port=\"init\"} 1.25\n"
              "d_seconds_count{port=\"init\"} 6\n");
}

// The shards of two I/O threads add up; statuses and routes outside the fixed sets fall into
// "other" and the first route; each duration lands in the first bucket it fits.
TEST(HttpMetrics, AddsUpTheShardsUnderFixedLabels) {
    // Port 0 is "draw" with routes "other" and "GETRAND", and port 1 is "init" with no routes,
    // spread over two shards. The arguments to answered() are shard, port, route index, status and
    // duration.
    HttpMetrics metrics({{"draw", {"other", "GETRAND"}}, {"init", {}}}, 2);
    using std::chrono::microseconds;
    // The draw sum traces as 100 + 101 + 2,000,000 µs = 2.000201 s.
    metrics.answered(0, 0, 1, 200, microseconds(100));        // le 0.0001
    metrics.answered(1, 0, 1, 200, microseconds(101));        // le 0.00025
    metrics.answered(1, 0, 9, 418, microseconds(2'000'000));  // +Inf, route past the labels
    metrics.answered(0, 1, 0, 404, microseconds(40));
    // The argument is the port index, so two calls give init a refused total of 2.
    metrics.refused(1);
    metrics.refused(1);
    PrometheusText out;
    // The open counts come from the caller by port index; HttpMetrics does not count them itself.
    const std::array<std::size_t, 2> open{3, 0};
    metrics.write(out, open);
    const std::string& text = out.text();
    for (const char* line : {
             "pk10_http_requests_total{port=\"draw\",route=\"GETRAND\",status=\"200\"} 2\n",
             "pk10_http_requests_total{port=\"draw\",route=\"other\",status=\"other\"} 1\n",
             "pk10_http_requests_total{port=\"init\",route=\"other\",status=\"404\"} 1\n",
             "pk10_http_request_duration_seconds_bucket{port=\"draw\",le=\"0.0001\"} 1\n",
             "pk10_http_request_duration_seconds_bucket{port=\"draw\",le=\"0.00025\"} 2\n",
             "pk10_http_request_duration_seconds_bucket{port=\"draw\",le=\"1\"} 2\n",
             "pk10_http_request_duration_seconds_bucket{port=\"draw\",le=\"+Inf\"} 3\n",
             "pk10_http_request_duration_seconds_sum{port=\"draw\"} 2.000201\n",
             "pk10_http_request_duration_seconds_count{port=\"init\"} 1\n",
             "pk10_http_open_connections{port=\"draw\"} 3\n",
             "pk10_http_refused_connections_total{port=\"init\"} 2\n",
             "# TYPE pk10_http_request_duration_seconds histogram\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    // 418 is outside the fixed status set, so it only appears as "other".
    EXPECT_EQ(text.find("status=\"418\""), std::string::npos) << text;
    // 404 is a known status, but GETRAND on draw only ever saw 200.
    EXPECT_EQ(text.find("route=\"GETRAND\",status=\"404\""), std::string::npos)
        << "series never counted are left out\n"
        << text;
}

}  // namespace
}  // namespace pk10
