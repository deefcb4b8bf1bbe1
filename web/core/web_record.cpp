/*
 * Converts live record entries between LiveRecordEntry and plain JS objects through
 * emscripten::val. Reading checks each field's JS type and range and reports the first failing
 * check. recordEntriesFromJs passes each array element, in order, through entryFromJs. Writing
 * sets the same ten keys, with periods converted by periodText and times as JS numbers.
 */
#include "web/core/web_record.h"

#include <cmath>
#include <optional>
#include <string>

#include "web/core/web_draws.h"

namespace pk10 {
namespace {

using emscripten::val;

// Seconds a JS number holds exactly, and more than any date the record will see.
constexpr double kLargestTime = 9007199254740991.0;

std::optional<std::int64_t> timeFromJs(const val& value) {
    if (!value.isNumber()) {
        return std::nullopt;
    }
    const double seconds = value.as<double>();
    // The negated test also rejects NaN, because every comparison with NaN is false. Infinity
    // fails the upper bound, and a value such as 1.5 fails the floor check.
    if (!(seconds >= 0 && seconds <= kLargestTime) || std::floor(seconds) != seconds) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds);
}

std::optional<std::string> textFromJs(const val& value) {
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.as<std::string>();
}

Result<LiveRecordEntry> entryFromJs(const val& entry) {
    // typeof null is "object" in JS, so null needs its own check. Arrays also report "object" and
    // pass here, failing later on their missing fields.
    if (entry.isNull() || entry.typeOf().as<std::string>() != "object") {
        return Error{"an entry must be an object"};
    }
    LiveRecordEntry read;
    const std::optional<std::int64_t> madeAt = timeFromJs(entry["madeAt"]);
    const std::optional<std::int64_t> settledAt = timeFromJs(entry["settledAt"]);
    if (!madeAt || !settledAt) {
        return Error{"madeAt and settledAt must be Unix seconds"};
    }
    read.madeAt = *madeAt;
    read.settledAt = *settledAt;
    const std::optional<std::string> type = textFromJs(entry["planType"]);
    const std::optional<std::string> forecast = textFromJs(entry["forecast"]);
    const std::optional<std::string> numbers = textFromJs(entry["resultNumbers"]);
    if (!type || !forecast || !numbers) {
        return Error{"planType, forecast and resultNumbers must be texts"};
    }
    read.planType = *type;
    read.forecast = *forecast;
    read.resultNumbers = *numbers;
    const val span = entry["span"];
    // A JS number 3 is accepted, while 0.5, 11 and NaN are rejected; NaN fails only the floor
    // comparison.
    if (!span.isNumber() || span.as<double>() < 1 || span.as<double>() > 10 ||
        std::floor(span.as<double>()) != span.as<double>()) {
        return Error{"the span must be 1..10"};
    }
    read.span = static_cast<std::int32_t>(span.as<double>());
    const std::optional<PeriodNumber> first = periodFromJs(entry["firstPeriod"]);
    const std::optional<PeriodNumber> last = periodFromJs(entry["lastPeriod"]);
    const std::optional<PeriodNumber> result = periodFromJs(entry["resultPeriod"]);
    if (!first || !last || !result) {
        return Error{"the periods must be whole numbers from 1"};
    }
    read.firstPeriod = *first;
    read.lastPeriod = *last;
    read.resultPeriod = *result;
    const val hit = entry["hit"];
    // Only JS booleans are accepted, so 1 or "true" is rejected rather than coerced.
    if (!hit.isTrue() && !hit.isFalse()) {
        return Error{"hit must be true or false"};
    }
    read.hit = hit.isTrue();
    return read;
}

}  // namespace

val recordEntryToJs(const LiveRecordEntry& entry) {
    val shown = val::object();
    // JS numbers hold only doubles; the int64 stays exact up to kLargestTime, the bound the reader
    // enforces.
    shown.set("madeAt", static_cast<double>(entry.madeAt));
    shown.set("planType", entry.planType);
    shown.set("span", entry.span);
    shown.set("firstPeriod", periodText(entry.firstPeriod));
    shown.set("lastPeriod", periodText(entry.lastPeriod));
    shown.set("forecast", entry.forecast);
    shown.set("hit", entry.hit);
    shown.set("resultPeriod", periodText(entry.resultPeriod));
    shown.set("resultNumbers", entry.resultNumbers);
    shown.set("settledAt", static_cast<double>(entry.settledAt));
    return shown;
}

Result<std::vector<LiveRecordEntry>> recordEntriesFromJs(const val& entries) {
    if (!entries.isArray()) {
        return Error{"the entries must be an array"};
    }
    const unsigned count = entries["length"].as<unsigned>();
    std::vector<LiveRecordEntry> read;
    read.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // The first bad entry ends the read, so no partial list is returned.
        Result<LiveRecordEntry> entry = entryFromJs(entries[i]);
        if (!entry) {
            // The position is one-based, so a failure at entries[0] reads "entry 1: ...".
            return Error{"entry " + std::to_string(i + 1) + ": " + entry.error()};
        }
        read.push_back(std::move(*entry));
    }
    return read;
}

}  // namespace pk10
