/*
 * Checks that DrawStore keeps draws in a SQLite file and that DrawCache, refreshed from it,
 * reports the highest period as newest and lists recent draws newest first. The cases cover late
 * arrivals, reopening the file, repeated periods, snapshots held across refreshes and a path that
 * cannot be opened.
 */
#include "server/store/draw_store.h"

#include "server/store/draw_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pk10 {
namespace {

class DrawStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the run's random seed and the test name, so tests do not share a
        // store; removing it first clears anything a crashed run left behind.
        folder = std::filesystem::temp_directory_path() /
                 ("pk10-draw-store-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        // The store sits two levels down in folders nothing here creates, so each successful open
        // in these tests has had to make them.
        path = (folder / "nested" / "draws.sqlite").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Only the period varies; time and numbers are the same for every draw, which lets a test
    // compare whole draws with ==.
    static StoredDraw draw(std::int64_t period) {
        return {period, "2018-06-01 10:00:00", "01,02,03,04,05,06,07,08,09,10"};
    }

    std::filesystem::path folder;
    std::string path;
    std::string error;
};

TEST_F(DrawStoreTest, TheNewestDrawIsTheHighestPeriod) {
    auto store = DrawStore::open(path, error);
    ASSERT_TRUE(store) << error;
    DrawCache cache;
    ASSERT_TRUE(cache.refresh(*store, error)) << error;
    EXPECT_FALSE(cache.newest());
    EXPECT_FALSE(cache.newestPeriod());
    ASSERT_TRUE(store->insert({draw(99), draw(1000), draw(101)}, error)) << error;
    ASSERT_TRUE(cache.refresh(*store, error)) << error;
    EXPECT_EQ(cache.newest()->period, 1000);
    EXPECT_EQ(cache.newestPeriod(), 1000);
    // An older draw arriving late leaves the newest alone; a newer one replaces it.
    ASSERT_TRUE(store->insert({draw(500)}, error)) << error;
    ASSERT_TRUE(cache.refresh(*store, error)) << error;
    EXPECT_EQ(cache.newestPeriod(), 1000);
    ASSERT_TRUE(store->insert({draw(1001)}, error)) << error;
    ASSERT_TRUE(cache.refresh(*store, error)) << error;
    EXPECT_EQ(cache.newestPeriod(), 1001);
    EXPECT_EQ(cache.newest()->period, 1001);
    // Inserted periods were 99, 1000, 101, 500 and 1001, so newest first the five read 1001, 1000,
    // 500, 101, 99.
    const auto recent = cache.recent();
    ASSERT_EQ(recent->size(), 5U);
    EXPECT_EQ((*recent)[1].period, 1000);
    EXPECT_EQ((*recent)[4].period, 99);
}

TEST_F(DrawStoreTest, KeepsEveryDrawAcrossReopeningAndIgnoresRepeats) {
    {
        auto store = DrawStore::open(path, error);
        ASSERT_TRUE(store) << error;
        std::vector<StoredDraw> draws;
        for (int period = 1; period <= 600; ++period) {
            draws.push_back(draw(period));
        }
        ASSERT_TRUE(store->insert(draws, error)) << error;
        // Same period as a stored draw but other numbers; the later check that newest equals
        // draw(600) shows the first one is kept.
        StoredDraw changed = draw(600);
        changed.numbers = "10,09,08,07,06,05,04,03,02,01";
        ASSERT_TRUE(store->insert({changed}, error)) << error;
    }
    auto store = DrawStore::open(path, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->count(), 600);
    DrawCache cache;
    ASSERT_TRUE(cache.refresh(*store, error)) << error;
    EXPECT_EQ(*cache.newest(), draw(600));
    const auto recent = cache.recent();
    ASSERT_EQ(recent->size(), DrawStore::kRecentCount);
    // Periods 600 down to 101 make 500 entries, so this passes only when the recent list stops at
    // the kRecentCount newest draws.
    EXPECT_EQ(recent->back().period, 101);
}

TEST_F(DrawStoreTest, ASnapshotStaysAsItWas) {
    auto store = DrawStore::open(path, error);
    ASSERT_TRUE(store) << error;
    DrawCache cache;
    ASSERT_TRUE(store->insert({draw(1)}, error));
    ASSERT_TRUE(cache.refresh(*store, error)) << error;
    // before is held across the next refresh; its size staying 1 shows refresh builds a new list
    // instead of changing the one already handed out.
    const auto before = cache.recent();
    ASSERT_TRUE(store->insert({draw(2)}, error));
    ASSERT_TRUE(cache.refresh(*store, error)) << error;
    EXPECT_EQ(before->size(), 1U);
    EXPECT_EQ(cache.recent()->size(), 2U);
}

TEST_F(DrawStoreTest, ReportsAStoreItCannotOpen) {
    std::filesystem::create_directories(folder);
    // The path names an existing folder, not a file, so open must fail and fill error.
    EXPECT_FALSE(DrawStore::open(folder.string(), error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace pk10
