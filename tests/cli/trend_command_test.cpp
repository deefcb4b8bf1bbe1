/*
 * Checks the trend command, which reads a CSV of periods and quoted number lists. write() stores
 * the content in a temporary file named from gtest's random seed, TearDown removes it, and run()
 * calls runTrend with the captured streams. TrendOptions is given as path, count of newest draws,
 * position and CSV flag. The tests cover the per-item CSV figures, the aligned plain table and its
 * closing note, the notice when the file holds fewer draws than asked, and that bad input or
 * options print nothing to stdout.
 */
#include "cli/trend_command.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace pk10 {
namespace {

class TrendCommandTest : public ::testing::Test {
protected:
    std::string write(const std::string& content) {
        // The file is opened in binary mode so the CRLF line ends reach the reader as written.
        std::ofstream(path_, std::ios::binary) << content;
        return path_.string();
    }
    void TearDown() override { std::filesystem::remove(path_); }

    int run(TrendOptions options) { return runTrend(options, out, err); }

    // Every test in one run shares this path. Each write() replaces the file's content.
    std::filesystem::path path_ =
        std::filesystem::temp_directory_path() /
        ("pk10-trend-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ".csv");
    std::ostringstream out;
    std::ostringstream err;
};

// Position 1 holds 09 (the oldest, outside a window of three), then 02, 02, 07.
constexpr const char* kFourDraws =
    "period,numbers\r\n"
    "100,\"09,02,03,04,05,06,07,08,01,10\"\r\n"
    "101,\"02,01,03,04,05,06,07,08,09,10\"\r\n"
    "102,\"02,01,03,04,05,06,07,08,09,10\"\r\n"
    "103,\"07,01,03,04,05,06,02,08,09,10\"\r\n";

TEST_F(TrendCommandTest, CsvOfTheNewestDrawsHasOneLinePerItem) {
    // A window of 3 takes periods 101–103, where position 1 holds 02, 02, 07. A car never drawn
    // gets expected 3 × 0.1 = 0.30, deviation −0.30 and a single gap of 3. For 02 the gaps are 0,
    // 0, 1, so avg miss is 1/3 = 0.33. A run of 2 in 3 draws at p = 0.1 has chance 0.01 + 0.9 ×
    // 0.01 = 1.90%.
    ASSERT_EQ(run({write(kFourDraws), 3, 1, true}), 0) << err.str();
    const std::string never = "0,0.30,-0.30,3,3,3.00,0,100.00\r\n";
    EXPECT_EQ(out.str(),
              "item,count,expected,deviation,current_miss,max_miss,avg_miss,longest_run,"
              "chance_of_longest\r\n"
              "01," +
                  never +
                  "02,2,0.30,1.70,1,1,0.33,2,1.90\r\n"
                  "03," +
                  never + "04," + never + "05," + never + "06," + never +
                  "07,1,0.30,0.70,0,2,1.00,1,27.10\r\n"
                  "08," +
                  never + "09," + never + "10," + never +
                  "单,1,1.50,-0.50,0,2,1.00,1,87.50\r\n"
                  "双,2,1.50,0.50,1,1,0.33,2,37.50\r\n"
                  "大,1,1.50,-0.50,0,2,1.00,1,87.50\r\n"
                  "小,2,1.50,0.50,1,1,0.33,2,37.50\r\n");
    EXPECT_EQ(err.str(), "");

    // Position 2 holds 02, 01, 01, 01 over all four draws.
    out.str("");
    // At position 2, 01 appears 3 times in 4 draws: expected 0.40, gaps 0, 1, 0, 0, so avg miss is
    // 0.25. A run of 3 has chance 0.001 + 0.9 × 0.001 = 0.19%.
    ASSERT_EQ(run({write(kFourDraws), 4, 2, true}), 0) << err.str();
    EXPECT_NE(out.str().find("\r\n01,3,0.40,2.60,0,1,0.25,3,0.19\r\n"), std::string::npos)
        << out.str();
}

TEST_F(TrendCommandTest, PlainTableIsAlignedAndSaysDrawsAreIndependent) {
    // Asking for 100 draws uses all four, and the first line names the newest period.
    ASSERT_EQ(run({write(kFourDraws), 100, 1, false}), 0) << err.str();
    std::istringstream text(out.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    // The lines are one title, one header, the 14 items and the closing note.
    ASSERT_EQ(lines.size(), 1 + 1 + 14 + 1U) << out.str();
    EXPECT_NE(lines[0].find("103"), std::string::npos) << lines[0];
    const std::string& header = lines[1];
    for (const char* column : {"item", "count", "expected", "deviation", "current miss", "max miss",
                               "avg miss", "longest run", "chance of longest %"}) {
        EXPECT_NE(header.find(column), std::string::npos) << column;
    }
    // Each figure ends under the end of its column's name; 单双大小 take two columns like 01.
    EXPECT_TRUE(lines[2].starts_with("01 ")) << lines[2];
    EXPECT_TRUE(lines[12].starts_with("单 ")) << lines[12];
    EXPECT_EQ(lines[2].size(), header.size());
    // 单 is three UTF-8 bytes in two display columns, against two bytes for "01", so the line is
    // one byte longer.
    EXPECT_EQ(lines[12].size(), header.size() + 1);           // three bytes, two columns
    // The chance of at least one 09 in four draws is 1 − 0.9⁴ = 34.39%.
    EXPECT_TRUE(lines[10].ends_with(" 34.39")) << lines[10];  // 09 once in four draws
    EXPECT_EQ(lines.back(), "每一期开奖都独立于之前各期：遗漏再长，下一期出现的机会也不变。");
}

TEST_F(TrendCommandTest, FewerDrawsThanAskedUsesAllAndSaysSo) {
    ASSERT_EQ(run({write(kFourDraws), 100, 1, true}), 0) << err.str();
    // The notice goes to stderr while the table still goes to stdout.
    EXPECT_NE(err.str().find("holds 4 draws, fewer than 100"), std::string::npos) << err.str();
    // For 09 over all four draws the gaps are 0 and 3, giving avg miss 1.50 and current miss 3.
    EXPECT_NE(out.str().find("\r\n09,1,0.40,0.60,3,3,1.50,1,34.39\r\n"), std::string::npos)
        << out.str();
}

TEST_F(TrendCommandTest, BadInputPrintsNothingOnStdout) {
    const std::string badLine = write(
        "period,numbers\n"
        "100,\"01,02,03,04,05,06,07,08,09,10\"\n"
        "101,\"01,01,03,04,05,06,07,08,09,10\"\n");
    EXPECT_EQ(run({badLine, 100, 1, true}), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(badLine + ": line 3"), std::string::npos) << err.str();

    const std::string good = write(kFourDraws);
    // A count of 0 and positions 0 and 11 exit with 2, while an unreadable file exits with 1.
    const std::array cases{std::pair{TrendOptions{good, 0, 1, false}, 2},
                           std::pair{TrendOptions{good, 10, 0, false}, 2},
                           std::pair{TrendOptions{good, 10, 11, false}, 2},
                           std::pair{TrendOptions{"/nonexistent/draws.csv", 10, 1, false}, 1}};
    for (const auto& [options, exitCode] : cases) {
        EXPECT_EQ(run(options), exitCode) << options.count << " " << options.position;
        // out is never reset between cases, so output from any case would also fail every later
        // check.
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
}  // namespace pk10
