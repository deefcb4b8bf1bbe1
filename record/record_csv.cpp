/*
 * Turns live record entries into CSV text: each entry becomes one CR LF line of ten fields in
 * header order, with times in the clock's local time and text fields quoted only when they need
 * it.
 */
#include "record/record_csv.h"

#include <chrono>
#include <cstdio>

namespace pk10 {
namespace {

// Leaves a field bare unless it holds a comma, quote, CR or LF; a quoted field doubles each quote
// inside, so a"b is written as "a""b".
void field(std::ostream& out, const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        out << value;
        return;
    }
    out << '"';
    for (const char c : value) {
        if (c == '"') {
            out << '"';
        }
        out << c;
    }
    out << '"';
}

}  // namespace

// Adds the clock's UTC offset at that instant, then reads the sum as UTC: 0 with an offset of
// 28800 seconds gives 1970-01-01 08:00:00.
std::string formatLocalTime(const Clock& clock, std::int64_t unixTime) {
    const std::int64_t local = unixTime + clock.utcOffsetAt(unixTime);
    const std::chrono::sys_seconds at{std::chrono::seconds(local)};
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{at - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return buffer;
}

void writeRecordCsv(const std::vector<LiveRecordEntry>& entries, const Clock& clock,
                    std::ostream& out) {
    out << kRecordCsvHeader << "\r\n";
    for (const LiveRecordEntry& e : entries) {
        field(out, formatLocalTime(clock, e.madeAt));
        out << ',';
        field(out, e.planType);
        out << ',' << e.span << ',';
        field(out, periodText(e.firstPeriod));
        out << ',';
        field(out, periodText(e.lastPeriod));
        out << ',';
        field(out, e.forecast);
        out << ',' << e.stateText() << ',';
        field(out, periodText(e.resultPeriod));
        out << ',';
        field(out, e.resultNumbers);
        out << ',';
        field(out, formatLocalTime(clock, e.settledAt));
        out << "\r\n";
    }
}

}  // namespace pk10
