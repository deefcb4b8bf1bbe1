/*
 * Publishes draws into the store from a simulation, a replayed file or upstream feeds that agree,
 * refreshing the cache after each insert. A background thread repeats step, which returns the Unix
 * time to wake next. Each step checks the store's right to publish, reads the newest stored draw
 * and fills an empty store through prime. It then runs a fixed-interval, calendar or following
 * round. The replay cursor and the following state (knownNewest_, skippedTo_, saidHeld_) advance
 * with the rounds. held_ sits behind its own mutex, and publishing_ and published_ are atomics for
 * readers on other threads.
 */
#include "server/store/draw_source.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <numeric>

#include "base/secure_random.h"
#include "base/text_rules.h"

namespace pk10 {

std::string randomDrawNumbers() {
    std::array<int, 10> numbers{};
    std::iota(numbers.begin(), numbers.end(), 1);
    // Fisher-Yates with unbiased picks.
    for (std::uint32_t i = numbers.size() - 1; i > 0; --i) {
        std::swap(numbers[i], numbers[secureRandomBelow(i + 1)]);
    }
    std::string text;
    for (const int number : numbers) {
        if (!text.empty()) {
            text += ',';
        }
        text += twoDigits(number);
    }
    return text;
}

DrawPublisher::DrawPublisher(DrawStore& store, DrawCache& cache, const Clock& clock,
                             DrawSourceSettings settings)
    : store_(store), cache_(cache), clock_(clock), settings_(std::move(settings)) {
    // The fixed-interval rounds add the interval to the newest draw time to find the next due
    // time. With zero, every round would find a draw due, so anything below 1 becomes 1.
    settings_.intervalSeconds = std::max<std::int64_t>(1, settings_.intervalSeconds);
}

DrawPublisher::~DrawPublisher() {
    stop();
}

std::int64_t DrawPublisher::civilNow() const {
    const std::int64_t now = clock_.unixNow();
    // Civil time is Unix time plus the clock's UTC offset at that moment, the count the draw times
    // are written in.
    return now + clock_.utcOffsetAt(now);
}

StoredDraw DrawPublisher::nextDraw(std::int64_t period, std::int64_t civilTime) {
    if (settings_.mode == DrawSourceSettings::Mode::Replay) {
        // Takes one file row per call. step and stepOnCalendar test replayCursor_ against the
        // file's size before calling, and prime caps its count at that size.
        const CsvDraw& row = settings_.replay[replayCursor_++];
        // On a calendar the file gives the numbers; the period is the game's.
        return {settings_.calendar != nullptr ? period : row.period, formatCivilTime(civilTime),
                row.numbers};
    }
    return {period, formatCivilTime(civilTime), randomDrawNumbers()};
}

bool DrawPublisher::readNewest(std::optional<StoredDraw>& newest, std::string& error) {
    std::vector<StoredDraw> draws;
    // Only the single newest row is asked for. An empty result means an empty store and still
    // returns true.
    if (!store_.loadRecent(1, draws, error)) {
        return false;
    }
    // Cleared first so a reused optional does not keep an earlier draw when the store is empty.
    newest.reset();
    if (!draws.empty()) {
        newest = draws.front();
    }
    return true;
}

void DrawPublisher::followReplay(std::int64_t newestPeriod) {
    if (settings_.calendar != nullptr) {
        // On a calendar the periods are the game's, not the file's: the numbers run from the
        // file's start again.
        return;
    }
    // Finds the first row whose period is past the newest stored one, which relies on the rows
    // being sorted by period. With file periods 100, 101 and 102: a newest of 101 sets the cursor
    // to 2, and a newest of 500 sets it to 3, the end, so the replay has run out.
    const auto after = std::upper_bound(
        settings_.replay.begin(), settings_.replay.end(), newestPeriod,
        [](std::int64_t period, const CsvDraw& row) { return period < row.period; });
    replayCursor_ = static_cast<std::size_t>(after - settings_.replay.begin());
}

std::vector<ScheduledDraw> DrawPublisher::dueOnCalendar(const std::optional<StoredDraw>& newest) {
    const GameCalendar& calendar = *settings_.calendar;
    const std::int64_t now = civilNow();
    std::optional<ScheduledDraw> last = calendar.lastAtOrBefore(now);
    std::vector<ScheduledDraw> due;
    // Newest first, back to what the store holds (by time too: a store filled before the
    // calendar was given may hold other numbers).
    const std::optional<std::int64_t> newestTime =
        newest ? parseCivilTime(newest->drawTime) : std::nullopt;
    // Walks back from now, each step asking for the last draw before the previous one's time. It
    // stops at kHistoryCount or at a draw no newer than the stored one. Example: stored period 50
    // at 10:00, calendar draws 51 at 10:05 and 52 at 10:10, now 10:12. It collects 52 and 51, then
    // stops at 50.
    while (last && due.size() < kHistoryCount && (!newest || last->period > newest->period) &&
           (!newestTime || last->civilTime > *newestTime)) {
        due.push_back(*last);
        last = calendar.lastAtOrBefore(last->civilTime - 1);
    }
    // Reversed so the draws come out oldest first, the order they are numbered and inserted in.
    std::reverse(due.begin(), due.end());
    return due;
}

bool DrawPublisher::prime(std::string& error) {
    if (settings_.mode == DrawSourceSettings::Mode::Follow) {
        return true;  // the feeds' lists give the history, once they agree
    }
    std::optional<StoredDraw> newest;
    if (!readNewest(newest, error)) {
        return false;
    }
    const bool replay = settings_.mode == DrawSourceSettings::Mode::Replay;
    if (newest) {
        if (replay) {
            // Carry on after what an earlier run (or another replica) published.
            followReplay(newest->period);
        }
        return true;
    }
    // A replay cannot give more history than it has rows; a simulation always makes kHistoryCount.
    const std::size_t count =
        replay ? std::min(kHistoryCount, settings_.replay.size()) : kHistoryCount;
    const std::int64_t now = civilNow();
    std::vector<StoredDraw> history;
    history.reserve(count);
    if (settings_.calendar != nullptr) {
        std::vector<ScheduledDraw> due = dueOnCalendar(std::nullopt);
        // Trims to a shorter replay, keeping the newest scheduled draws so the history still ends
        // at now. With 500 draws due and a 120-row replay, the oldest 380 are dropped.
        if (due.size() > count) {
            due.erase(due.begin(), due.end() - static_cast<std::ptrdiff_t>(count));
        }
        for (const ScheduledDraw& draw : due) {
            history.push_back(nextDraw(draw.period, draw.civilTime));
        }
    }
    // Runs only without a calendar. The last draw is stamped now and each earlier one an interval
    // before: with count 3 and interval 300, the times are now-600, now-300 and now. The periods
    // count up from firstSimulatedPeriod, though a replay keeps its rows' own periods.
    for (std::size_t i = 0; settings_.calendar == nullptr && i < count; ++i) {
        const auto age = static_cast<std::int64_t>(count - 1 - i);
        history.push_back(nextDraw(settings_.firstSimulatedPeriod + static_cast<std::int64_t>(i),
                                   now - age * settings_.intervalSeconds));
    }
    if (history.empty()) {
        return true;
    }
    if (!store_.insert(history, error)) {
        return false;
    }
    std::string ignored;
    // A failed refresh is ignored: the insert succeeded, and the cache keeps its old snapshot
    // until a later refresh.
    cache_.refresh(store_, ignored);
    return true;
}

std::optional<std::int64_t> DrawPublisher::step(std::string& error) {
    // Standing by: publishing_ drops, the follower goes inactive, and the right is asked for again
    // a second later.
    if (!store_.holdSourceRight(error)) {
        publishing_ = false;
        if (settings_.follower != nullptr) {
            settings_.follower->setActive(false);
        }
        return clock_.unixNow() + 1;
    }
    std::optional<StoredDraw> newest;
    if (!readNewest(newest, error)) {
        return clock_.unixNow() + 1;
    }
    const bool replay = settings_.mode == DrawSourceSettings::Mode::Replay;
    // exchange returns the previous value, so this runs once each time the right is gained,
    // whether on the first round or after standing by.
    if (!publishing_.exchange(true)) {
        if (store_.shared()) {
            std::fprintf(stderr, "pk10-service: publishing the draws (after period %lld)\n",
                         static_cast<long long>(newest ? newest->period : 0));
            std::fflush(stderr);
        }
        if (replay && newest) {
            // Taking over from another replica: carry on after what it published.
            followReplay(newest->period);
        }
    }
    if (settings_.mode == DrawSourceSettings::Mode::Follow) {
        return stepFollowing(newest, error);
    }
    // The store can still be empty here when start did not hold the right and so did not prime. A
    // failed prime or reread is retried an interval later.
    if (!newest) {
        if (!prime(error) || !readNewest(newest, error)) {
            return clock_.unixNow() + settings_.intervalSeconds;
        }
        if (!newest) {
            return std::nullopt;  // an empty replay file
        }
    }
    const std::int64_t now = civilNow();
    // The offset at the current Unix time turns the civil due time back into a Unix time at the
    // end of the round.
    const std::int64_t offset = clock_.utcOffsetAt(clock_.unixNow());
    if (settings_.calendar != nullptr) {
        return stepOnCalendar(*newest, now, error);
    }
    // An unreadable draw time counts as drawn now, which puts the next draw an interval away
    // rather than at once.
    const std::int64_t drawn = parseCivilTime(newest->drawTime).value_or(now);
    std::int64_t due = drawn + settings_.intervalSeconds;
    // A late round stamps its draw now, not at the missed due time, and sets the next due an
    // interval after now. With interval 300, a newest draw at 10:00 and a round at 10:07 publish
    // at 10:07 and set 10:12.
    if (now >= due) {
        if (replay && replayCursor_ >= settings_.replay.size()) {
            return std::nullopt;
        }
        if (!store_.insert({nextDraw(newest->period + 1, now)}, error)) {
            return clock_.unixNow() + 1;
        }
        // Counted only after a successful insert, so prime's history is never counted.
        published_.fetch_add(1, std::memory_order_relaxed);
        std::string ignored;
        cache_.refresh(store_, ignored);
        due = now + settings_.intervalSeconds;
    }
    // Checked again after publishing, so the round that used the last row returns nullopt at once.
    if (replay && replayCursor_ >= settings_.replay.size()) {
        return std::nullopt;
    }
    return due - offset;
}

std::optional<std::int64_t> DrawPublisher::stepOnCalendar(const StoredDraw& newest,
                                                          std::int64_t now, std::string& error) {
    const bool replay = settings_.mode == DrawSourceSettings::Mode::Replay;
    std::vector<StoredDraw> draws;
    // Each due draw is stamped at its scheduled time, so a publisher that was stopped catches up
    // on missed draws in one insert.
    for (const ScheduledDraw& draw : dueOnCalendar(newest)) {
        if (replay && replayCursor_ >= settings_.replay.size()) {
            break;
        }
        draws.push_back(nextDraw(draw.period, draw.civilTime));
    }
    if (!draws.empty()) {
        if (!store_.insert(draws, error)) {
            if (replay) {
                // nextDraw advanced the cursor once per draw; moving it back lets the same rows be
                // tried next round.
                replayCursor_ -= draws.size();
            }
            return clock_.unixNow() + 1;
        }
        published_.fetch_add(draws.size(), std::memory_order_relaxed);
        std::string ignored;
        cache_.refresh(store_, ignored);
    }
    if (replay && replayCursor_ >= settings_.replay.size()) {
        return std::nullopt;
    }
    // The next wake is the calendar's first draw after now, converted to Unix time. Without one,
    // it is a minute later.
    const std::optional<ScheduledDraw> next = settings_.calendar->firstAtOrAfter(now + 1);
    return next ? settings_.calendar->unixTimeOf(next->civilTime) : clock_.unixNow() + 60;
}

void DrawPublisher::say(const std::string& line) const {
    std::fprintf(stderr, "pk10-service: %s\n", line.c_str());
    std::fflush(stderr);
}

void DrawPublisher::wake() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so run's wait predicate cannot miss it between checking and
        // sleeping.
        woken_ = true;
    }
    wake_.notify_all();
}

DrawPublisher::Held DrawPublisher::held() const {
    // A copy under heldMutex_, since stepFollowing replaces held_ on the publishing thread.
    std::lock_guard lock(heldMutex_);
    return held_;
}

std::optional<std::int64_t> DrawPublisher::stepFollowing(std::optional<StoredDraw> newest,
                                                         std::string& error) {
    UpstreamFollower& follower = *settings_.follower;
    const GameCalendar& calendar = *settings_.calendar;
    // Active while this process holds the right; step turns it off when the right is lost.
    follower.setActive(true);
    const std::int64_t now = clock_.unixNow();
    std::string ignored;
    if (newest && newest->period != knownNewest_) {
        // Published by someone else: the operator, or the replica that held the right before.
        if (knownNewest_ && newest->period > *knownNewest_) {
            say("period " + std::to_string(newest->period) +
                " was published outside this process (by the operator or another replica): " +
                newest->numbers);
        }
        knownNewest_ = newest->period;
        follower.published(newest->period, newest->numbers);
        cache_.refresh(store_, ignored);
    }
    if (!newest) {
        // An empty store takes what the feeds agree on as its history, once each answered.
        if (!follower.answeredOnce()) {
            return now + 1;
        }
        std::vector<StoredDraw> history = follower.agreedHistory();
        // Keeps the newest kHistoryCount agreed draws, oldest first as they are inserted.
        if (history.size() > kHistoryCount) {
            history.erase(history.begin(),
                          history.end() - static_cast<std::ptrdiff_t>(kHistoryCount));
        }
        if (history.empty()) {
            // No agreement yet: names to the follower the calendar's latest period due by now,
            // converted to civil time, and looks again a second later.
            const std::optional<ScheduledDraw> last =
                calendar.lastAtOrBefore(now + clock_.utcOffsetAt(now));
            if (last) {
                follower.want(last->period);
            }
            return now + 1;
        }
        if (!store_.insert(history, error)) {
            return now + 1;
        }
        say("took " + std::to_string(history.size()) + " draws the upstreams agree on, periods " +
            std::to_string(history.front().period) + " to " +
            std::to_string(history.back().period) + ", as the history");
        for (const StoredDraw& draw : history) {
            follower.published(draw.period, draw.numbers);
        }
        knownNewest_ = history.back().period;
        newest = history.back();
        cache_.refresh(store_, ignored);
    }
    std::int64_t cursor = newest->period;
    // A skipped period is never stored, so the store's newest does not move past it. skippedTo_
    // keeps it from being decided again next round.
    if (skippedTo_ && *skippedTo_ > cursor) {
        cursor = *skippedTo_;
    }
    // Periods in order, each once: a later period waits for the one before it.
    Held held;
    std::optional<std::int64_t> wakeAt;
    bool changed = false;
    // At most kHistoryCount periods per round. The round ends at a draw not yet due, an unsettled
    // period, or a failed insert.
    for (std::size_t round = 0; round < kHistoryCount; ++round) {
        std::optional<ScheduledDraw> next = calendar.next(cursor);
        if (!next) {
            // A stored period the calendar does not have: go on from the first one due after it.
            const std::optional<std::int64_t> drawn = parseCivilTime(newest->drawTime);
            next = calendar.firstAtOrAfter(drawn.value_or(now) + 1);
            if (!next) {
                break;
            }
        }
        // now is Unix time in this method, so each civil due time is converted before comparing.
        const std::int64_t due = calendar.unixTimeOf(next->civilTime);
        follower.want(next->period);
        if (due > now) {
            wakeAt = due;
            break;
        }
        const QuorumBook::Decision decision = follower.decide(next->period);
        if (decision.verdict == QuorumBook::Verdict::Agreed) {
            // Agreed numbers are stored at the scheduled time, and the loop goes on to the
            // following period in the same round.
            const StoredDraw draw{next->period, formatCivilTime(next->civilTime), decision.numbers};
            if (!store_.insert({draw}, error)) {
                return now + 1;
            }
            published_.fetch_add(1, std::memory_order_relaxed);
            follower.published(draw.period, draw.numbers);
            say("published period " + std::to_string(draw.period) + ": " + draw.numbers + " (" +
                decision.reports + ")");
            knownNewest_ = draw.period;
            cursor = draw.period;
            newest = draw;
            changed = true;
            continue;
        }
        if (decision.verdict == QuorumBook::Verdict::Skipped) {
            say("period " + std::to_string(next->period) +
                " is in no upstream's list any more; going on without it");
            cursor = next->period;
            skippedTo_ = cursor;
            continue;
        }
        if (decision.verdict == QuorumBook::Verdict::Held) {
            held = {next->period, "period " + std::to_string(next->period) + " held: no " +
                                      std::to_string(follower.quorum()) + " upstreams agree (" +
                                      decision.reports + ")"};
            // saidHeld_ logs each held period once instead of every round; held_ still records it
            // every round.
            if (saidHeld_ != next->period) {
                saidHeld_ = next->period;
                say(held.reason + "; pk10-service publish --period " +
                    std::to_string(next->period) + " --numbers … settles it");
            }
        }
        // Held and any other verdict end the round. Only Held records a reason.
        break;
    }
    {
        std::lock_guard lock(heldMutex_);
        // Replaced every round, so held() shows period 0 once nothing is held.
        held_ = std::move(held);
    }
    if (changed) {
        // One refresh for all the draws this round published.
        cache_.refresh(store_, ignored);
    }
    return wakeAt ? *wakeAt : now + 1;
}

void DrawPublisher::start() {
    std::string error;
    // Primes only while holding the right; otherwise step primes an empty store once it gains the
    // right.
    if (store_.holdSourceRight(error)) {
        publishing_ = true;
        if (store_.shared()) {
            std::fprintf(stderr, "pk10-service: publishing the draws\n");
            std::fflush(stderr);
        }
        if (!prime(error)) {
            std::fprintf(stderr, "pk10-service: cannot publish the history: %s\n", error.c_str());
        }
    }
    if (settings_.mode == DrawSourceSettings::Mode::Replay &&
        replayCursor_ >= settings_.replay.size()) {
        // A replay already used up by earlier runs is reported before the thread starts.
        reportRanOut();
    }
    // Cleared so run's loop is entered even after an earlier stop.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void DrawPublisher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DrawPublisher::reportRanOut() {
    if (ranOutReported_) {
        return;
    }
    ranOutReported_ = true;
    // The period comes from the cache, not the store.
    const std::optional<std::int64_t> newest = cache_.newestPeriod();
    std::fprintf(stderr,
                 "pk10-service: the replay of %s has run out after period %lld; the draws "
                 "published so far are still served\n",
                 settings_.replayName.c_str(), static_cast<long long>(newest.value_or(0)));
    std::fflush(stderr);
}

void DrawPublisher::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Unlocked during the round so wake and stop can take the mutex while a step runs.
        lock.unlock();
        std::string error;
        const std::optional<std::int64_t> due = step(error);
        // While the store is out of reach every round fails the same way: said once, and once
        // more when it answers again.
        if (!error.empty() && !storeFailing_) {
            std::fprintf(stderr,
                         "pk10-service: cannot reach the store to publish draws (asking again "
                         "every second): %s\n",
                         error.c_str());
            std::fflush(stderr);
        } else if (error.empty() && storeFailing_) {
            std::fprintf(stderr, "pk10-service: the store answers again\n");
            std::fflush(stderr);
        }
        // Remembers this round's outcome, so the failure and the recovery are each logged only at
        // the change.
        storeFailing_ = !error.empty();
        // Only a replay returns nullopt to mean it has run out; other modes just wait a second.
        if (!due && settings_.mode == DrawSourceSettings::Mode::Replay) {
            reportRanOut();
        }
        lock.lock();
        // Re-read the wall clock at least every second so a clock change cannot stall draws,
        // and wake at the start of the second a draw falls due, not up to a second after it.
        std::chrono::milliseconds wait{1000};
        if (due && *due - clock_.unixNow() <= 0) {
            // A due time already past is retried almost at once, with 20 ms between rounds.
            wait = std::chrono::milliseconds(20);
        } else if (due) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const auto intoSecond = std::chrono::duration_cast<std::chrono::milliseconds>(
                now - std::chrono::duration_cast<std::chrono::seconds>(now));
            // Waits until 1 ms past the next whole second: at 10.250 s into a second it waits 751
            // ms, waking at 11.001.
            wait = std::chrono::milliseconds(1001) - intoSecond;
        }
        wake_.wait_for(lock, wait, [this] { return stopping_ || woken_; });
        // Cleared after each wait, so one wake call brings one early round.
        woken_ = false;
    }
}

}  // namespace pk10
