/*
 * Parses a TOML game calendar (time zone, first draw of the day, interval, draws per day, closed
 * days and a period-numbering scheme) and maps between period numbers, slots and local times. A
 * slot is a day, counted as days since the civil epoch, plus a draw index within that day. Game
 * day d begins at d * 86400 + firstDraw_ local seconds. The continuous scheme counts draws over
 * open days from an anchor. The date-sequence scheme writes the date and a sequence number into
 * the period. Every lookup relies on closedDays_ being sorted and free of repeats, which parse()
 * ensures.
 */
#include "server/game/game_calendar.h"

#include <date/tz.h>

#include <toml++/toml.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/civil_time.h"

namespace pk10 {
namespace {

constexpr std::int64_t kDay = 86400;

// Floor division, unlike C++'s truncation: floorDiv(-1, 86400) is -1, where -1 / 86400 is 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t daysOf(const toml::date& date) {
    return daysFromCivil({date.year, date.month, date.day});
}

// A date whose day count does not convert back to the same year, month and day is refused.
bool validDate(const toml::date& date) {
    const CivilDate civil = civilFromDays(daysOf(date));
    return civil.year == date.year && civil.month == date.month && civil.day == date.day;
}

// Errors name the file and the line of what is wrong, as a compiler does.
class CalendarReader {
public:
    CalendarReader(const toml::table& root, std::string source)
        : root_(root), source_(std::move(source)) {}

    // Adds the node's line when the parser recorded one, e.g. "calendar.toml:7: ..."; otherwise
    // only the file name.
    Error at(const toml::node* node, const std::string& what) const {
        if (node != nullptr && node->source().begin.line > 0) {
            return Error{source_ + ":" + std::to_string(node->source().begin.line) + ": " + what};
        }
        return Error{source_ + ": " + what};
    }
    Error missing(const std::string& key) const { return Error{source_ + ": no " + key}; }

    // at_path takes dotted paths such as "day.first_draw"; null when the key is absent.
    const toml::node* find(std::string_view path) const {
        const toml::node_view<const toml::node> view = root_.at_path(path);
        return view.node();
    }

    Result<std::string> text(std::string_view path) const {
        const toml::node* node = find(path);
        if (node == nullptr) {
            return missing(std::string(path));
        }
        if (!node->is_string()) {
            return at(node, std::string(path) + " must be a text in quotes");
        }
        return std::string(**node->as_string());
    }

    // Both bounds are inclusive.
    Result<std::int64_t> integer(std::string_view path, std::int64_t low, std::int64_t high) const {
        const toml::node* node = find(path);
        if (node == nullptr) {
            return missing(std::string(path));
        }
        if (!node->is_integer()) {
            return at(node, std::string(path) + " must be a whole number");
        }
        const std::int64_t value = **node->as_integer();
        if (value < low || value > high) {
            return at(node, std::string(path) + " must be from " + std::to_string(low) + " to " +
                                std::to_string(high));
        }
        return value;
    }

private:
    const toml::table& root_;
    std::string source_;
};

}  // namespace

// Fields are read in a fixed order, and the first problem found is returned.
Result<GameCalendar> GameCalendar::parse(std::string_view text, const std::string& source) {
    toml::table root;
    try {
        // toml::parse throws on malformed text; the line it reports goes into the message.
        root = toml::parse(text, source);
    } catch (const toml::parse_error& error) {
        return Error{source + ":" + std::to_string(error.source().begin.line) + ": " +
                     std::string(error.description())};
    }
    const CalendarReader read(root, source);
    GameCalendar calendar;

    Result<std::string> name = read.text("name");
    if (!name) {
        return Error{name.error()};
    }
    calendar.name_ = *name;

    Result<std::string> zone = read.text("time_zone");
    if (!zone) {
        return Error{zone.error()};
    }
    try {
        // locate_zone throws for an unknown zone name.
        calendar.zone_ = date::locate_zone(*zone);
    } catch (const std::exception&) {
        return read.at(read.find("time_zone"),
                       "no time zone \"" + *zone + "\" (a name such as \"Asia/Shanghai\")");
    }

    const toml::node* first = read.find("day.first_draw");
    if (first == nullptr) {
        return read.missing("day.first_draw");
    }
    if (!first->is_time()) {
        return read.at(first, "day.first_draw must be a time of day such as 09:07:00");
    }
    const toml::time firstTime = **first->as_time();
    // Seconds after local midnight: 09:07:00 gives 32820.
    calendar.firstDraw_ = firstTime.hour * 3600 + firstTime.minute * 60 + firstTime.second;

    Result<std::int64_t> interval = read.integer("day.interval_seconds", 1, kDay);
    if (!interval) {
        return Error{interval.error()};
    }
    calendar.interval_ = *interval;
    Result<std::int64_t> draws = read.integer("day.draws", 1, kDay);
    if (!draws) {
        return Error{draws.error()};
    }
    calendar.draws_ = *draws;
    // The last draw must come before the next day's first: 289 draws 300 s apart span 288 * 300 =
    // 86400 and are refused, while 288 draws pass.
    if ((calendar.draws_ - 1) * calendar.interval_ >= kDay) {
        return read.at(read.find("day.draws"),
                       "a game day's draws must end before the next game day starts (" +
                           std::to_string(calendar.draws_) + " draws " +
                           std::to_string(calendar.interval_) + " s apart do not)");
    }

    // Closed days: dates, or {from = DATE, to = DATE} for a run of them.
    if (const toml::node* closed = read.find("closed")) {
        const toml::array* list = closed->as_array();
        if (list == nullptr) {
            return read.at(closed, "closed must be a list of dates");
        }
        for (const toml::node& item : *list) {
            if (const toml::value<toml::date>* day = item.as_date()) {
                if (!validDate(**day)) {
                    return read.at(&item, "no such date");
                }
                calendar.closedDays_.push_back(daysOf(**day));
                continue;
            }
            const toml::table* run = item.as_table();
            const toml::node* from = run ? run->get("from") : nullptr;
            const toml::node* to = run ? run->get("to") : nullptr;
            // A run needs exactly the two keys from and to, both dates.
            if (from == nullptr || to == nullptr || !from->is_date() || !to->is_date() ||
                run->size() != 2) {
                return read.at(&item,
                               "a closed day is a date (2017-01-27) or {from = DATE, to = DATE}");
            }
            if (!validDate(**from->as_date()) || !validDate(**to->as_date())) {
                return read.at(&item, "no such date");
            }
            const std::int64_t begin = daysOf(**from->as_date());
            const std::int64_t end = daysOf(**to->as_date());
            // end - begin may reach 366, so one run covers up to 367 days.
            if (end < begin || end - begin > 366) {
                return read.at(&item,
                               "a closed run goes from its first day to its last, "
                               "a year at most");
            }
            for (std::int64_t day = begin; day <= end; ++day) {
                calendar.closedDays_.push_back(day);
            }
        }
        // Sorting and deduplicating let closed() and openIndex() binary-search the list and let
        // dayOfOpenIndex walk it in order; overlapping runs and repeated dates count once.
        std::sort(calendar.closedDays_.begin(), calendar.closedDays_.end());
        calendar.closedDays_.erase(
            std::unique(calendar.closedDays_.begin(), calendar.closedDays_.end()),
            calendar.closedDays_.end());
    }

    Result<std::string> scheme = read.text("periods.scheme");
    if (!scheme) {
        return Error{scheme.error()};
    }
    if (*scheme == "continuous") {
        calendar.scheme_ = Scheme::Continuous;
        Result<std::int64_t> anchor =
            read.integer("periods.anchor_period", 1, std::int64_t{1} << 53);
        if (!anchor) {
            return Error{anchor.error()};
        }
        const toml::node* anchorTime = read.find("periods.anchor_time");
        if (anchorTime == nullptr) {
            return read.missing("periods.anchor_time");
        }
        if (!anchorTime->is_date_time() || (*anchorTime->as_date_time())->offset) {
            return read.at(anchorTime,
                           "periods.anchor_time must be a local date and time "
                           "(2016-09-06T22:27:00, no offset: the game's own zone)");
        }
        const toml::date_time when = **anchorTime->as_date_time();
        if (!validDate(when.date)) {
            return read.at(anchorTime, "no such date");
        }
        const std::int64_t civil = daysOf(when.date) * kDay + when.time.hour * 3600 +
                                   when.time.minute * 60 + when.time.second;
        // The anchor belongs to the game day whose first draw came last at or before it: with a
        // 09:07 first draw, 01:00 falls on the previous day.
        const std::int64_t day = floorDiv(civil - calendar.firstDraw_, kDay);
        const std::int64_t offset = civil - calendar.civilTimeOf({day, 0});
        // The anchor must fall on an open day, a whole number of intervals after its first draw,
        // and within its draws.
        if (calendar.closed(day) || offset % calendar.interval_ != 0 ||
            offset / calendar.interval_ >= calendar.draws_) {
            return read.at(anchorTime, "periods.anchor_time is not a draw time of an open day");
        }
        calendar.anchorPeriod_ = *anchor;
        // Draws are counted across open days only: an anchor 600 s into open day number k, with
        // 300 s intervals and 179 draws, is slot k * 179 + 2.
        calendar.anchorSlot_ =
            calendar.openIndex(day) * calendar.draws_ + offset / calendar.interval_;
    } else if (*scheme == "date-sequence") {
        calendar.scheme_ = Scheme::DateSequence;
        Result<std::int64_t> digits = read.integer("periods.digits", 1, 6);
        if (!digits) {
            return Error{digits.error()};
        }
        calendar.sequenceBase_ = 1;
        // Base 10^digits: 3 digits give 1000, so a period is the date as YYYYMMDD times 1000 plus
        // a sequence from 001.
        for (std::int64_t i = 0; i < *digits; ++i) {
            calendar.sequenceBase_ *= 10;
        }
        // The sequence runs from 1 to draws_ and must fit the digits; 3 digits number at most 999
        // draws.
        if (calendar.draws_ >= calendar.sequenceBase_) {
            return read.at(
                read.find("periods.digits"),
                "periods.digits cannot number " + std::to_string(calendar.draws_) + " draws a day");
        }
    } else {
        return read.at(read.find("periods.scheme"),
                       "periods.scheme must be \"continuous\" or \"date-sequence\"");
    }
    return calendar;
}

Result<GameCalendar> GameCalendar::load(const std::string& fileOrName,
                                        const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    // A bare name (bjpk10) is looked up among the shipped calendars; anything else is a file.
    const bool bareName =
        !fileOrName.empty() && fileOrName.find_first_of("/.") == std::string::npos;
    std::string path = fileOrName;
    if (bareName) {
        path.clear();
        std::error_code ec;
        for (const std::string& folder : folders) {
            const fs::path candidate = fs::path(folder) / (fileOrName + ".toml");
            if (fs::is_regular_file(candidate, ec)) {
                path = candidate.string();
                break;
            }
        }
        if (path.empty()) {
            std::string searched;
            for (const std::string& folder : folders) {
                searched += (searched.empty() ? "" : ", ") + folder;
            }
            return Error{"no game calendar named " + fileOrName + " (looked in " +
                         (searched.empty() ? std::string("no folder") : searched) + ")"};
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"cannot read the game calendar " + path};
    }
    std::string text;
    // Reads one byte past the 1 MiB limit, so a larger file is detected without reading all of it.
    constexpr std::size_t kMaxBytes = 1 << 20;
    text.resize(kMaxBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxBytes) {
        return Error{path + ": a game calendar is a small file; this one is over 1 MB"};
    }
    return parse(text, path);
}

std::int32_t GameCalendar::utcOffsetAt(std::int64_t unixTime) const {
    // The zone's offset from UTC, in seconds, at that instant.
    const date::sys_info info = zone_->get_info(date::sys_seconds{std::chrono::seconds{unixTime}});
    return static_cast<std::int32_t>(info.offset.count());
}

std::int64_t GameCalendar::unixTimeOf(std::int64_t civilTime) const {
    const date::local_seconds local{std::chrono::seconds{civilTime}};
    // A local time that occurs twice when clocks go back takes its earlier instant.
    return zone_->to_sys(local, date::choose::earliest).time_since_epoch().count();
}

bool GameCalendar::closed(std::int64_t day) const {
    return std::binary_search(closedDays_.begin(), closedDays_.end(), day);
}

// Subtracts the closed days strictly before the day: with days 3 and 5 closed, day 6 is open index
// 4.
std::int64_t GameCalendar::openIndex(std::int64_t day) const {
    const auto before = std::lower_bound(closedDays_.begin(), closedDays_.end(), day);
    return day - (before - closedDays_.begin());
}

// Inverse of openIndex: index 4 with days 3 and 5 closed starts at 4, passes 3 to reach 5, passes
// 5 to reach 6. The single pass is right only because the list is sorted.
std::int64_t GameCalendar::dayOfOpenIndex(std::int64_t index) const {
    // Each closed day on or before the candidate pushes it one day on.
    std::int64_t day = index;
    for (const std::int64_t closedDay : closedDays_) {
        if (closedDay <= day) {
            ++day;
        }
    }
    return day;
}

// Ends because the closed list is finite.
std::int64_t GameCalendar::nextOpenDay(std::int64_t day) const {
    do {
        ++day;
    } while (closed(day));
    return day;
}

std::int64_t GameCalendar::previousOpenDay(std::int64_t day) const {
    do {
        --day;
    } while (closed(day));
    return day;
}

// Local seconds of a slot: day * 86400 + firstDraw_ + draw * interval_.
std::int64_t GameCalendar::civilTimeOf(const Slot& slot) const {
    return slot.day * kDay + firstDraw_ + slot.draw * interval_;
}

std::optional<GameCalendar::Slot> GameCalendar::slotOf(std::int64_t period) const {
    if (period <= 0) {
        return std::nullopt;
    }
    if (scheme_ == Scheme::Continuous) {
        // Counts slots over open days from the anchor; count 400 with 179 draws a day gives open
        // index 2 and draw 42.
        const std::int64_t count = anchorSlot_ + (period - anchorPeriod_);
        const std::int64_t index = floorDiv(count, draws_);
        return Slot{dayOfOpenIndex(index), count - index * draws_};
    }
    // The low digits are the sequence and the rest is YYYYMMDD. The date must round-trip, be open,
    // and carry a sequence from 1 to draws_; sequence 1 is draw 0.
    const std::int64_t sequence = period % sequenceBase_;
    const std::int64_t stamp = period / sequenceBase_;
    const CivilDate date{stamp / 10000, static_cast<unsigned>(stamp / 100 % 100),
                         static_cast<unsigned>(stamp % 100)};
    const std::int64_t day = daysFromCivil(date);
    const CivilDate check = civilFromDays(day);
    if (sequence < 1 || sequence > draws_ || check.year != date.year || check.month != date.month ||
        check.day != date.day || closed(day)) {
        return std::nullopt;
    }
    return Slot{day, sequence - 1};
}

std::optional<ScheduledDraw> GameCalendar::drawAt(const Slot& slot) const {
    std::int64_t period = 0;
    if (scheme_ == Scheme::Continuous) {
        // Inverse of the continuous slotOf; periods before 1 come out as 0 or below and are
        // dropped below.
        period = anchorPeriod_ + (openIndex(slot.day) * draws_ + slot.draw - anchorSlot_);
    } else {
        const CivilDate date = civilFromDays(slot.day);
        // Only years 1 to 9999 fit the YYYYMMDD stamp.
        if (date.year < 1 || date.year > 9999) {
            return std::nullopt;
        }
        period = (date.year * 10000 + date.month * 100 + date.day) * sequenceBase_ + slot.draw + 1;
    }
    if (period <= 0) {
        return std::nullopt;
    }
    return ScheduledDraw{period, civilTimeOf(slot)};
}

std::optional<std::int64_t> GameCalendar::timeOf(std::int64_t period) const {
    const std::optional<Slot> slot = slotOf(period);
    if (!slot) {
        return std::nullopt;
    }
    return civilTimeOf(*slot);
}

std::optional<ScheduledDraw> GameCalendar::next(std::int64_t period) const {
    std::optional<Slot> slot = slotOf(period);
    if (!slot) {
        return std::nullopt;
    }
    // The draw after the day's last moves to the first draw of the next open day.
    if (++slot->draw == draws_) {
        *slot = {nextOpenDay(slot->day), 0};
    }
    return drawAt(*slot);
}

// The calendar fixes its own times, so the second argument is ignored.
std::optional<ScheduledDraw> GameCalendar::after(std::int64_t period, std::int64_t) const {
    return next(period);
}

std::optional<ScheduledDraw> GameCalendar::firstAtOrAfter(std::int64_t civilTime) const {
    // Game days never overlap, so only the one that started last can hold the time.
    std::int64_t day = floorDiv(civilTime - firstDraw_, kDay);
    if (!closed(day)) {
        const std::int64_t since = civilTime - civilTimeOf({day, 0});
        // Rounds up to the next draw: with 300 s intervals, 301 s after the first draw gives draw
        // 2.
        const std::int64_t draw = (since + interval_ - 1) / interval_;
        if (draw < draws_) {
            return drawAt({day, draw});
        }
    }
    // A closed day, or a time after the day's last draw, gives the next open day's first draw.
    return drawAt({nextOpenDay(day), 0});
}

std::optional<ScheduledDraw> GameCalendar::lastAtOrBefore(std::int64_t civilTime) const {
    std::int64_t day = floorDiv(civilTime - firstDraw_, kDay);
    if (!closed(day)) {
        // Rounds down: 301 s after the first draw gives draw 1; times after the last draw are
        // clamped to it.
        const std::int64_t draw = (civilTime - civilTimeOf({day, 0})) / interval_;
        return drawAt({day, std::min(draw, draws_ - 1)});
    }
    // On a closed day, the last draw of the previous open day.
    return drawAt({previousOpenDay(day), draws_ - 1});
}

}  // namespace pk10
