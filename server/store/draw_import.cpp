/*
 * Turns a draw CSV into rows sorted by period, then into draws ready for the store. loadDrawFile
 * rejects the whole file at the first row whose time does not parse. toStoredDraws gives each
 * untimed row a time, counting back from a given moment.
 */
#include "server/store/draw_import.h"

#include <algorithm>
#include <fstream>

#include "draws/draw_csv.h"

namespace pk10 {

bool loadDrawFile(const std::string& path, std::vector<CsvDraw>& draws, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    const Result<std::vector<Draw>> file = readDrawCsv(in);
    if (!file) {
        error = path + ": " + file.error();
        return false;
    }
    std::vector<CsvDraw> rows;
    rows.reserve(file->size());
    for (std::size_t i = 0; i < file->size(); ++i) {
        const Draw& row = (*file)[i];
        // A blank time passes here and is filled in later by toStoredDraws. Only a non-empty time
        // that fails to parse rejects the file.
        if (!row.drawTime.empty() && !parseCivilTime(row.drawTime)) {
            // Line numbers count the header.
            error = path + ": line " + std::to_string(i + 2) +
                    ": the draw time must read YYYY-MM-DD HH:MM:SS";
            return false;
        }
        rows.push_back({row.period, row.drawTime, row.numbers});
    }
    // Stable, so rows sharing a period keep their order in the file.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CsvDraw& a, const CsvDraw& b) { return a.period < b.period; });
    // The caller's vector is written only here, on success; every failing return above leaves it
    // as it was.
    draws = std::move(rows);
    return true;
}

std::vector<StoredDraw> toStoredDraws(const std::vector<CsvDraw>& rows, std::int64_t lastCivilTime,
                                      std::int64_t intervalSeconds) {
    std::vector<StoredDraw> draws;
    draws.reserve(rows.size());
    const auto untimed = static_cast<std::int64_t>(std::count_if(
        rows.begin(), rows.end(), [](const CsvDraw& row) { return row.drawTime.empty(); }));
    std::int64_t index = 0;
    for (const CsvDraw& row : rows) {
        std::string time = row.drawTime;
        if (time.empty()) {
            // Untimed rows are spaced back from lastCivilTime in their own order, and timed rows
            // between them do not shift the count. With three untimed rows and an interval of 300,
            // indices 0, 1 and 2 get lastCivilTime-600, lastCivilTime-300 and lastCivilTime.
            time = formatCivilTime(lastCivilTime - (untimed - 1 - index) * intervalSeconds);
            ++index;
        }
        draws.push_back({row.period, std::move(time), row.numbers});
    }
    return draws;
}

}  // namespace pk10
