/*
 * Captures one plan's session as a snapshot, writes it as JSON text, reads that text back and
 * restores it into a session. take describes the plan through shapeOf, checks that its texts are
 * UTF-8 and that its entries pass checkEntries, then stores the shape as compact text along with
 * the entries and the generator's state. read parses without exceptions and checks the format, the
 * plan type, the shape, the span, the newest period and the generator state, then builds each
 * entry with entryOf and checks them all with checkEntries. restoreInto describes the session's
 * plan again, so a plan whose manager settings changed after the read is still refused, and only
 * then writes the entries and seeds the generator.
 */
#include "plans/plan_session_snapshot.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/text_rules.h"
#include "strategies/strategy_registry.h"

namespace pk10 {
namespace {

// Keys sorted, so a shape compares and reads back the same whatever order its text has.
using Json = nlohmann::json;

// The core is also built without exception support: nothing here may throw, so every value is
// checked for its type before it is read and the text is parsed without exceptions.

constexpr std::string_view kWaiting = "waiting";
constexpr std::string_view kMiss = "miss";
constexpr std::string_view kHit = "hit";

// Any state other than Miss or Hit is written as "waiting".
std::string_view stateWord(EntryState state) {
    switch (state) {
        case EntryState::Miss:
            return kMiss;
        case EntryState::Hit:
            return kHit;
        default:
            return kWaiting;
    }
}

// An unknown word gives nullopt, which entryOf turns into an error, so a snapshot never reads back
// with a state it cannot name.
std::optional<EntryState> stateOfWord(std::string_view word) {
    if (word == kWaiting) {
        return EntryState::Waiting;
    }
    if (word == kMiss) {
        return EntryState::Miss;
    }
    if (word == kHit) {
        return EntryState::Hit;
    }
    return std::nullopt;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): the only text
// JSON can hold as it is.
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // low and high bound only the second byte of a sequence; every later byte must lie in
        // 0x80..0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After E0 the second byte must be at least A0, which rules out overlong forms; after
            // ED it may be at most 9F, which rules out the surrogates. For example, E4 B8 AD
            // passes: length 3, and both B8 and AD lie in 80..BF.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // After F0 the second byte must be at least 90, which rules out overlong forms; after
            // F4 it may be at most 8F, so nothing goes past U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            // Stray continuation bytes (80..BF) and F5..FF cannot start a sequence.
            return false;
        }
        // Refuses a sequence cut short by the end of the text.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// What the plan is made of beyond its type's name: its strategy with the positions and counts
// it was configured with, how it shows its forecast, and the manager's settings that steer
// what comes next. nullopt for a strategy this text has no form for.
std::optional<Json> shapeOf(const PlanManager& manager, const Plan& plan) {
    Json shape = Json::object();
    const ForecastStrategy* strategy = plan.strategy.get();
    // The first cast that succeeds picks the form, and each form records only the getters its
    // strategy exposes.
    if (const auto* pick = dynamic_cast<const PositionPickStrategy*>(strategy)) {
        shape["strategy"] = "position-pick";
        shape["position"] = pick->position();
        shape["count"] = pick->count();
    } else if (const auto* group = dynamic_cast<const TopPositionsGroupStrategy*>(strategy)) {
        shape["strategy"] = "top-positions-group";
        shape["firstPosition"] = group->firstPosition();
        shape["groupSizes"] = group->groupSizes();
    } else if (const auto* car = dynamic_cast<const CarPositionStrategy*>(strategy)) {
        shape["strategy"] = "car-position";
        shape["car"] = car->car();
        shape["count"] = car->count();
    } else if (const auto* oddEven = dynamic_cast<const PositionOddEvenStrategy*>(strategy)) {
        shape["strategy"] = "position-odd-even";
        shape["position"] = oddEven->position();
    } else if (const auto* bigSmall = dynamic_cast<const PositionBigSmallStrategy*>(strategy)) {
        shape["strategy"] = "position-big-small";
        shape["position"] = bigSmall->position();
    } else if (const auto* sumOddEven = dynamic_cast<const SumOddEvenStrategy*>(strategy)) {
        shape["strategy"] = "sum-odd-even";
        shape["firstPosition"] = sumOddEven->firstPosition();
        shape["count"] = sumOddEven->count();
    } else if (const auto* sumBigSmall = dynamic_cast<const SumBigSmallStrategy*>(strategy)) {
        shape["strategy"] = "sum-big-small";
        shape["firstPosition"] = sumBigSmall->firstPosition();
        shape["count"] = sumBigSmall->count();
    } else if (const auto* single = dynamic_cast<const SingleNumberStrategy*>(strategy)) {
        shape["strategy"] = "single-number";
        shape["firstPosition"] = single->firstPosition();
        shape["count"] = single->count();
    } else {
        // With no form for the strategy, take, read and restoreInto all refuse this plan.
        return std::nullopt;
    }
    shape["displayStyle"] = plan.displayStyle;
    // The manager's name goes into the JSON as "prefix", so a name that is not UTF-8 leaves the
    // plan with no form, and no exception can come from dumping it.
    if (!isUtf8(manager.name())) {
        return std::nullopt;
    }
    shape["prefix"] = manager.name();
    // The manager's settings are part of the shape, so a session whose hit rate, entry limit or
    // miss reset differs refuses the snapshot.
    shape["hitRate"] = manager.hitRate();
    shape["maxEntries"] = manager.maxEntries();
    shape["resetAfterMisses"] = manager.resetAfterMisses();
    return shape;
}

// An indent of -1 gives one line with no added whitespace, and ensure_ascii false keeps UTF-8
// bytes as they are. The same value always gives the same text, which restoreInto relies on when
// it compares shapes as strings.
std::string compact(const Json& value) {
    // Every text was checked to be UTF-8, so nothing is ever replaced; the handler only keeps
    // the writer from throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A name with no plan ends in nullptr through planAt.
const Plan* planNamed(const PlanSetup& setup, std::string_view name) {
    return setup.manager.planAt(setup.manager.findPlan(name));
}

// The session's plan of `planName` and its shape, or why a snapshot cannot be of it.
Result<std::pair<const Plan*, Json>> describedPlan(const PlanSetup& setup,
                                                   std::string_view planName) {
    const Plan* plan = planNamed(setup, planName);
    if (plan == nullptr) {
        return Error{"the session has no plan " + std::string(planName)};
    }
    std::optional<Json> shape = shapeOf(setup.manager, *plan);
    if (!shape) {
        return Error{"the plan " + std::string(planName) + " has no snapshot form"};
    }
    return std::pair<const Plan*, Json>(plan, std::move(*shape));
}

// Whether `entries` are what `plan`, built with forecasts held `span` periods, could have made
// from draws up to `newest`: periods chained draw by draw, only the newest entry open, every
// result one of the draws taken and every hit or miss what the plan's own check says of the
// draw that settled it.
Result<void> checkEntries(const Plan& plan, std::int32_t span, PeriodNumber newest,
                          const std::deque<PlanEntry>& entries) {
    // No entries is always consistent, even when there is no newest period.
    if (entries.empty()) {
        return {};
    }
    if (newest == kNoPeriod) {
        return Error{"the snapshot has entries but no newest period"};
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PlanEntry& entry = entries[i];
        const std::string which = "entry " + std::to_string(i + 1) + ": ";
        // An entry opens after the draw before its first period, so that period may be at most
        // newest + 1. With newest 100, first 101 passes (the open entry after draw 100), but 102
        // is refused.
        if (entry.firstPeriod < 1 || entry.firstPeriod - 1 > newest) {
            return Error{which + "its first period does not fit"};
        }
        // With span 3, an entry starting at 101 must end at 103.
        if (entry.lastPeriod != entry.firstPeriod + span - 1) {
            return Error{which + "it does not cover " + std::to_string(span) + " periods"};
        }
        // Each entry opens right after the draw that settled the one before it: a result at 102
        // means the next entry starts at 103.
        if (i > 0 && entry.firstPeriod != entries[i - 1].resultPeriod + 1) {
            return Error{which + "it does not follow the draw that settled the entry before"};
        }
        if (entry.madeAt < 0) {
            return Error{which + "its time does not fit"};
        }
        const bool open = entry.state == EntryState::Waiting;
        // Exactly the last entry is Waiting, and no other entry is.
        if (open != (i + 1 == entries.size())) {
            return Error{which + (open ? "an entry before the newest is open"
                                       : "the newest entry is not open")};
        }
        // An entry with no result period must be open and must carry no result draw.
        if (entry.resultPeriod == kNoPeriod) {
            if (!open || !entry.resultDraw.empty()) {
                return Error{which + "it has a result without its period"};
            }
            continue;
        }
        // A result is drawn no earlier than the entry's first period and no later than the newest
        // period.
        if (entry.resultPeriod < entry.firstPeriod || entry.resultPeriod > newest) {
            return Error{which + "its result period does not fit"};
        }
        const DrawNumbers cars = splitText(entry.resultDraw, ",");
        if (cars.size() != 10) {
            return Error{which + "its result draw does not hold ten cars"};
        }
        // A draw after the last period can only settle as a miss.
        const bool inSpan = entry.resultPeriod <= entry.lastPeriod;
        const bool hit = inSpan && plan.strategy->验证预测(cars, entry.forecast);
        // Hit needs the strategy's own check to pass. Miss needs no hit and a result at or after
        // the last period. Waiting with a result needs no hit before the last period. With span 3
        // from 101, no hit at 102 gives Waiting, and no hit at 103 gives Miss.
        const bool fits = entry.state == EntryState::Hit ? hit
                          : entry.state == EntryState::Miss
                              ? !hit && entry.resultPeriod >= entry.lastPeriod
                              : !hit && entry.resultPeriod < entry.lastPeriod;
        if (!fits) {
            return Error{which + "its state is not what its result draw gives"};
        }
    }
    return {};
}

// A member's value as a whole number in [min, max]: nullopt when it is missing, not a whole
// number or out of range.
std::optional<std::int64_t> wholeMember(const Json& object, const char* key, std::int64_t min,
                                        std::int64_t max) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // Non-negative integers may be stored as unsigned, so values above the int64 maximum are
    // refused before the cast.
    if (found->is_number_unsigned()) {
        const auto wide = found->get<std::uint64_t>();
        if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        value = static_cast<std::int64_t>(wide);
    } else if (found->is_number_integer()) {
        value = found->get<std::int64_t>();
    } else {
        // Floats (even 3.0), strings, booleans and null are all refused.
        return std::nullopt;
    }
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

const std::string* textMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    // get_ptr gives nullptr when the member is not a string, so a number where text is expected
    // counts as missing.
    return found != object.end() ? found->get_ptr<const std::string*>() : nullptr;
}

// Used as the upper bound when only the lower bound of 0 matters.
constexpr std::int64_t kAnyWhole = std::numeric_limits<std::int64_t>::max();

// Reads one entry's fields, checking only each field's type and range; whether the entries fit
// together and fit the plan is left to checkEntries.
Result<PlanEntry> entryOf(const Json& value, std::size_t index) {
    const std::string which = "entry " + std::to_string(index + 1) + ": ";
    if (!value.is_object()) {
        return Error{which + "not an entry"};
    }
    PlanEntry entry;
    const auto first = wholeMember(value, "firstPeriod", 0, kAnyWhole);
    const auto last = wholeMember(value, "lastPeriod", 0, kAnyWhole);
    const auto result = wholeMember(value, "resultPeriod", 0, kAnyWhole);
    const auto madeAt = wholeMember(value, "madeAt", 0, kAnyWhole);
    if (!first || !last || !result) {
        return Error{which + "a period does not fit"};
    }
    if (!madeAt) {
        return Error{which + "its time does not fit"};
    }
    const std::string* state = textMember(value, "state");
    const std::optional<EntryState> read = state ? stateOfWord(*state) : std::nullopt;
    const std::string* forecast = textMember(value, "forecast");
    const std::string* resultDraw = textMember(value, "resultDraw");
    if (!read || forecast == nullptr || resultDraw == nullptr) {
        return Error{which + "its state, forecast or result draw is not readable"};
    }
    entry.firstPeriod = *first;
    entry.lastPeriod = *last;
    entry.resultPeriod = *result;
    entry.madeAt = *madeAt;
    entry.state = *read;
    entry.forecast = *forecast;
    entry.resultDraw = *resultDraw;
    return entry;
}

}  // namespace

Result<PlanSessionSnapshot> PlanSessionSnapshot::take(const PlanSetup& setup,
                                                      std::string_view planName,
                                                      PeriodNumber newestPeriod) {
    auto described = describedPlan(setup, planName);
    if (!described) {
        return Error{described.error()};
    }
    const Plan& plan = *described->first;
    // The same bounds that read enforces, so a written snapshot can be read back.
    if (newestPeriod < kNoPeriod || newestPeriod > kLargestPeriod) {
        return Error{"the newest period does not fit"};
    }
    // The plan name is written as the plan type, and every written text must be UTF-8 so that
    // compact never has to replace a byte.
    if (!isUtf8(planName)) {
        return Error{"the plan's name is not UTF-8"};
    }
    for (const PlanEntry& entry : plan.entries) {
        if (!isUtf8(entry.forecast) || !isUtf8(entry.resultDraw)) {
            return Error{"a forecast or result draw is not UTF-8"};
        }
    }
    // What a snapshot could not be read back as is not written.
    if (Result<void> fits = checkEntries(plan, plan.span, newestPeriod, plan.entries); !fits) {
        return Error{fits.error()};
    }
    PlanSessionSnapshot snapshot;
    // The snapshot records the name it was taken under, which read and restoreInto later look up
    // again.
    snapshot.planType_ = planName;
    snapshot.shape_ = compact(described->second);
    snapshot.formulaPeriods_ = plan.span;
    snapshot.newestPeriod_ = newestPeriod;
    snapshot.entries_ = plan.entries;
    // The generator's state as of this call; draws taken afterwards are not in the snapshot.
    snapshot.generatorState_ = setup.random.state();
    return snapshot;
}

std::string PlanSessionSnapshot::text() const {
    Json entries = Json::array();
    for (const PlanEntry& entry : entries_) {
        Json written = Json::object();
        written["firstPeriod"] = entry.firstPeriod;
        written["lastPeriod"] = entry.lastPeriod;
        written["state"] = stateWord(entry.state);
        written["forecast"] = entry.forecast;
        written["resultPeriod"] = entry.resultPeriod;
        written["resultDraw"] = entry.resultDraw;
        written["madeAt"] = entry.madeAt;
        entries.push_back(std::move(written));
    }
    Json snapshot = Json::object();
    snapshot["format"] = kFormatVersion;
    snapshot["planType"] = planType_;
    // shape_ came from compact, so it parses, and it is nested as an object rather than as a
    // string.
    snapshot["shape"] = Json::parse(shape_, nullptr, false);
    snapshot["formulaPeriods"] = formulaPeriods_;
    snapshot["newestPeriod"] = newestPeriod_;
    snapshot["generatorState"] = generatorState_;
    snapshot["entries"] = std::move(entries);
    return compact(snapshot);
}

Result<PlanSessionSnapshot> PlanSessionSnapshot::read(std::string_view text, const PlanSetup& setup,
                                                      std::string_view planName) {
    // With exceptions turned off, bad text parses to a discarded value instead of throwing.
    const Json snapshot = Json::parse(text.begin(), text.end(), nullptr, false);
    if (snapshot.is_discarded() || !snapshot.is_object()) {
        return Error{"the snapshot is not readable"};
    }
    const auto format = wholeMember(snapshot, "format", 0, kAnyWhole);
    if (!format) {
        return Error{"the snapshot is not readable"};
    }
    // Only the exact current version is read.
    if (*format != kFormatVersion) {
        return Error{"the snapshot's format " + std::to_string(*format) +
                     " is not read here (format " + std::to_string(kFormatVersion) + ")"};
    }
    const std::string* type = textMember(snapshot, "planType");
    if (type == nullptr) {
        return Error{"the snapshot names no plan type"};
    }
    // The type is compared before the session is searched, so a snapshot of another plan is named
    // in the error.
    if (*type != planName) {
        return Error{"the snapshot is of plan type " + *type + ", not " + std::string(planName)};
    }
    auto described = describedPlan(setup, planName);
    if (!described) {
        return Error{described.error()};
    }
    const Plan& plan = *described->first;
    const auto shape = snapshot.find("shape");
    // The stored shape must equal the one the session gives now, member for member, so any
    // strategy setting or manager setting that differs refuses it.
    if (shape == snapshot.end() || *shape != described->second) {
        return Error{"the snapshot's plan is made otherwise than the session's"};
    }
    const auto periods = wholeMember(snapshot, "formulaPeriods", 0, kAnyWhole);
    if (!periods || *periods != plan.span) {
        return Error{"the snapshot's formula period count is not the session's " +
                     std::to_string(plan.span)};
    }
    const auto newest = wholeMember(snapshot, "newestPeriod", kNoPeriod, kLargestPeriod);
    if (!newest) {
        return Error{"the snapshot's newest period does not fit"};
    }
    // The generator state must fit in 32 bits unsigned before it is narrowed below.
    const auto generator =
        wholeMember(snapshot, "generatorState", 0, std::numeric_limits<std::uint32_t>::max());
    if (!generator) {
        return Error{"the snapshot's generator state does not fit"};
    }
    const auto entries = snapshot.find("entries");
    if (entries == snapshot.end() || !entries->is_array()) {
        return Error{"the snapshot has no entries"};
    }
    // The first entry that cannot be read stops the whole read, so nothing partial is returned.
    std::deque<PlanEntry> read;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        Result<PlanEntry> entry = entryOf((*entries)[i], i);
        if (!entry) {
            return Error{entry.error()};
        }
        read.push_back(std::move(*entry));
    }
    if (Result<void> fits = checkEntries(plan, plan.span, *newest, read); !fits) {
        return Error{fits.error()};
    }
    // The shape stored is the session's own, which matched the text's above.
    PlanSessionSnapshot made;
    made.planType_ = planName;
    made.shape_ = compact(described->second);
    made.formulaPeriods_ = plan.span;
    made.newestPeriod_ = *newest;
    made.entries_ = std::move(read);
    made.generatorState_ = static_cast<std::uint32_t>(*generator);
    return made;
}

Result<void> PlanSessionSnapshot::restoreInto(PlanSetup& setup) const {
    auto described = describedPlan(setup, planType_);
    if (!described) {
        return Error{described.error()};
    }
    // Checked again because the session may have changed since read, or may be another session
    // than the one the snapshot was read for.
    if (compact(described->second) != shape_ || described->first->span != formulaPeriods_) {
        return Error{"the snapshot is of another plan than the session's"};
    }
    // Entries are written before the generator is seeded, so a refusal here leaves the generator
    // untouched as well.
    if (!setup.manager.setPlanEntries(planType_, entries_)) {
        return Error{"the session has no plan " + planType_};
    }
    // Seeding sets the generator's whole state.
    setup.random.seed(static_cast<std::int32_t>(generatorState_));
    return {};
}

}  // namespace pk10
