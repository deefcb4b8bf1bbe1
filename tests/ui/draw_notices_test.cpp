/*
 * Tests that DrawNotices posts desktop notices for two things. The first is a settled forecast,
 * whose body is its issue range, pick and result, with a line for the run of misses added from two
 * on. The second is the draw service being lost and coming back, each posted once, with nothing
 * posted while notices are disabled. RecordingNotices keeps every post in order so the checks can
 * read the kind, summary and body back.
 */
#include "ui/draw_notices.h"

#include <gtest/gtest.h>

#include <vector>

#include "plans/plan_fixture.h"

namespace pk10 {
namespace {

// Keeps every post in call order, so checks can read the last one or count them.
struct RecordingNotices final : DesktopNotices {
    struct Notice {
        NoticeKind kind;
        std::string summary;
        std::string body;
    };
    void post(NoticeKind kind, std::string_view summary, std::string_view body) override {
        posted.push_back({kind, std::string(summary), std::string(body)});
    }
    std::vector<Notice> posted;
};

// Issues 700512 to 700514, the pick and the draw are fixed, and only the state, miss run and span
// vary. With a span of 1 the heading shows a single issue.
SettledEntry settledEntry(EntryState state, int missRun, int span = 3) {
    SettledEntry settled;
    settled.planName = "冠军单双";
    settled.span = span;
    settled.entry = {700512, 700514, state, "单", 700513, "01,02,03,04,05,06,07,08,09,10", 1};
    settled.missRun = missRun;
    return settled;
}

class DrawNoticesTest : public ::testing::Test, protected testing::PlanFixture {
protected:
    std::string title = "澜星PK10平刷冠军单双";
    RecordingNotices desktop;
    // Declared after desktop and title, so both are built before DrawNotices takes them.
    DrawNotices notices{desktop, manager, title};
};

TEST_F(DrawNoticesTest, ASettledForecastIsItsPlanBoxLineAndARunOfMissesFromTwoOn) {
    const struct {
        EntryState state;
        int run;
        int span;
        const char* body;
    } cases[] = {
        {EntryState::Hit, 0, 3, "700512→700514期 冠军单双【单】 700513期→中"},
        {EntryState::Miss, 1, 3, "700512→700514期 冠军单双【单】 700513期→无"},
        {EntryState::Miss, 2, 3, "700512→700514期 冠军单双【单】 700513期→无\n已连挂2期"},
        {EntryState::Miss, 11, 3, "700512→700514期 冠军单双【单】 700513期→无\n已连挂11期"},
        {EntryState::Hit, 3, 1, "700512期 冠军单双【单】 700513期→中"},
    };
    for (const auto& c : cases) {
        // Each case must add exactly one notice, and the size check after the loop catches any
        // extra.
        notices.entrySettled(settledEntry(c.state, c.run, c.span));
        ASSERT_FALSE(desktop.posted.empty());
        EXPECT_EQ(desktop.posted.back().kind, NoticeKind::Forecast);
        EXPECT_EQ(desktop.posted.back().summary, title);
        EXPECT_EQ(desktop.posted.back().body, c.body);
    }
    EXPECT_EQ(desktop.posted.size(), std::size(cases));
}

TEST_F(DrawNoticesTest, TheServiceLostAndBackIsToldOnceEachAndNothingWhileOff) {
    // Only the first true and the first false after it post, so six calls give two notices.
    for (bool unreachable : {false, true, true, true, false, false}) {
        notices.serviceUnreachable(unreachable);
    }
    ASSERT_EQ(desktop.posted.size(), 2U);
    EXPECT_EQ(desktop.posted[0].kind, NoticeKind::Service);
    EXPECT_EQ(desktop.posted[0].body, "无法连接开奖服务器，正在自动重试……");
    EXPECT_EQ(desktop.posted[1].body, "已重新连接开奖服务器。");

    // While disabled, neither a lost service nor a settled forecast posts anything.
    notices.setEnabled(false);
    notices.serviceUnreachable(true);
    notices.entrySettled(settledEntry(EntryState::Hit, 0));
    EXPECT_EQ(desktop.posted.size(), 2U);
    // Turned on again while the service is still lost: nothing stale is told, its return is.
    notices.setEnabled(true);
    notices.serviceUnreachable(true);
    notices.serviceUnreachable(false);
    ASSERT_EQ(desktop.posted.size(), 3U);
    EXPECT_EQ(desktop.posted[2].body, "已重新连接开奖服务器。");
}

// When the flag is set, the countdown is replaced by the drawing-under-way text and a retry line
// is added.
TEST(TrayToolTip, TitlePeriodAndCountdownOrTheDrawUnderWay) {
    EXPECT_EQ(trayToolTip("T", "714650", "04：12", false),
              "T\n当前期号：714650\n开奖剩余时间：04：12");
    EXPECT_EQ(trayToolTip("T", "714650", "", true),
              "T\n当前期号：714650\n开奖剩余时间：正在开奖……\n无法连接开奖服务器，正在自动重试……");
}

}  // namespace
}  // namespace pk10
