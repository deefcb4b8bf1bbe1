#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/store/draw_schedule.h"

namespace date {
class time_zone;
}

namespace pk10 {

// When a real game draws and what it calls each draw, read from a calendar file (TOML, see
// server/games/bjpk10.toml). A game day holds `draws` draws `interval` seconds apart from its
// first draw time, in the game's own time zone, and may run past midnight; closed days hold no
// draws and no periods. Periods either count on from an anchor across days, or are the game
// day's date followed by its draw's sequence number.
//
// Times are the game's local seconds (the civil count the service writes draw times in);
// utcOffsetAt and unixTimeOf move between them and the instant.
class GameCalendar final : public DrawSchedule {
public:
    enum class Scheme { Continuous, DateSequence };

    // `source` names the text in errors ("bjpk10.toml:12: …").
    static Result<GameCalendar> parse(std::string_view text, const std::string& source);
    // A file, or the name of a calendar in one of `folders` (NAME.toml).
    static Result<GameCalendar> load(const std::string& fileOrName,
                                     const std::vector<std::string>& folders);

    const std::string& name() const { return name_; }
    std::int64_t drawsPerDay() const { return draws_; }

    std::int32_t utcOffsetAt(std::int64_t unixTime) const;
    // The instant of a local time (the earlier one where clocks go back).
    std::int64_t unixTimeOf(std::int64_t civilTime) const;

    // When `period` is drawn; nullopt for a number the calendar never gives.
    std::optional<std::int64_t> timeOf(std::int64_t period) const;
    // The draw after `period` (its time does not matter: the calendar knows it).
    std::optional<ScheduledDraw> next(std::int64_t period) const;
    std::optional<ScheduledDraw> after(std::int64_t period, std::int64_t civilTime) const override;
    // The first draw due at or after `civilTime`, and the last one due at or before it.
    std::optional<ScheduledDraw> firstAtOrAfter(std::int64_t civilTime) const;
    std::optional<ScheduledDraw> lastAtOrBefore(std::int64_t civilTime) const;

private:
    GameCalendar() = default;

    struct Slot {
        std::int64_t day = 0;   // the game day, as days since 1970-01-01
        std::int64_t draw = 0;  // 0-based within the day
    };
    bool closed(std::int64_t day) const;
    std::int64_t openIndex(std::int64_t day) const;  // day must be open
    std::int64_t dayOfOpenIndex(std::int64_t index) const;
    std::int64_t nextOpenDay(std::int64_t day) const;  // the first open day after `day`
    std::int64_t previousOpenDay(std::int64_t day) const;
    std::optional<Slot> slotOf(std::int64_t period) const;
    std::optional<ScheduledDraw> drawAt(const Slot& slot) const;
    std::int64_t civilTimeOf(const Slot& slot) const;

    std::string name_;
    const date::time_zone* zone_ = nullptr;
    std::int64_t firstDraw_ = 0;  // seconds after the game day's midnight
    std::int64_t interval_ = 300;
    std::int64_t draws_ = 1;
    Scheme scheme_ = Scheme::Continuous;
    std::int64_t anchorPeriod_ = 0;
    std::int64_t anchorSlot_ = 0;           // the anchor's open-slot count
    std::int64_t sequenceBase_ = 1000;      // 10^digits for date-sequence periods
    std::vector<std::int64_t> closedDays_;  // sorted, unique
};

}  // namespace pk10
