#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "draws/draw_record.h"

namespace pk10 {

// A draw's period as a number. 64 bits: date-based numbering such as 20261213001 is common.
using PeriodNumber = std::int64_t;
// The period of an empty slot: real periods are positive.
inline constexpr PeriodNumber kNoPeriod = 0;
// The largest period read anywhere: 18 digits, so a day of draws added to it still fits.
inline constexpr PeriodNumber kLargestPeriod = 999'999'999'999'999'999;

// The ten car numbers of a draw in finishing order, one text each, as written.
using DrawNumbers = std::vector<std::string>;

// One draw as the program works with it, read once where its text came in (the service's
// newest-draw line or draw table, or a draw file).
struct Draw {
    PeriodNumber period = kNoPeriod;
    std::string numbers;  // the ten cars joined by ",", as written: shown and kept by the plans
    DrawNumbers cars;     // the same cars split; plans refuse a draw that has not ten
    std::int32_t drawValue = 0;  // first car plus second as the service sends it: a seed term
    std::string drawTime;        // when it was drawn, the service's local time; may be empty

    bool empty() const { return period == kNoPeriod; }
    bool operator==(const Draw&) const = default;
};

// The newest draw and what the service says of the next one.
struct NewestDraw {
    Draw draw;
    PeriodNumber nextPeriod = kNoPeriod;  // none when the service's text is no period
    std::string serviceTime;              // the service's clock when it answered, its local time
    std::string nextDrawTime;             // when the next draw is due, the service's local time

    bool operator==(const NewestDraw&) const = default;
};

// The draws the program has seen, newest first.
using DrawHistory = std::deque<Draw>;

// A period as the service, the window and the plans write it; empty for kNoPeriod.
std::string periodText(PeriodNumber period);
// Decimal digits only, 1 to kLargestPeriod; nullopt for anything else.
std::optional<PeriodNumber> parsePeriod(std::string_view text);

// A draw of `numbers` ("03,01,…"), its cars split from them.
Draw makeDraw(PeriodNumber period, std::string_view numbers, std::int32_t drawValue,
              std::string_view drawTime = {});
// First car plus second: what the service sends as a draw's value.
std::int32_t drawValueOf(const DrawNumbers& cars);

// The service's records read into draws; nullopt (or, in a table, the row left out) when the
// period is no period.
std::optional<Draw> readDraw(const DrawRecord& record);
std::optional<NewestDraw> readNewestDraw(const LatestDraw& latest);
// The pieces of a newest-draw line, as the service client hands them over.
std::optional<NewestDraw> readNewestDraw(const std::vector<std::string>& fields);
// The draws of a table, newest first; nullopt when it has fewer than five columns.
std::optional<std::vector<Draw>> readDraws(const DrawTable& table);

}  // namespace pk10
