/*
 * Keeps the plans, each a cloned strategy with its entries, and moves them on one draw at a time.
 * feedDraw settles each plan's open entry against the draw, records live settled entries for
 * takeSettled and opens the next one through appendEntry. A forecast seed sums the manager's name
 * seed, the period and the caller's seed part, then the plan's name seed. Plans are found by name
 * through a one-based index where 0 means none, so the At and Named accessors give null, empty
 * text or no change for an unknown name.
 */
#include "plans/plan_manager.h"

#include <limits>
#include <utility>

#include "base/gbk.h"
#include "base/hashing.h"
#include "base/text_rules.h"

namespace pk10 {
namespace {

// Seeds are sums of periods, name seeds, draw values and uptimes; they keep the low 32 bits.
std::int32_t wrap32(std::int64_t value) {
    // Going through uint32 keeps the low 32 bits as two's complement: 0x100000005 becomes 5,
    // 0xFFFFFFFF becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::uint32_t leadingHex(std::string_view name, std::size_t digits) {
    // The seeds are defined on the GBK bytes; a name GBK cannot hold keeps its UTF-8 bytes.
    const auto gbk = utf8ToGbk(name);
    const std::string hex = md5Hex(gbk ? std::string_view(*gbk) : name);
    // Six hex digits give at most 0xFFFFFF; eight can reach 0xFFFFFFFF, which fits only in uint32,
    // hence the unsigned result.
    return static_cast<std::uint32_t>(std::stoul(hex.substr(0, digits), nullptr, 16));
}

// The refused plan types: numbers a draw cannot hold.
bool groupSizesFit(std::string_view sizes) {
    // Refuses more than ten groups or any group above ten: "3*4" fits, "11*1" does not.
    const auto parts = splitText(sizes, "*");
    if (parts.size() > 10) {
        return false;
    }
    for (const auto& part : parts) {
        if (textToInt(part) > 10) {
            return false;
        }
    }
    return true;
}

// The words 冠, 亚 and 季 give positions 1 to 3; anything else is read as a number.
int positionFromWord(std::string_view word) {
    if (word == "冠") {
        return 1;
    }
    if (word == "亚") {
        return 2;
    }
    if (word == "季") {
        return 3;
    }
    return textToInt(word);
}

}  // namespace

std::int32_t PlanManager::planNameSeed(std::string_view name) {
    return static_cast<std::int32_t>(leadingHex(name, 6));
}

std::int32_t PlanManager::managerNameSeed(std::string_view name) {
    const auto value = static_cast<std::int32_t>(leadingHex(name, 8));
    // Takes the absolute value, except for INT32_MIN, which has no positive int32 and is kept
    // negative; the hex digits 80000000 give that case.
    return value == std::numeric_limits<std::int32_t>::min() ? value : (value < 0 ? -value : value);
}

void PlanManager::clear() {
    name_.clear();
    nameSeed_ = 0;
    plans_.clear();
    maxEntries_ = 0;
    hitRate_ = 0;
    // clear leaves resetting after misses switched on.
    resetAfterMisses_ = 1;
}

void PlanManager::clearEntries() {
    for (auto& plan : plans_) {
        plan.entries.clear();
    }
}

void PlanManager::setPlanSpan(std::int32_t value, std::string_view name, bool one) {
    if (!one) {
        for (auto& plan : plans_) {
            plan.span = value;
        }
    } else if (Plan* plan = mutablePlanAt(findPlan(name))) {
        plan->span = value;
    }
}

void PlanManager::setPlanDisplayStyle(std::int32_t value, std::string_view name, bool one) {
    if (!one) {
        for (auto& plan : plans_) {
            plan.displayStyle = value;
        }
    } else if (Plan* plan = mutablePlanAt(findPlan(name))) {
        plan->displayStyle = value;
    }
}

void PlanManager::setName(std::string_view name) {
    name_ = name;
    nameSeed_ = managerNameSeed(name);
}

void PlanManager::addPlan(const ForecastStrategy& prototype) {
    Plan plan;
    // The plan holds its own clone, so later configure calls on the shared registry prototype
    // leave plans already added unchanged.
    plan.strategy = prototype.clone();
    refreshPlan(plan);
    plans_.push_back(std::move(plan));
}

void PlanManager::removePlan(std::string_view name) {
    const int index = findPlan(name);
    // findPlan is one-based with 0 for not found, hence the offset and the guard.
    if (index != 0) {
        plans_.erase(plans_.begin() + (index - 1));
    }
}

void PlanManager::refreshPlan(Plan& plan) const {
    plan.name = plan.strategy->name();
    plan.displayStyle = plan.strategy->displayStyle();
    plan.span = plan.strategy->span();
    // The name seed is derived here from the name the strategy reports, so it follows any rename
    // made through configure.
    plan.nameSeed = planNameSeed(plan.name);
}

bool PlanManager::addPlanByType(std::string_view type, std::string_view name, std::int32_t span) {
    if (type.empty()) {
        return false;
    }
    const ForecastStrategy* prototype = nullptr;
    if (auto pick = patterns_->match(PlanTypePatterns::PositionPick, type)) {
        std::int32_t count = textToInt((*pick)[1]);
        // A missing or zero count means three numbers.
        if (count == 0) {
            count = 3;
        }
        if (count > 10) {
            return false;  // ten cars cannot give more distinct numbers
        }
        registry_->positionPick.configure(positionFromWord((*pick)[0]), count, name, span);
        prototype = &registry_->positionPick;
    } else if (auto sizes = patterns_->match(PlanTypePatterns::TopPositionsGroup, type)) {
        if (!groupSizesFit((*sizes)[1])) {
            return false;
        }
        registry_->topPositionsGroup.configure(1, (*sizes)[1], name);
        prototype = &registry_->topPositionsGroup;
    } else if (auto car = patterns_->match(PlanTypePatterns::CarPosition, type)) {
        registry_->carPosition.configure(textToInt((*car)[0]), 5, name, span);
        prototype = &registry_->carPosition;
    } else if (auto word = patterns_->match(PlanTypePatterns::PositionWord, type)) {
        const int position = positionFromWord((*word)[0]);
        if (position < 1 || position > 10) {
            return false;
        }
        if ((*word)[1] == "单双") {
            registry_->positionOddEven.configure(position, name);
            prototype = &registry_->positionOddEven;
        } else {
            registry_->positionBigSmall.configure(position, name);
            prototype = &registry_->positionBigSmall;
        }
    } else if (auto sum = patterns_->match(PlanTypePatterns::SumWord, type)) {
        if ((*sum)[1] == "单双") {
            registry_->sumOddEven.configure(1, 2, name);
            prototype = &registry_->sumOddEven;
        } else {
            registry_->sumBigSmall.configure(1, 2, name);
            prototype = &registry_->sumBigSmall;
        }
    } else if (type == "前5独胆") {
        registry_->singleNumber.configure(1, 5, type);
        prototype = &registry_->singleNumber;
    } else {
        return false;
    }
    addPlan(*prototype);
    // The span is applied after the plan is added, overriding the strategy's default, and found by
    // the plan's name.
    setPlanSpan(span, name, true);
    return true;
}

bool PlanManager::feedDraw(const Draw& draw, std::int32_t seedPart, const DrawNumbers& nextCars,
                           DrawMoment moment) {
    // Both the draw and any following numbers must hold ten cars, or nothing changes and false is
    // returned.
    if (draw.cars.size() != 10 || (!nextCars.empty() && nextCars.size() != 10)) {
        return false;
    }
    if (seedPart == 0) {
        // A zero seed part is accepted but feeds nothing; rebuild passes each draw's drawValue
        // here.
        return true;
    }
    moment_ = moment;
    const PeriodNumber p = draw.period;
    // With name seed 100, period 714001 and seed part 5000, the seed is 719101.
    const std::int32_t seed = wrap32(std::int64_t{nameSeed_} + p + seedPart);
    for (auto& plan : plans_) {
        if (plan.entries.empty()) {
            // An empty plan opens an entry from p-1, so its first period is p and this very draw
            // settles it.
            appendEntry(plan, p - 1, seed, nextCars);
            plan.entries.back().madeAt = 0;  // it covers this very draw
        }
        PlanEntry& open = plan.entries.back();
        // The draw is older than the open entry's first period, so this plan skips it.
        if (p < open.firstPeriod) {
            continue;  // a draw the plan has already taken
        }
        open.resultPeriod = p;
        open.resultDraw = draw.numbers;
        const PeriodNumber last = open.lastPeriod;
        // A draw past the last covered period (the draws skipped the entry's own) is not one of
        // its periods, so it never counts as a hit: it closes the entry as a final miss.
        if (p <= last && plan.strategy->验证预测(draw.cars, open.forecast)) {
            open.state = EntryState::Hit;
            noteSettled(plan, open);
            appendEntry(plan, p, seed, nextCars);
        } else if (p >= last) {
            open.state = EntryState::Miss;
            noteSettled(plan, open);
            // With resetting on, two misses among the newest three entries, counting the one just
            // settled, clear the plan so it starts over from this period.
            if (resetAfterMisses_ != 0 && hasRecentStates(plan, EntryState::Miss, 3, 2, false)) {
                plan.entries.clear();
            }
            appendEntry(plan, p, seed, nextCars);
        } else {
            open.state = EntryState::Waiting;
        }
    }
    // Cleared so no later append reuses this draw's time or live flag.
    moment_ = {};
    return true;
}

void PlanManager::noteSettled(const Plan& plan, const PlanEntry& entry) {
    // Only live entries, those with madeAt set, are recorded.
    if (entry.madeAt == 0) {
        return;
    }
    std::int32_t missRun = 0;
    // Counts misses from the newest entry back to the latest hit, passing over waiting ones;
    // states Hit, Miss, Waiting, Miss give 2.
    for (auto it = plan.entries.rbegin(); it != plan.entries.rend(); ++it) {
        if (it->state == EntryState::Miss) {
            ++missRun;
        } else if (it->state == EntryState::Hit) {
            break;
        }
    }
    settled_.push_back(SettledEntry{plan.name, plan.span, entry, moment_.at, missRun});
}

std::vector<SettledEntry> PlanManager::takeSettled() {
    // Hands the list over and leaves it empty, so each entry is taken once.
    return std::exchange(settled_, {});
}

bool PlanManager::hasRecentStates(const Plan& plan, EntryState state, int window, int need,
                                  bool consecutive) const {
    const int count = plan.entryCount();
    if (count < need) {
        return false;
    }
    // Scans the newest window entries, newest first, and is true once need of them match; with
    // consecutive, any other state first gives false. The start is kept at 1 when window exceeds
    // the count.
    const int start = std::max(1, count - window + 1);
    int found = 0;
    for (int i = count; i >= start; --i) {
        if (plan.entries[static_cast<std::size_t>(i - 1)].state == state) {
            if (++found == need) {
                return true;
            }
        } else if (consecutive) {
            return false;
        }
    }
    return false;
}

void PlanManager::appendEntry(Plan& plan, PeriodNumber period, std::int32_t seed,
                              const DrawNumbers& knownNumbers) {
    PlanEntry entry;
    entry.firstPeriod = period + 1;
    // Period 714000 with span 3 gives periods 714001 to 714003.
    entry.lastPeriod = period + plan.span;
    // Only an entry made with no following numbers known is dated as live.
    if (moment_.live && knownNumbers.empty()) {
        entry.madeAt = moment_.at;
    }
    if (knownNumbers.empty()) {
        entry.forecast = plan.strategy->取下期预测(wrap32(std::int64_t{seed} + plan.nameSeed));
    } else {
        // The draw is already known: pick the forecast so the series shows the target rate.
        std::int32_t target = hitRate_;
        // Two straight misses force a hit, five straight hits force a miss; otherwise hitRate_
        // sets the odds.
        if (hasRecentStates(plan, EntryState::Miss, 2, 2, true)) {
            target = 100;
        } else if (hasRecentStates(plan, EntryState::Hit, 5, 5, true)) {
            target = 0;
        }
        const bool wantHit = random_->between(0, 100) <= target;
        std::int32_t acc = seed;
        // Up to ten tries, each seed advanced by the uptime and k; if none matches wantHit, the
        // tenth forecast stays.
        for (int k = 1; k <= 10; ++k) {
            acc = wrap32(std::int64_t{acc} + uptime_->milliseconds());
            entry.forecast = plan.strategy->取下期预测(wrap32(std::int64_t{acc} + k));
            if (plan.strategy->验证预测(knownNumbers, entry.forecast) == wantHit) {
                break;
            }
        }
    }
    // maxEntries_ 0 means no limit; otherwise the oldest entry is dropped first.
    if (maxEntries_ != 0 && plan.entryCount() >= maxEntries_) {
        plan.entries.pop_front();
    }
    plan.entries.push_back(std::move(entry));
}

int PlanManager::findPlan(std::string_view name) const {
    for (std::size_t i = 0; i < plans_.size(); ++i) {
        if (plans_[i].name == name) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

const Plan* PlanManager::planAt(int index) const {
    if (index < 1 || index > planCount()) {
        return nullptr;
    }
    return &plans_[static_cast<std::size_t>(index - 1)];
}

bool PlanManager::setPlanEntries(std::string_view name, std::deque<PlanEntry> entries) {
    Plan* plan = mutablePlanAt(findPlan(name));
    if (plan == nullptr) {
        return false;
    }
    plan->entries = std::move(entries);
    return true;
}

Plan* PlanManager::mutablePlanAt(int index) {
    // Shares planAt's one-based bounds check but returns a pointer the manager can write through.
    return const_cast<Plan*>(planAt(index));
}

std::string PlanManager::planNameAt(int index) const {
    const Plan* plan = planAt(index);
    return plan ? plan->name : std::string();
}

std::string PlanManager::renderPlanAt(int index) const {
    const Plan* plan = planAt(index);
    return plan ? renderPlan(*plan, name_) : std::string();
}

std::string PlanManager::renderPlanNamed(std::string_view name) const {
    return renderPlanAt(findPlan(name));
}

void PlanManager::copyPlanAt(int index, Plan& out) const {
    if (const Plan* plan = planAt(index)) {
        // An unknown index leaves out untouched; the copy clones the strategy as Plan's copy does.
        out = *plan;
    }
}

void PlanManager::copyPlanNamed(std::string_view name, Plan& out) const {
    copyPlanAt(findPlan(name), out);
}

std::string PlanManager::currentForecastAt(int index) const {
    const Plan* plan = planAt(index);
    return plan && !plan->entries.empty() ? plan->entries.back().forecast : std::string();
}

std::string PlanManager::currentForecastNamed(std::string_view name) const {
    return currentForecastAt(findPlan(name));
}

}  // namespace pk10
