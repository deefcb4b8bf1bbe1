#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace pk10 {

// One label of a sample, as name="value".
struct MetricLabel {
    std::string_view name;
    std::string_view value;
};

// A family's name, type ("counter", "gauge" or "histogram") and help text.
struct MetricFamily {
    std::string_view name;
    std::string_view type;
    std::string_view help;
};

// Builds a page in Prometheus's text exposition format, version 0.0.4: each family's # HELP
// and # TYPE lines, then its samples. Label values and help texts are escaped as the format
// asks; names are the caller's constants and go out as given.
class PrometheusText {
public:
    static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

    // Starts a family; `type` is "counter", "gauge" or "histogram".
    void family(std::string_view name, std::string_view type, std::string_view help);
    void family(const MetricFamily& family) { this->family(family.name, family.type, family.help); }
    void sample(std::string_view name, std::initializer_list<MetricLabel> labels,
                std::uint64_t value);
    void sample(std::string_view name, std::initializer_list<MetricLabel> labels, double value);
    // A histogram's samples from the count in each bucket (not cumulative): `counts` has one
    // more entry than `bounds`, the count above the last bound. Writes the cumulative
    // NAME_bucket{le=...} lines ending in +Inf, then NAME_sum and NAME_count.
    void histogram(std::string_view name, std::initializer_list<MetricLabel> labels,
                   std::span<const double> bounds, std::span<const std::uint64_t> counts,
                   double sum);

    const std::string& text() const { return out_; }

private:
    void labels(std::span<const MetricLabel> labels, const MetricLabel* extra);

    std::string out_;
};

}  // namespace pk10
