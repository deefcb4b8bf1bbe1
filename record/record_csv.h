#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "record/live_record_entry.h"

namespace pk10 {

// The header line of the record as CSV.
inline constexpr const char* kRecordCsvHeader =
    "made_at,plan_type,span,first_period,last_period,forecast,state,result_period,"
    "result_numbers,settled_at";

// "YYYY-MM-DD HH:MM:SS" in the clock's local time.
std::string formatLocalTime(const Clock& clock, std::int64_t unixTime);

// The header, then one line per entry in the order given (CR LF line ends); fields holding a
// comma or a quote are quoted.
void writeRecordCsv(const std::vector<LiveRecordEntry>& entries, const Clock& clock,
                    std::ostream& out);

}  // namespace pk10
