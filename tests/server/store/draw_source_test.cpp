/*
 * Tests DrawPublisher over a SQLite DrawStore and a DrawCache, driven by a FakeClock whose offset
 * turns now into local draw times. Each test primes a publisher, which backfills or loads history,
 * then advances clock.now and calls step. step returns the time it wants to be called next, and
 * the results are read back from the cache and the store's count. Simulation, replay of CSV rows,
 * a stand-by on a shared store and a game calendar are covered in turn, plus randomDrawNumbers and
 * the CSV loader.
 */
#include "server/store/draw_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "server/game/game_calendar.h"
#include "server/game/game_clock.h"
#include "server/store/draw_import.h"
#include "tests/support/fake_time.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

class DrawSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = DrawStore::open((folder / "draws.sqlite").string(), error);
        ASSERT_TRUE(store) << error;
        // Draw times are compared as now plus this offset, eight hours ahead, through localNow.
        clock.offset = 8 * 3600;
    }
    std::string localNow() const { return formatCivilTime(clock.now + clock.offset); }

    testing::TemporaryFolder temporary;
    std::filesystem::path folder = temporary.path;
    std::unique_ptr<DrawStore> store;
    DrawCache cache;
    testing::FakeClock clock;
    std::string error;
};

TEST(RandomDrawNumbers, IsAPermutationOfTheTenCars) {
    for (int i = 0; i < 50; ++i) {
        const std::string numbers = randomDrawNumbers();
        // 29 characters are ten two-digit cars and nine commas, so reading two characters at every
        // third position yields the cars. Sorted, they must equal 01 to 10 exactly, so each car
        // occurs once.
        ASSERT_EQ(numbers.size(), 29U);
        std::string sorted = numbers;
        std::vector<std::string> cars;
        for (std::size_t at = 0; at < numbers.size(); at += 3) {
            cars.push_back(numbers.substr(at, 2));
        }
        std::sort(cars.begin(), cars.end());
        EXPECT_EQ(cars, (std::vector<std::string>{"01", "02", "03", "04", "05", "06", "07", "08",
                                                  "09", "10"}));
    }
}

TEST_F(DrawSourceTest, SimulationBackFillsAHistoryThenDrawsEveryInterval) {
    DrawSourceSettings settings;
    settings.intervalSeconds = 300;
    DrawPublisher publisher(*store, cache, clock, settings);
    // With a 300-second interval, prime backfills kHistoryCount draws. The newest is stamped local
    // now, the periods span 499, and neighbours are 300 seconds apart.
    ASSERT_TRUE(publisher.prime(error)) << error;
    const auto history = cache.recent();
    ASSERT_EQ(history->size(), DrawPublisher::kHistoryCount);
    EXPECT_EQ(history->front().drawTime, localNow());
    EXPECT_EQ(history->front().period - history->back().period, 499);
    EXPECT_EQ(*parseCivilTime((*history)[0].drawTime) - *parseCivilTime((*history)[1].drawTime),
              300);

    clock.now += 299;
    // 299 seconds in, nothing is due: step publishes nothing and asks to be called again one
    // second later, at the due time.
    EXPECT_EQ(publisher.step(error), clock.now + 1);
    EXPECT_EQ(store->count(), 500);

    clock.now += 1;
    // At the due time one draw is published, one period after the history's newest, and the next
    // call is asked for a full interval later.
    EXPECT_EQ(publisher.step(error), clock.now + 300);
    EXPECT_EQ(store->count(), 501);
    EXPECT_EQ(cache.newest()->period, history->front().period + 1);
    EXPECT_EQ(cache.newest()->drawTime, localNow());
}

TEST_F(DrawSourceTest, ReplayPublishesTheFileInOrderAndCarriesOnAfterARestart) {
    std::vector<CsvDraw> rows;
    for (int i = 0; i < 502; ++i) {
        // 502 rows with periods 1000 to 1501. prime stores the first 500 as history, so the newest
        // is 1499, and each step publishes the next row.
        rows.push_back({1000 + i, "", "01,02,03,04,05,06,07,08,09,10"});
    }
    DrawSourceSettings settings;
    settings.mode = DrawSourceSettings::Mode::Replay;
    settings.intervalSeconds = 60;
    settings.replay = rows;
    {
        DrawPublisher publisher(*store, cache, clock, settings);
        ASSERT_TRUE(publisher.prime(error)) << error;
        EXPECT_EQ(cache.newest()->period, 1499);
        clock.now += 60;
        publisher.step(error);
        EXPECT_EQ(cache.newest()->period, 1500);
    }
    // A publisher on the same store resumes after the stored 1500 rather than starting the file
    // again. Publishing the last row, 1501, makes step return nullopt, and the store ends with all
    // 502.
    DrawPublisher restarted(*store, cache, clock, settings);
    ASSERT_TRUE(restarted.prime(error));
    EXPECT_EQ(store->count(), 501);
    clock.now += 60;
    EXPECT_EQ(restarted.step(error), std::nullopt);
    EXPECT_EQ(cache.newest()->period, 1501);
    clock.now += 60;
    restarted.step(error);
    EXPECT_EQ(store->count(), 502);
}

// A store shared with another publisher: the right to publish is the test's to give.
class SharedStore : public DrawStore {
public:
    // Forwards every read and write to the inner store but reports itself shared. It never waits
    // for news and answers holdSourceRight with the public right field, which the test flips.
    explicit SharedStore(DrawStore& inner) : inner_(inner) {}
    bool shared() const override { return true; }
    bool insert(const std::vector<StoredDraw>& draws, std::string& error) override {
        return inner_.insert(draws, error);
    }
    bool loadRecent(std::size_t limit, std::vector<StoredDraw>& draws,
                    std::string& error) override {
        return inner_.loadRecent(limit, draws, error);
    }
    bool loadBefore(std::int64_t before, std::size_t limit, std::vector<StoredDraw>& draws,
                    std::string& error) override {
        return inner_.loadBefore(before, limit, draws, error);
    }
    bool loadDrawnBetween(const std::string& fromTime, const std::string& toTime,
                          std::int64_t after, std::size_t limit, std::vector<StoredDraw>& draws,
                          std::string& error) override {
        return inner_.loadDrawnBetween(fromTime, toTime, after, limit, draws, error);
    }
    std::int64_t count() override { return inner_.count(); }
    std::string source() override { return inner_.source(); }
    bool setSource(const std::string& source, std::string& error) override {
        return inner_.setSource(source, error);
    }
    bool waitForNews(std::chrono::milliseconds) override { return false; }
    bool holdSourceRight(std::string&) override { return right; }

    bool right = false;

private:
    DrawStore& inner_;
};

TEST_F(DrawSourceTest, AStandByPublishesNothingThenCarriesOnAfterTheHoldersLastPeriod) {
    SharedStore shared(*store);
    DrawSourceSettings settings;
    settings.intervalSeconds = 300;
    // holder publishes to the real store; standBy shares that store through the wrapper and has
    // its own cache, refreshed once before the holder moves on.
    DrawPublisher holder(*store, cache, clock, settings);
    ASSERT_TRUE(holder.prime(error)) << error;
    DrawCache standByCache;
    ASSERT_TRUE(standByCache.refresh(shared, error));
    DrawPublisher standBy(shared, standByCache, clock, settings);

    // Without the right, a due draw is left to the holder; the stand-by asks again in a second.
    clock.now += 300;
    EXPECT_EQ(standBy.step(error), clock.now + 1);
    EXPECT_FALSE(standBy.publishing());
    EXPECT_EQ(store->count(), 500);
    holder.step(error);
    ASSERT_EQ(store->count(), 501);
    const std::int64_t last = cache.newest()->period;

    // The holder dies; the stand-by's own cache is behind, but the next period follows the
    // store's newest, once, when it is due.
    shared.right = true;
    // With the right, the stand-by plans the period after the store's newest for one interval
    // later, even though its own cache never saw the holder's last draw.
    EXPECT_EQ(standBy.step(error), clock.now + 300);
    EXPECT_TRUE(standBy.publishing());
    EXPECT_EQ(store->count(), 501);
    clock.now += 300;
    standBy.step(error);
    // The second step at the same time must not publish the period again: the store grows by
    // exactly one.
    standBy.step(error);
    EXPECT_EQ(store->count(), 502);
    EXPECT_EQ(standByCache.newest()->period, last + 1);
}

// With Beijing PK10's calendar: draws only at its times, under its periods, across the night.
TEST_F(DrawSourceTest, OnACalendarDrawsComeAtItsTimesUnderItsPeriods) {
    Result<GameCalendar> calendar = GameCalendar::load("bjpk10", {PK10_SOURCE_DIR "/server/games"});
    ASSERT_TRUE(calendar) << calendar.error();
    const GameClock gameClock(clock, *calendar);
    clock.offset = 0;  // the server's own zone does not matter
    // 2016-09-06 23:55:00 in Beijing: the day's last draw, 574397, is due at 23:57.
    clock.now = calendar->unixTimeOf(*parseCivilTime("2016-09-06 23:55:00"));
    // Both modes run from the same start in fresh stores, and the clock is reset at the end of
    // each pass.
    for (const bool replay : {false, true}) {
        SCOPED_TRACE(replay ? "replay" : "simulate");
        testing::TemporaryFolder own;
        std::unique_ptr<DrawStore> fresh = DrawStore::open((own.path / "d.sqlite").string(), error);
        ASSERT_TRUE(fresh) << error;
        DrawCache drawCache;
        DrawSourceSettings settings;
        settings.calendar = &*calendar;
        if (replay) {
            settings.mode = DrawSourceSettings::Mode::Replay;
            // 600 rows alternating two rankings, so the history's oldest row shows which row of
            // the file it came from.
            for (int i = 0; i < 600; ++i) {
                settings.replay.push_back(
                    {1 + i, "",
                     i % 2 ? "02,01,03,04,05,06,07,08,09,10" : "01,02,03,04,05,06,07,08,09,10"});
            }
        }
        const std::int64_t start = clock.now;
        DrawPublisher publisher(*fresh, drawCache, gameClock, settings);
        ASSERT_TRUE(publisher.prime(error)) << error;
        // The history: the calendar's last 500 draws, the newest 574396 at 23:52.
        const auto history = drawCache.recent();
        ASSERT_EQ(history->size(), DrawPublisher::kHistoryCount);
        EXPECT_EQ(history->front().period, 574396);
        EXPECT_EQ(history->front().drawTime, "2016-09-06 23:52:00");
        for (const StoredDraw& draw : *history) {
            // Every history draw must carry exactly the time the calendar gives its period.
            EXPECT_EQ(formatCivilTime(*calendar->timeOf(draw.period)), draw.drawTime);
        }
        if (replay) {
            EXPECT_EQ(history->back().numbers,
                      "01,02,03,04,05,06,07,08,09,10");  // the file's first
        }
        // Next at 23:57, then nothing until 09:07 the next morning.
        const std::int64_t at2357 = calendar->unixTimeOf(*parseCivilTime("2016-09-06 23:57:00"));
        const std::int64_t at0907 = calendar->unixTimeOf(*parseCivilTime("2016-09-07 09:07:00"));
        EXPECT_EQ(publisher.step(error), at2357);
        clock.now = at2357;
        // At 23:57 the day's last draw is published, and the next due time jumps to 09:07 the next
        // morning.
        EXPECT_EQ(publisher.step(error), at0907);
        EXPECT_EQ(drawCache.newest()->period, 574397);
        // One second before 09:07 nothing is published: the store still holds 500 history draws
        // plus 574397.
        clock.now = at0907 - 1;
        EXPECT_EQ(publisher.step(error), at0907);
        EXPECT_EQ(fresh->count(), 501);
        // A service down for the first three draws of the morning publishes each, in order.
        clock.now = at0907 + 2 * 300 + 10;
        publisher.step(error);
        const auto morning = drawCache.recent();
        EXPECT_EQ(morning->front().period, 574400);
        EXPECT_EQ(morning->front().drawTime, "2016-09-07 09:17:00");
        EXPECT_EQ((*morning)[2].period, 574398);
        EXPECT_EQ((*morning)[2].drawTime, "2016-09-07 09:07:00");
        clock.now = start;
    }
}

TEST(LoadDrawFile, ReadsTheBundledDraws) {
    std::vector<CsvDraw> draws;
    std::string error;
    ASSERT_TRUE(loadDrawFile(PK10_SOURCE_DIR "/data/pk10-draws-2016.csv", draws, error)) << error;
    // The 2016 file must hold 2621 rows, starting at period 574350 at 20:02 and sorted by period.
    ASSERT_EQ(draws.size(), 2621U);
    EXPECT_EQ(draws.front().period, 574350);
    EXPECT_EQ(draws.front().drawTime, "2016-09-06 20:02:00");
    EXPECT_TRUE(std::is_sorted(draws.begin(), draws.end(),
                               [](const auto& a, const auto& b) { return a.period < b.period; }));

    ASSERT_TRUE(loadDrawFile(PK10_SOURCE_DIR "/data/pk10-draws-2018.csv", draws, error)) << error;
    // toStoredDraws with time 1000000 and interval 300 must yield 10000 draws, the last stamped
    // 1000000 and the first 9999 intervals earlier.
    const std::vector<StoredDraw> stored = toStoredDraws(draws, 1000000, 300);
    ASSERT_EQ(stored.size(), 10000U);
    EXPECT_EQ(stored.back().drawTime, formatCivilTime(1000000));
    EXPECT_EQ(stored.front().drawTime, formatCivilTime(1000000 - 9999 * 300));
}

}  // namespace
}  // namespace pk10
