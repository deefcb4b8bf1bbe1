#include "ui/missed_draws.h"

#include <algorithm>

#include "base/text_rules.h"

namespace pk10 {

std::vector<DrawRecord> MissedDraws::between(std::string_view lastPeriod,
                                             std::string_view newPeriod) {
    const std::int64_t last = textToInt(lastPeriod);
    const std::int64_t next = textToInt(newPeriod);
    if (last <= 0 || next - last <= 1) {
        return {};
    }
    // The service lists its newest draws; a few more than the gap cover draws it made since.
    const auto count =
        static_cast<std::int32_t>(std::min<std::int64_t>(next - last + 5, kMaxFetch));
    DrawTable table;
    if (!service_->selectDraw(count, table) || table.rows == 0) {
        return {};
    }
    const auto rows = drawRecordsFromTable(table);
    if (!rows) {
        return {};
    }
    std::vector<DrawRecord> missed;
    for (const DrawRecord& row : *rows) {
        const std::int64_t p = textToInt(row.period);
        const bool taken = std::any_of(missed.begin(), missed.end(), [&](const DrawRecord& d) {
            return textToInt(d.period) == p;
        });
        if (p > last && p < next && !taken) {
            missed.push_back(row);
        }
    }
    std::sort(missed.begin(), missed.end(), [](const DrawRecord& a, const DrawRecord& b) {
        return textToInt(a.period) < textToInt(b.period);
    });
    return missed;
}

}  // namespace pk10
