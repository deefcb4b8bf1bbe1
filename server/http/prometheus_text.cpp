/*
 * Appends Prometheus text-format lines to one growing string. family writes the # HELP and # TYPE
 * header, and sample and histogram write value lines under it. Each line's labels go through
 * labels, which writes nothing when there are none, else {a="x",b="y"} with the values escaped.
 * Callers must write a family's header before its samples; nothing here checks that order.
 */
#include "server/http/prometheus_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pk10 {
namespace {

// Help texts escape backslash and line end; label values also the double quote.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quote) {
            out += "\\\"";
        } else {
            out += c;
        }
    }
}

void appendNumber(std::string& out, std::uint64_t value) {
    char number[24];
    // 24 bytes hold the 20 digits of the largest 64-bit value.
    out.append(number, std::to_chars(number, number + sizeof number, value).ptr);
}

void appendNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        // The text format spells infinities +Inf and -Inf, and not-a-number NaN.
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        // Fixed notation: bucket bounds read 0.0001, not 1e-04.
        char number[64];
        out.append(
            number,
            std::to_chars(number, number + sizeof number, value, std::chars_format::fixed).ptr);
    }
}

}  // namespace

void PrometheusText::family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    appendEscaped(out_, help, false);
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
}

void PrometheusText::labels(std::span<const MetricLabel> labels, const MetricLabel* extra) {
    if (labels.empty() && !extra) {
        return;
    }
    char separator = '{';
    // The first label opens the brace, and every later one is preceded by a comma.
    const auto one = [&](const MetricLabel& label) {
        out_ += separator;
        out_ += label.name;
        out_ += "=\"";
        appendEscaped(out_, label.value, true);
        out_ += '"';
        separator = ',';
    };
    for (const MetricLabel& label : labels) {
        one(label);
    }
    if (extra) {
        one(*extra);
    }
    out_ += '}';
}

void PrometheusText::sample(std::string_view name, std::initializer_list<MetricLabel> labels,
                            std::uint64_t value) {
    out_ += name;
    this->labels(labels, nullptr);
    out_ += ' ';
    appendNumber(out_, value);
    out_ += '\n';
}

void PrometheusText::sample(std::string_view name, std::initializer_list<MetricLabel> labels,
                            double value) {
    out_ += name;
    this->labels(labels, nullptr);
    out_ += ' ';
    appendNumber(out_, value);
    out_ += '\n';
}

void PrometheusText::histogram(std::string_view name, std::initializer_list<MetricLabel> labels,
                               std::span<const double> bounds,
                               std::span<const std::uint64_t> counts, double sum) {
    std::uint64_t cumulative = 0;
    std::string bound;
    // This loop runs once more than there are bounds, and the last pass writes le="+Inf". Example:
    // bounds {0.1, 1} with counts {2, 3, 1} give buckets 2, 5 and 6, and _count 6.
    for (std::size_t i = 0; i <= bounds.size(); ++i) {
        // Missing counts are read as zero, and entries past bounds.size()+1 are not read.
        cumulative += i < counts.size() ? counts[i] : 0;
        bound.clear();
        appendNumber(bound,
                     i < bounds.size() ? bounds[i] : std::numeric_limits<double>::infinity());
        const MetricLabel le{"le", bound};
        out_ += name;
        out_ += "_bucket";
        // le follows the caller's labels, as in {port="80",le="0.1"}.
        this->labels(labels, &le);
        out_ += ' ';
        appendNumber(out_, cumulative);
        out_ += '\n';
    }
    out_ += name;
    out_ += "_sum";
    this->labels(labels, nullptr);
    out_ += ' ';
    appendNumber(out_, sum);
    out_ += '\n';
    out_ += name;
    out_ += "_count";
    this->labels(labels, nullptr);
    out_ += ' ';
    // The count equals the +Inf bucket, as the format requires.
    appendNumber(out_, cumulative);
    out_ += '\n';
}

}  // namespace pk10
