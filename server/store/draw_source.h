#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "server/game/game_calendar.h"
#include "server/game/upstream_follower.h"
#include "server/store/draw_cache.h"
#include "server/store/draw_import.h"
#include "server/store/draw_store.h"

namespace pk10 {

// Where new draws come from: simulated (random permutations, periods counting up) or replayed
// from a real CSV, one per interval; with a game's calendar, at the calendar's times and under
// its periods (a replay then gives only the numbers, in the file's order).
struct DrawSourceSettings {
    enum class Mode { Simulate, Replay, Follow };
    Mode mode = Mode::Simulate;
    std::int64_t intervalSeconds = 300;
    std::vector<CsvDraw> replay;  // Replay only, sorted by period
    std::string replayName;       // the file, for the log
    // A fresh simulated store starts here, like a real period count.
    std::int64_t firstSimulatedPeriod = 700001;
    // The game followed; null: one draw per interval. Must outlive the publisher.
    const GameCalendar* calendar = nullptr;
    // Follow: the upstream feeds (with a calendar). Must outlive the publisher.
    UpstreamFollower* follower = nullptr;
};

// Publishes draws into the store: a history first when the store is empty, then one draw
// each time the newest one is an interval old, the period after the newest stored. Only while
// the store grants this process the right to publish: replicas sharing a store each run one,
// and the others stand by, asking every second, until the holder ends. `step` does one round
// and is what the background thread repeats, so tests drive it with a fake clock.
class DrawPublisher {
public:
    // The history published into an empty store.
    static constexpr std::size_t kHistoryCount = 500;

    DrawPublisher(DrawStore& store, DrawCache& cache, const Clock& clock,
                  DrawSourceSettings settings);
    ~DrawPublisher();
    DrawPublisher(const DrawPublisher&) = delete;
    DrawPublisher& operator=(const DrawPublisher&) = delete;

    // Fills an empty store with the history; false with a message when the store refuses.
    bool prime(std::string& error);
    // Publishes the next draw when it is due; returns the Unix time the following one is due
    // (or the next time to ask for the right), or nullopt when a replay has run out.
    std::optional<std::int64_t> step(std::string& error);

    void start();
    void stop();

    // Asks for a round now: a feed said something new.
    void wake();
    // Following upstreams: the period due that is held for want of a quorum, and why.
    struct Held {
        std::int64_t period = 0;  // 0 while none is
        std::string reason;
    };
    Held held() const;

    // Whether the last round held the right to publish.
    bool publishing() const { return publishing_.load(); }
    // Draws this process published one per interval since it started (the history of an
    // empty store not counted).
    std::uint64_t published() const { return published_.load(std::memory_order_relaxed); }

private:
    std::int64_t civilNow() const;
    StoredDraw nextDraw(std::int64_t period, std::int64_t civilTime);
    // The calendar's draws due from the one after `newest` up to now (at most kHistoryCount,
    // the newest of them), oldest first.
    std::vector<ScheduledDraw> dueOnCalendar(const std::optional<StoredDraw>& newest);
    void run();
    // A step while a game's calendar says when draws are due.
    std::optional<std::int64_t> stepOnCalendar(const StoredDraw& newest, std::int64_t now,
                                               std::string& error);
    // A step while following upstream feeds.
    std::optional<std::int64_t> stepFollowing(std::optional<StoredDraw> newest, std::string& error);
    void say(const std::string& line) const;
    // Says once in the log that the replay has nothing more to publish.
    void reportRanOut();
    // The newest draw in the store itself (another process may have published it).
    bool readNewest(std::optional<StoredDraw>& newest, std::string& error);
    // Moves the replay past the newest stored period.
    void followReplay(std::int64_t newestPeriod);

    DrawStore& store_;
    DrawCache& cache_;
    const Clock& clock_;
    std::atomic<bool> publishing_{false};
    std::atomic<std::uint64_t> published_{0};
    DrawSourceSettings settings_;
    std::size_t replayCursor_ = 0;
    bool ranOutReported_ = false;
    bool storeFailing_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool woken_ = false;
    std::thread thread_;

    // Following: the newest period this publisher knows in the store, the period it last said
    // was held, periods given up as no feed has them any more, and why the due one is held.
    std::optional<std::int64_t> knownNewest_;
    std::optional<std::int64_t> saidHeld_;
    std::optional<std::int64_t> skippedTo_;
    mutable std::mutex heldMutex_;
    Held held_;
};

// Ten numbers 1..10 in a uniformly random order from the CSPRNG, as the service writes them.
std::string randomDrawNumbers();

}  // namespace pk10
