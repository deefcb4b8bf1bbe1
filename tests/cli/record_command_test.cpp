/*
 * Checks the record command over a live record file that SetUp seeds with three settled entries a
 * minute apart, the middle one a miss. runRecord takes a path and a CSV flag. The plain form
 * prints a summary line and then entries newest first, and the CSV form prints one line per entry
 * oldest first. The last test empties the path so the command falls back to the default file under
 * XDG_DATA_HOME.
 */
#include "cli/record_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "record/live_record.h"
#include "tests/support/fake_time.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

class RecordCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = LiveRecord::openForWriting(file);
        ASSERT_TRUE(opened.record);
        for (int i = 0; i < 3; ++i) {
            LiveRecordEntry e;
            // For i = 0, 1, 2 the entries cover periods 101–102, 103–104 and 105–106, each settled
            // 50 seconds after it was made. Only i == 1 misses, which gives the summary its 3
            // total, 2 hits, 1 miss and 2/3 = 66.67%.
            e.madeAt = 1500000000 + 60 * i;
            e.planType = "冠军单双";
            e.span = 2;
            e.firstPeriod = 101 + 2 * i;
            e.lastPeriod = 102 + 2 * i;
            e.forecast = "单";
            e.hit = i != 1;
            e.resultPeriod = e.lastPeriod;
            e.resultNumbers = "01,02,03,04,05,06,07,08,09,10";
            e.settledAt = e.madeAt + 50;
            ASSERT_TRUE(opened.record->append(e));
        }
    }

    testing::TemporaryFolder folder;
    std::filesystem::path file = folder.path / "record.sqlite3";
    testing::FakeClock clock;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(RecordCommandTest, SummaryThenEntriesNewestFirst) {
    ASSERT_EQ(runRecord({file.string(), false}, clock, out, err), 0) << err.str();
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);
    // The rate is hits over entries, shown with two decimals.
    EXPECT_EQ(line, "实测：共3期，中2期，挂1期，实测中奖率66.67%");
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with("105→106期 冠军单双【单】 106期→中")) << line;
    // The made time is formatted in the fake clock's zone, so this text depends on FakeClock's
    // offset.
    EXPECT_NE(line.find("预测 2017-07-14 10:42:00"), std::string::npos) << line;
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with("103→104期 冠军单双【单】 104期→无")) << line;
}

TEST_F(RecordCommandTest, CsvHasTheExactHeaderAndOneLinePerEntryOldestFirst) {
    ASSERT_EQ(runRecord({file.string(), true}, clock, out, err), 0) << err.str();
    // Lines end in CRLF, and result_numbers is quoted because it contains commas. The state column
    // holds the hit or miss word.
    EXPECT_EQ(out.str(),
              "made_at,plan_type,span,first_period,last_period,forecast,state,result_period,"
              "result_numbers,settled_at\r\n"
              "2017-07-14 10:40:00,冠军单双,2,101,102,单,中,102,\"01,02,03,04,05,06,07,08,09,10\","
              "2017-07-14 10:40:50\r\n"
              "2017-07-14 10:41:00,冠军单双,2,103,104,单,无,104,\"01,02,03,04,05,06,07,08,09,10\","
              "2017-07-14 10:41:50\r\n"
              "2017-07-14 10:42:00,冠军单双,2,105,106,单,中,106,\"01,02,03,04,05,06,07,08,09,10\","
              "2017-07-14 10:42:50\r\n");
}

TEST_F(RecordCommandTest, DefaultFileIsTheProgramsAndAMissingFileIsAnError) {
    // The variable is saved before the test changes it, so it can be restored afterwards. EXPECT
    // failures do not return, so the restore below is always reached.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string savedText = saved != nullptr ? saved : "";
    ::setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
    // Nothing exists at the default path yet, so the command exits 1 and names that path on
    // stderr.
    EXPECT_EQ(runRecord({"", false}, clock, out, err), 1);
    EXPECT_NE(err.str().find(defaultLiveRecordPath(kProductFolder).string()), std::string::npos)
        << err.str();
    std::filesystem::create_directories(defaultLiveRecordPath(kProductFolder).parent_path());
    std::filesystem::copy_file(file, defaultLiveRecordPath(kProductFolder));
    out.str("");
    EXPECT_EQ(runRecord({"", false}, clock, out, err), 0) << err.str();
    EXPECT_TRUE(out.str().starts_with("实测：共3期")) << out.str();
    if (saved != nullptr) {
        ::setenv("XDG_DATA_HOME", savedText.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    // The miss entry's state word must appear in the plain output.
    EXPECT_TRUE(out.str().find("无") != std::string::npos);
}

}  // namespace
}  // namespace pk10
