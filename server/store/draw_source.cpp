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
    settings_.intervalSeconds = std::max<std::int64_t>(1, settings_.intervalSeconds);
}

DrawPublisher::~DrawPublisher() {
    stop();
}

std::int64_t DrawPublisher::civilNow() const {
    const std::int64_t now = clock_.unixNow();
    return now + clock_.utcOffsetAt(now);
}

StoredDraw DrawPublisher::nextDraw(std::int64_t period, std::int64_t civilTime) {
    if (settings_.mode == DrawSourceSettings::Mode::Replay) {
        const CsvDraw& row = settings_.replay[replayCursor_++];
        return {row.period, formatCivilTime(civilTime), row.numbers};
    }
    return {period, formatCivilTime(civilTime), randomDrawNumbers()};
}

bool DrawPublisher::readNewest(std::optional<StoredDraw>& newest, std::string& error) {
    std::vector<StoredDraw> draws;
    if (!store_.loadRecent(1, draws, error)) {
        return false;
    }
    newest.reset();
    if (!draws.empty()) {
        newest = draws.front();
    }
    return true;
}

void DrawPublisher::followReplay(std::int64_t newestPeriod) {
    const auto after = std::upper_bound(
        settings_.replay.begin(), settings_.replay.end(), newestPeriod,
        [](std::int64_t period, const CsvDraw& row) { return period < row.period; });
    replayCursor_ = static_cast<std::size_t>(after - settings_.replay.begin());
}

bool DrawPublisher::prime(std::string& error) {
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
    const std::size_t count =
        replay ? std::min(kHistoryCount, settings_.replay.size()) : kHistoryCount;
    const std::int64_t now = civilNow();
    std::vector<StoredDraw> history;
    history.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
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
    cache_.refresh(store_, ignored);
    return true;
}

std::optional<std::int64_t> DrawPublisher::step(std::string& error) {
    if (!store_.holdSourceRight(error)) {
        publishing_ = false;
        return clock_.unixNow() + 1;
    }
    std::optional<StoredDraw> newest;
    if (!readNewest(newest, error)) {
        return clock_.unixNow() + 1;
    }
    const bool replay = settings_.mode == DrawSourceSettings::Mode::Replay;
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
    if (!newest) {
        if (!prime(error) || !readNewest(newest, error)) {
            return clock_.unixNow() + settings_.intervalSeconds;
        }
        if (!newest) {
            return std::nullopt;  // an empty replay file
        }
    }
    const std::int64_t now = civilNow();
    const std::int64_t offset = clock_.utcOffsetAt(clock_.unixNow());
    const std::int64_t drawn = parseCivilTime(newest->drawTime).value_or(now);
    std::int64_t due = drawn + settings_.intervalSeconds;
    if (now >= due) {
        if (replay && replayCursor_ >= settings_.replay.size()) {
            return std::nullopt;
        }
        if (!store_.insert({nextDraw(newest->period + 1, now)}, error)) {
            return clock_.unixNow() + 1;
        }
        published_.fetch_add(1, std::memory_order_relaxed);
        std::string ignored;
        cache_.refresh(store_, ignored);
        due = now + settings_.intervalSeconds;
    }
    if (replay && replayCursor_ >= settings_.replay.size()) {
        return std::nullopt;
    }
    return due - offset;
}

void DrawPublisher::start() {
    std::string error;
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
        reportRanOut();
    }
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
        storeFailing_ = !error.empty();
        if (!due && settings_.mode == DrawSourceSettings::Mode::Replay) {
            reportRanOut();
        }
        lock.lock();
        // Re-read the wall clock at least every second so a clock change cannot stall draws,
        // and wake at the start of the second a draw falls due, not up to a second after it.
        std::chrono::milliseconds wait{1000};
        if (due && *due - clock_.unixNow() <= 0) {
            wait = std::chrono::milliseconds(20);
        } else if (due) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const auto intoSecond = std::chrono::duration_cast<std::chrono::milliseconds>(
                now - std::chrono::duration_cast<std::chrono::seconds>(now));
            wait = std::chrono::milliseconds(1001) - intoSecond;
        }
        wake_.wait_for(lock, wait, [this] { return stopping_; });
    }
}

}  // namespace pk10
