/*
 * Runs runBacktest on small CSV files and on the bundled 2016 draws, checking the report text and
 * the exit codes, and that errors leave stdout empty. The fixture writes each file to one
 * temporary path named from gtest's random seed and removes it in TearDown. Tests that run several
 * times reset the out and err streams with str("") between runs.
 */
#include "cli/backtest_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace pk10 {
namespace {

class BacktestCommandTest : public ::testing::Test {
protected:
    std::string write(const std::string& content) {
        // Binary mode keeps the "\r\n" line ends that some tests feed exactly as written.
        std::ofstream(path_, std::ios::binary) << content;
        return path_.string();
    }
    void TearDown() override { std::filesystem::remove(path_); }

    int run(BacktestOptions options) { return runBacktest(options, out, err); }

    std::filesystem::path path_ =
        std::filesystem::temp_directory_path() /
        ("pk10-backtest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ".csv");
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(BacktestCommandTest, FeedsEveryDrawLiveWithItsDrawValue) {
    // Draw values 1+2=3, 4+5=9, 6+7=13. Odd/even of position 1 over span 1.
    const std::string file = write(
        "period,numbers\r\n"
        "100,\"01,02,03,04,05,06,07,08,09,10\"\r\n"
        "101,\"04,05,03,01,02,06,07,08,09,10\"\r\n"
        "102,\"06,07,03,01,02,04,05,08,09,10\"\r\n");
    ASSERT_EQ(run({"冠军单双", file, 1, false}), 0) << err.str();
    const std::string text = out.str();
    EXPECT_TRUE(text.starts_with("100期 冠军单双【"));
    // Three draws give four entries, 100 through 103; the entry for 103 stays open because the
    // file has no draw to settle it.
    EXPECT_NE(text.find("103期 冠军单双【"), std::string::npos);
    EXPECT_TRUE(text.ends_with("%\r\n彩票有风险，投注需谨慎！\r\n"));
    EXPECT_NE(text.find("总计4期"), std::string::npos);

    // A second run over the same file must print the same text, so forecasts depend only on the
    // input.
    std::ostringstream again;
    runBacktest({"冠军单双", file, 1, false}, again, err);
    EXPECT_EQ(again.str(), text);
}

TEST_F(BacktestCommandTest, ReadsTheThreeColumnFormToo) {
    const std::string file = write(
        "period,draw_time,numbers\n"
        "574350,2016-09-06 20:02:00,\"08,10,01,09,06,07,03,02,05,04\"\n");
    ASSERT_EQ(run({"冠军单双", file, 3, false}), 0) << err.str();
    // With span 3, an entry covers three periods and is written first→last.
    EXPECT_NE(out.str().find("574350→574352期 冠军单双【"), std::string::npos);
}

TEST_F(BacktestCommandTest, DateBasedPeriodsOfElevenDigitsKeepTheirValue) {
    // Eleven-digit periods are past the int32 range, so they must be read as 64-bit values and
    // printed back unchanged.
    const std::string file = write(
        "period,numbers\n"
        "20261213001,\"01,02,03,04,05,06,07,08,09,10\"\n"
        "20261213002,\"04,05,03,01,02,06,07,08,09,10\"\n");
    ASSERT_EQ(run({"冠军单双", file, 1, false}), 0) << err.str();
    const std::string text = out.str();
    EXPECT_TRUE(text.starts_with("20261213001期 冠军单双【")) << text;
    EXPECT_NE(text.find("】 20261213001期→"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n20261213002期 冠军单双【"), std::string::npos) << text;
    EXPECT_NE(text.find("】 20261213002期→"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n20261213003期 冠军单双【"), std::string::npos) << text;
    out.str("");
    ASSERT_EQ(run({"冠军单双", file, 3, false}), 0) << err.str();
    EXPECT_TRUE(out.str().starts_with("20261213001→20261213003期 冠军单双【")) << out.str();
}

TEST_F(BacktestCommandTest, EveryHitOfTheRealDrawsIsOneOfTheEntrysOwnPeriods) {
    // The 2016 draws skip periods 26 times; the draw after a gap closes the entry it jumped
    // over as a final miss, whatever it shows.
    ASSERT_EQ(run({"冠军单双", PK10_SOURCE_DIR "/data/pk10-draws-2016.csv", 3, false}), 0)
        << err.str();
    const std::string text = out.str();
    // This known entry spans 574380→574382 but is settled as a miss by draw 574438, which comes
    // after a gap.
    EXPECT_NE(text.find("574380→574382期 冠军单双【单】 574438期→无"), std::string::npos);
    // Each settled entry reads first→last, the forecast, the settling period, and 中 or 无.
    const std::regex line(R"((\d+)→(\d+)期 冠军单双【.+?】 (\d+)期→(中|无))");
    int settled = 0;
    int closedByAGap = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it) {
        const long first = std::stol((*it)[1]);
        const long last = std::stol((*it)[2]);
        const long result = std::stol((*it)[3]);
        ++settled;
        EXPECT_GE(result, first) << it->str();
        // A hit must fall within the entry's own periods. A miss is settled at or after its last
        // period, and past it only when a gap was jumped.
        if ((*it)[4] == "中") {
            EXPECT_LE(result, last) << it->str();
        } else {
            EXPECT_GE(result, last) << it->str();
            closedByAGap += result > last ? 1 : 0;
        }
    }
    // Over a thousand settled entries, with at least one closed by a gap, show that the whole file
    // was read and the gap rule was used.
    EXPECT_GT(settled, 1000);
    EXPECT_GT(closedByAGap, 0);
}

TEST_F(BacktestCommandTest, ShapedRunRebuildsFromTheNewestFifty) {
    std::string content = "period,numbers\n";
    // Sixty identical draws, periods 1000 to 1059, so only the choice of which draws are kept
    // changes the output.
    for (int i = 0; i < 60; ++i) {
        content += std::to_string(1000 + i) + ",\"01,02,03,04,05,06,07,08,09,10\"\n";
    }
    ASSERT_EQ(run({"冠军单双", write(content), 1, true}), 0) << err.str();
    EXPECT_EQ(out.str().substr(0, 4), "1010");                 // draws 1010..1059
    EXPECT_NE(out.str().find("总计51期"), std::string::npos);  // 50 settled, one open
}

TEST_F(BacktestCommandTest, SpansOutsideOneToTenAreRefused) {
    const std::string file = write(
        "period,numbers\n"
        "100,\"01,02,03,04,05,06,07,08,09,10\"\n");
    // Spans outside 1..10 exit with code 2 and write only to stderr; both ends of the range are
    // accepted.
    for (const int span : {0, -1, -5, 11}) {
        out.str("");
        err.str("");
        EXPECT_EQ(run({"冠军单双", file, span, false}), 2) << span;
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find("--span must be 1..10"), std::string::npos) << err.str();
    }
    for (const int span : {1, 10}) {
        EXPECT_EQ(run({"冠军单双", file, span, false}), 0) << span << err.str();
    }
}

TEST_F(BacktestCommandTest, BadInputPrintsNothingOnStdout) {
    const std::array cases{
        std::pair{"period,numbers\n100,01,02\n", "line 2"},
        std::pair{"period,numbers\n100,\"01,02,03\"\n", "line 2"},
        std::pair{"period,numbers\n100,\"01,02,03,04,05,06,07,08,09,10\"\nx,\"01\"\n", "line 3"},
        std::pair{"period,numbers\n100,\"01,01,03,04,05,06,07,08,09,10\"\n", "line 2"},
        // Past the largest period: eighteen digits.
        std::pair{"period,numbers\n999999999999999999,\"01,02,03,04,05,06,07,08,09,10\"\n"
                  "1000000000000000000,\"01,02,03,04,05,06,07,08,09,10\"\n",
                  "line 3"},
        std::pair{"period,numbers\n99999999999999999999,\"01,02,03,04,05,06,07,08,09,10\"\n",
                  "line 2"},
    };
    for (const auto& [content, where] : cases) {
        out.str("");
        err.str("");
        EXPECT_EQ(run({"冠军单双", write(content), 3, false}), 1) << content;
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find(where), std::string::npos) << err.str();
    }
    err.str("");
    // A file that cannot be opened also exits with 1 and leaves stdout empty.
    EXPECT_EQ(run({"冠军单双", "/nonexistent/draws.csv", 3, false}), 1);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace pk10
