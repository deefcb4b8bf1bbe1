/*
 * Checks DrawClock, which polls a scripted service for the newest period and newest line, reads
 * the draw and its times from the line and counts down to the next draw, and DrawTimer, which on
 * every third tick moves a new draw on to the window, the plan controller and the history. The
 * fixture wires a fake wall clock, a fake uptime, a real plan manager and a recording window
 * together, so each test scripts the service's answers and steps both clocks. Helpers build lines
 * and tables in the service's text form. The clock's text functions are checked alone first.
 */
#include "ui/draw_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "plans/plan_controller.h"
#include "strategies/random_generator.h"
#include "strategies/strategy_registry.h"
#include "tests/support/counting_pump.h"
#include "tests/support/fake_time.h"
#include "tests/ui/shell_fakes.h"
#include "ui/draw_timer.h"
#include "ui/time_functions.h"

namespace pk10 {
namespace {

using testing::FakeClock;
using testing::FakeUptime;
using testing::RecordingWindow;
using testing::ScriptedService;

// 2017-07-14 10:40:00 in Beijing.
constexpr std::int64_t kStart = 1500000000;

// Eight pieces joined by "| |": period third, numbers fifth, the draw value 12 sixth, due time
// eighth; the seventh, which timedLine fills with the service's own time, is filler here.
std::string newestLine(std::string_view period, std::string_view numbers, std::string_view due) {
    return "x| |" + std::string(period) + "| |y| |" + std::string(numbers) + "| |12| |a| |b| |" +
           std::string(due);
}

TEST(DrawClockText, FormatsMinutesAndSecondsWithFullWidthColon) {
    // Negative seconds give no text; minutes are not wrapped at 60, so 6000 s reads "100：00". The
    // colon is the full-width one.
    constexpr std::array<std::pair<int, std::string_view>, 7> cases{{{-1, ""},
                                                                     {0, "00：00"},
                                                                     {59, "00：59"},
                                                                     {61, "01：01"},
                                                                     {600, "10：00"},
                                                                     {6000, "100：00"},
                                                                     {-3600, ""}}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(DrawClock::formatCountdown(seconds), text) << seconds;
    }
}

TEST(DrawClockText, LocalTimeIsReadInTheClocksZone) {
    FakeClock clock;
    const auto due = parseDateTime("2017-07-14 10:45:00");
    ASSERT_TRUE(due);
    // The fake clock's default zone reads 10:45 local as kStart + 300, i.e. 8 hours ahead of UTC.
    EXPECT_EQ(localToUnix(clock, *due), kStart + 300);
    clock.offset = 0;
    // With offset 0 the same local text is read as UTC, 8 hours later.
    EXPECT_EQ(localToUnix(clock, *due), kStart + 300 + 8 * 3600);
    // unixNow with true gives milliseconds.
    EXPECT_EQ(unixNow(clock, true), clock.now * 1000);
    // Month 13, 30 February and hour 25 are rejected as well as non-dates.
    for (const char* bad :
         {"", "2017-13-01 00:00:00", "2017-02-30 00:00:00", "soon", "2017-07-14 25:00:00"}) {
        EXPECT_FALSE(parseDateTime(bad)) << bad;
    }
}

// The draw clock and the timer handler wired to a scripted service, a set clock and a real plan.
class DrawTimerTest : public ::testing::Test {
protected:
    // History holds 50 draws from 600 down to 551, newest first; events from building the plan are
    // cleared so each test sees only its own.
    DrawTimerTest() {
        clock.now = kStart;
        controller.bind(window, "冠军单双");
        manager.addPlanByType("冠军单双", "冠军单双", 1);
        history.assign(50, Draw{});
        for (int i = 0; i < 50; ++i) {
            history[static_cast<std::size_t>(i)] = makeDraw(600 - i, "1,2,3,4,5,6,7,8,9,10", 0);
        }
        controller.rebuild(1);
        window.events.clear();
    }

    // Three ticks: the handler works on the third.
    void workingTick() {
        for (int i = 0; i < 3; ++i) {
            timer.tick();
        }
    }

    FakeClock clock;
    FakeUptime uptime;
    testing::CountingPump pump;
    ScriptedService service;
    RandomGenerator random;
    StrategyRegistry registry{random, nullptr};
    PlanTypePatterns patterns;
    PlanManager manager{random, uptime, registry, patterns};
    DrawHistory history;
    PlanController controller{manager, history, uptime, pump};
    RecordingWindow window;
    DrawClock drawClock{service, clock, uptime};
    MissedDraws missed{service};
    NewestDraw latest;
    // Members are built in declaration order and the timer keeps references to the clock,
    // controller, window and history above, so it must stay last.
    DrawTimer timer{drawClock, missed, window, pump, controller, latest, history};
};

TEST_F(DrawTimerTest, CountsDownThenShowsDrawingAndPollsAtMostEverySixSeconds) {
    service.newestPeriod = "20170714601";
    // Due at 10:40:01, one second after kStart.
    service.newestLine = newestLine("600", "1,2,3,4,5,6,7,8,9,10", "2017-07-14 10:40:01");
    // The first poll takes the draw already shown in the history.
    workingTick();
    EXPECT_EQ(drawClock.current().draw.period, 600);
    EXPECT_EQ(drawClock.nextDrawTime(), kStart + 1);
    window.events.clear();
    // Counters reset so only polls after the first are counted.
    service.newestDrawCalls = 0;

    // One second before due, shown as "00：01".
    clock.now = kStart + 1 - 1;
    workingTick();
    EXPECT_EQ(window.events.back(), "countdown 00：01");
    clock.now = kStart + 1;
    workingTick();
    EXPECT_EQ(window.events.back(), "countdown 00：00");
    EXPECT_EQ(service.newestDrawCalls, 0);

    // Due time past; the previous attempt was at kStart, so polls come at kStart+6, +12, ...
    clock.now = kStart + 2;
    workingTick();
    EXPECT_EQ(window.events.back(), "countdown 正在开奖……");
    EXPECT_EQ(service.latestPeriodCalls, 1);
    for (std::int64_t t = kStart + 3; t <= kStart + 13; ++t) {
        clock.now = t;
        workingTick();
    }
    EXPECT_EQ(service.newestDrawCalls, 2);  // at +6 and +12; the same draw each time
    EXPECT_EQ(window.events.back(), "countdown 正在开奖……");
    EXPECT_EQ(history.size(), 51U) << "only the first poll brought a draw";
}

TEST_F(DrawTimerTest, NewDrawReachesLabelsPlanHistoryAndListInOrder) {
    service.newestPeriod = "20170714601";
    service.newestLine = newestLine("601", "3,1,2,4,5,6,7,8,9,10", "2017-07-14 10:45:00");
    // The box records the history's size when the plan shows text, to prove the plan is fed first.
    std::size_t historyAtPlan = 0;
    struct Box : PlanBox {
        void showText(std::string_view shown) override {
            text = shown;
            sizeSeen = history->size();
        }
        const DrawHistory* history = nullptr;
        std::size_t sizeSeen = 0;
        std::string text;
    } box;
    box.history = &history;
    controller.bind(box, "冠军单双");
    workingTick();
    historyAtPlan = box.sizeSeen;

    // Three events in this order: drawing, the newest draw's labels, the history row.
    ASSERT_EQ(window.events.size(), 3U);
    EXPECT_EQ(window.events[0], "countdown 正在开奖……");
    EXPECT_EQ(window.events[1], "latest 当前期号：601 3,1,2,4,5,6,7,8,9,10");
    EXPECT_EQ(window.events[2], "row 601");
    EXPECT_EQ(historyAtPlan, 50U) << "the plan sees the draw before the history does";
    EXPECT_NE(box.text.find("602"), std::string::npos) << box.text;
    ASSERT_EQ(history.size(), 51U);
    EXPECT_EQ(history.front().period, 601);
    // The sixth piece of the line becomes the draw value.
    EXPECT_EQ(history.front().drawValue, 12);
    // Due 10:45:00 is kStart + 300.
    EXPECT_EQ(drawClock.nextDrawTime(), kStart + 300);

    // Ten seconds later 290 s remain: "04：50".
    clock.now = kStart + 10;
    workingTick();
    EXPECT_EQ(window.events.back(), "countdown 04：50");
}

TEST_F(DrawTimerTest, DateBasedPeriodsOfElevenDigitsReachThePlanWhole) {
    for (std::size_t i = 0; i < history.size(); ++i) {
        // Eleven-digit periods exceed a 32-bit int; they must pass through untruncated to the
        // plan's entries.
        history[i] =
            makeDraw(20261213050 - static_cast<PeriodNumber>(i), "1,2,3,4,5,6,7,8,9,10", 3);
    }
    controller.rebuild(1);
    window.events.clear();
    service.newestPeriod = "20261213051";
    service.newestLine = newestLine("20261213051", "3,1,2,4,5,6,7,8,9,10", "2017-07-14 10:45:00");
    struct Box : PlanBox {
        void showText(std::string_view shown) override { text = shown; }
        std::string text;
    } box;
    controller.bind(box, "冠军单双");
    workingTick();

    EXPECT_EQ(window.events[1], "latest 当前期号：20261213051 3,1,2,4,5,6,7,8,9,10");
    EXPECT_EQ(window.events[2], "row 20261213051");
    EXPECT_NE(box.text.find("20261213051期 冠军单双【"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("】 20261213051期→"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("20261213052期 冠军单双【"), std::string::npos) << box.text;
    // The plan's next entry opens one past the new draw.
    EXPECT_EQ(manager.planAt(1)->entries.back().firstPeriod, 20261213052);
}

TEST_F(DrawTimerTest, ShortPeriodTextEqualToTheCurrentStopsBeforeTheDrawCall) {
    service.newestPeriod = "20170714601";
    // An unreadable due time leaves nextDrawTime at 0, so the clock stays drawing and polls every
    // 6 s.
    service.newestLine = newestLine("601", "3,1,2,4,5,6,7,8,9,10", "bad time");
    workingTick();
    ASSERT_EQ(drawClock.current().draw.period, 601);
    EXPECT_EQ(drawClock.nextDrawTime(), 0) << "an unreadable due time keeps the clock drawing";

    // Compared against the last three characters of the current period 20170714601, this text
    // matches, so the draw call is skipped: draw calls stay 1 while latest-period calls reach 2.
    service.newestPeriod = "601";  // the last three characters equal the whole current period
    clock.now += 6;
    workingTick();
    EXPECT_EQ(service.newestDrawCalls, 1);
    EXPECT_EQ(service.latestPeriodCalls, 2);

    // A full period is never equal to three characters, so the draw call decides.
    service.newestPeriod = "x";
    service.newestLine = newestLine("20170714602", "1,2,3,4,5,6,7,8,9,10", "bad time");
    clock.now += 6;
    workingTick();
    // The draw call brings 20170714602, which is taken.
    ASSERT_EQ(history.front().period, 20170714602);
    service.newestPeriod = "20170714602";
    clock.now += 6;
    workingTick();
    // The full period text does not match three characters, so a draw call is made, but it brings
    // the same draw: history stays at 52, the 50 start draws plus 601 and 602.
    EXPECT_EQ(service.newestDrawCalls, 3);
    EXPECT_EQ(history.size(), 52U);
}

// A line as the service writes it: its own time and the next draw time, both Beijing time.
std::string timedLine(std::string_view period, std::string_view serviceTime, std::string_view due) {
    // Eight pieces as in newestLine, with the service's time seventh and the due time eighth.
    return "x| |" + std::string(period) + "| |y| |3,1,2,4,5,6,7,8,9,10| |12| |a| |" +
           std::string(serviceTime) + "| |" + std::string(due);
}

TEST_F(DrawTimerTest, CountdownFollowsTheServiceTimeWhateverTheZoneOrClock) {
    const struct {
        // Each case moves the wall clock's zone and error; the countdown must not change, as it
        // runs on uptime from the service's own time.
        const char* what;
        std::int32_t offset;
        std::int64_t wallClockError;
    } cases[] = {
        {"Beijing", 8 * 3600, 0},
        {"New York", -4 * 3600, 0},
        {"London, clock 3 days behind", 1 * 3600, -3 * 86400},
        {"Tokyo, clock 7 minutes ahead", 9 * 3600, 7 * 60},
    };
    for (const auto& c : cases) {
        FakeClock wall;
        wall.offset = c.offset;
        wall.now = kStart + c.wallClockError;
        FakeUptime monotonic;
        ScriptedService answers;
        answers.newestPeriod = "20170714601";
        // The line says it is 10:40:00 at the service and the next draw is due at 10:45:00.
        answers.newestLine = timedLine("601", "2017-07-14 10:40:00", "2017-07-14 10:45:00");
        DrawClock clockUnderTest(answers, wall, monotonic);
        NewestDraw out;
        ASSERT_TRUE(clockUnderTest.poll(out)) << c.what;
        // 10:40:00 to 10:45:00 is 300 s.
        EXPECT_EQ(clockUnderTest.countdownText(), "05：00") << c.what;
        monotonic.now += 10'500;
        wall.now += 10;
        // 10.5 s later 289.5 s remain, shown rounded down as "04：49".
        EXPECT_EQ(clockUnderTest.countdownText(), "04：49") << c.what;
        // Nothing is asked before the due time, and the new draw is fetched right after it.
        monotonic.now += 289'000;
        wall.now += 289;
        // Half a second left still reads "00：00", and polling now asks nothing: latest-period
        // calls stay 1.
        EXPECT_EQ(clockUnderTest.countdownText(), "00：00") << c.what;
        EXPECT_FALSE(clockUnderTest.poll(out)) << c.what;
        EXPECT_EQ(answers.latestPeriodCalls, 1) << c.what;
        monotonic.now += 1'000;
        wall.now += 1;
        // Past due the text is empty.
        EXPECT_EQ(clockUnderTest.countdownText(), "") << c.what;
        answers.newestPeriod = "20170714602";
        answers.newestLine = timedLine("602", "2017-07-14 10:45:01", "2017-07-14 10:50:00");
        ASSERT_TRUE(clockUnderTest.poll(out)) << c.what;
        EXPECT_EQ(out.draw.period, 602) << c.what;
        // Service time 10:45:01 and due 10:50:00 leave 299 s.
        EXPECT_EQ(clockUnderTest.countdownText(), "04：59") << c.what;
    }
}

TEST_F(DrawTimerTest, TheNightBreakIsCountedDownWithoutAPollAndTheMorningDrawIsLive) {
    struct Sink : SettledEntrySink {
        void entrySettled(const SettledEntry& settled) override { entries.push_back(settled); }
        std::vector<SettledEntry> entries;
    } sink;
    controller.recordTo(sink, clock);
    // The day's last draw, taken half a minute late; the next one is the next morning's first.
    service.newestPeriod = "20170714601";
    // From 23:57:30 to 09:07:00 next day is 32970 s, 549 min 30 s, the first wait's text.
    service.newestLine = timedLine("601", "2017-07-14 23:57:30", "2017-07-15 09:07:00");
    workingTick();
    ASSERT_EQ(drawClock.current().draw.period, 601);
    window.events.clear();
    service.latestPeriodCalls = 0;
    service.newestDrawCalls = 0;

    // Seconds since the line came (one tick a second on both clocks) and the countdown then.
    const struct {
        // Checks on the way: at 32400 s, 570 s remain ("09：30"); at 32970 s none remain.
        std::int64_t after;
        std::string_view text;
    } waits[] = {
        {0, "549：30"},        {1, "549：29"},    {31, "548：59"},   {600, "539：30"},
        {3 * 3600, "369：30"}, {32400, "09：30"}, {32969, "00：01"}, {32970, "00：00"},
    };
    std::int64_t elapsed = 0;
    // Each second gets one working tick, then both clocks step one second together.
    const auto passTo = [&](std::int64_t second) {
        for (; elapsed < second; ++elapsed) {
            workingTick();
            clock.now += 1;
            uptime.now += 1000;
        }
    };
    for (const auto& [after, text] : waits) {
        passTo(after);
        // One more working tick at the target second so the window shows its countdown.
        workingTick();
        EXPECT_EQ(window.events.back(), "countdown " + std::string(text)) << after;
        EXPECT_EQ(service.latestPeriodCalls + service.newestDrawCalls, 0) << after;
        EXPECT_FALSE(drawClock.serviceUnreachable()) << after;
    }
    EXPECT_TRUE(std::all_of(window.events.begin(), window.events.end(), [](const std::string& e) {
        return e.starts_with("countdown ");
    })) << "nothing but the countdown all night";

    // Due: the first tick after it asks, and takes the morning's draw.
    service.newestPeriod = "20170715602";
    service.newestLine = timedLine("602", "2017-07-15 09:07:02", "2017-07-15 09:12:00");
    // One second past due; the next working tick polls once and takes 602.
    passTo(32971);
    window.events.clear();
    workingTick();
    EXPECT_EQ(service.latestPeriodCalls, 1);
    EXPECT_EQ(service.newestDrawCalls, 1);
    ASSERT_EQ(history.front().period, 602);
    EXPECT_EQ(window.events.front(), "countdown 正在开奖……");
    EXPECT_EQ(std::count(window.events.begin(), window.events.end(), "unreachable"), 0);
    passTo(32972);
    workingTick();
    // 602's line says 09:07:02 with 09:12:00 due, 298 s; one second has passed since, so 297 s
    // show.
    EXPECT_EQ(window.events.back(), "countdown 04：57");
    // The forecast on screen all night was made before its draw: it goes to the record.
    ASSERT_EQ(sink.entries.size(), 1U);
    EXPECT_EQ(sink.entries[0].entry.firstPeriod, 602);
    EXPECT_EQ(sink.entries[0].entry.resultPeriod, 602);
}

TEST_F(DrawTimerTest, LostServiceIsMarkedAfterThirtySecondsOfFailedPollsUntilItAnswers) {
    service.newestPeriod = "20170714601";
    // Service time equal to due time: the countdown ends at once and polling starts.
    service.newestLine = timedLine("601", "2017-07-14 10:40:00", "2017-07-14 10:40:00");
    workingTick();
    ASSERT_EQ(history.front().period, 601);
    window.events.clear();

    // The service stops: every poll (one each 6 seconds) fails.
    service.newestPeriod.clear();
    service.newestLine.clear();
    const auto advance = [&](int seconds) {
        for (int s = 0; s < seconds; ++s) {
            clock.now += 1;
            uptime.now += 1000;
            workingTick();
        }
    };
    // The first failed poll comes 6 s after the last good one; the draw-call count includes that
    // good one.
    advance(6);
    EXPECT_EQ(service.newestDrawCalls, 2) << "the first failed poll";
    // 29 s after the first failed poll.
    advance(29);
    EXPECT_EQ(window.events.back(), "countdown 正在开奖……");
    EXPECT_EQ(std::count(window.events.begin(), window.events.end(), "unreachable"), 0)
        << "29 seconds of failures are not yet a lost service";
    // At 30 s after the first failure the service is marked lost.
    advance(1);
    EXPECT_EQ(std::count(window.events.begin(), window.events.end(), "unreachable"), 1);
    EXPECT_TRUE(drawClock.serviceUnreachable());
    // A minute more of failures marks nothing new.
    advance(60);
    EXPECT_EQ(std::count(window.events.begin(), window.events.end(), "unreachable"), 1)
        << "marked once";
    EXPECT_EQ(window.events.back(), "countdown 正在开奖……") << "the text stays";

    // The next answer, even one without a new draw, clears the mark.
    service.newestPeriod = "20170714601";
    service.newestLine = timedLine("601", "2017-07-14 10:40:00", "2017-07-14 10:40:00");
    // The next poll within 6 s answers and clears the mark with one "reachable" event.
    advance(6);
    EXPECT_FALSE(drawClock.serviceUnreachable());
    EXPECT_EQ(std::count(window.events.begin(), window.events.end(), "reachable"), 1);
    EXPECT_EQ(history.front().period, 601);
}

// Draws newest first in the service's table form; `skip` lists periods the service lacks.
std::string tableFrom(int newest, int oldest, std::vector<int> skip = {}) {
    // One line per period from `newest` down to `oldest`; the first number is 2 for even periods
    // and 1 for odd ones, so draws differ by parity.
    std::string text;
    for (int p = newest; p >= oldest; --p) {
        if (std::find(skip.begin(), skip.end(), p) == skip.end()) {
            text += "pk10|+|" + std::to_string(p) + "|+|t|+|" + (p % 2 == 0 ? "2" : "1") +
                    ",3,4,5,6,7,8,9,10,1|+|5\r\n";
        }
    }
    return text;
}

TEST_F(DrawTimerTest, SkippedDrawsAreFetchedAndTakenInPeriodOrderBeforeTheNewest) {
    // Paused over four draws: the poll brings 605 while the program has 600.
    service.newestPeriod = "20170714605";
    service.newestLine = newestLine("605", "1,2,3,4,5,6,7,8,9,10", "2017-07-14 10:45:00");
    // The table goes up to 606 as well.
    service.tableText = tableFrom(606, 590);  // it has drawn 606 meanwhile, too
    struct Sink : SettledEntrySink {
        void entrySettled(const SettledEntry& settled) override { entries.push_back(settled); }
        std::vector<SettledEntry> entries;
    } sink;
    manager.setResetAfterMisses(0);
    controller.recordTo(sink, clock);
    controller.rebuild(1);           // the entry for 601 is on screen before its draw: live
    std::vector<PeriodNumber> seen;  // what the plan box showed, as the history's front
    struct Box : PlanBox {
        void showText(std::string_view) override { seen->push_back(history->front().period); }
        std::vector<PeriodNumber>* seen = nullptr;
        const DrawHistory* history = nullptr;
    } box;
    box.seen = &seen;
    box.history = &history;
    controller.bind(box, "冠军单双");
    workingTick();

    // One fetch asking for at least the five periods from 601 to 605.
    ASSERT_EQ(service.selectCounts.size(), 1U);
    EXPECT_GE(service.selectCounts[0], 5);
    // 50 start draws plus 601 to 605; 606, though in the table, is not taken because the newest
    // poll says 605.
    ASSERT_EQ(history.size(), 55U);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(history[static_cast<std::size_t>(i)].period, 605 - i) << i;
    }
    // One row per new draw, newest first.
    EXPECT_EQ(window.rows.size(), 5U);
    EXPECT_EQ(window.rows.front().substr(0, 3), "605");
    EXPECT_EQ(window.rows.back().substr(0, 3), "601");
    // Each draw reached the plan before it went into the history.
    EXPECT_EQ(seen, (std::vector<PeriodNumber>{600, 601, 602, 603, 604}));
    // Span 1: every draw from 601 to 605 settled the entry of its own period.
    const Plan& plan = *manager.planAt(1);
    for (int p = 601; p <= 605; ++p) {
        const auto entry = std::find_if(plan.entries.begin(), plan.entries.end(),
                                        [&](const PlanEntry& e) { return e.firstPeriod == p; });
        ASSERT_NE(entry, plan.entries.end()) << p;
        EXPECT_EQ(entry->resultPeriod, p);
        EXPECT_NE(entry->state, EntryState::Waiting) << p;
    }
    EXPECT_EQ(plan.entries.back().firstPeriod, 606);
    // Only the live entry went to the record, settled by its own draw; those opened while the
    // missed draws were taken had their periods drawn already.
    ASSERT_EQ(sink.entries.size(), 1U);
    EXPECT_EQ(sink.entries[0].entry.firstPeriod, 601);
    EXPECT_EQ(sink.entries[0].entry.resultPeriod, 601);
    // 601 is odd, so its draw begins with 1.
    EXPECT_EQ(sink.entries[0].entry.resultDraw, "1,3,4,5,6,7,8,9,10,1");
}

TEST_F(DrawTimerTest, DrawsTheServiceNoLongerHasStayAGap) {
    service.newestPeriod = "20170714605";
    service.newestLine = newestLine("605", "1,2,3,4,5,6,7,8,9,10", "2017-07-14 10:45:00");
    // Only 601, 604 and 605 exist in the service's table between 600 and 605.
    service.tableText = tableFrom(605, 600, {602, 603});
    workingTick();
    // 50 + 3 taken draws; 602 and 603 stay missing.
    ASSERT_EQ(history.size(), 53U);
    EXPECT_EQ(history[0].period, 605);
    EXPECT_EQ(history[1].period, 604);
    EXPECT_EQ(history[2].period, 601);
    EXPECT_EQ(history[3].period, 600);

    // A failed fetch leaves the whole gap and still takes the newest draw.
    service.selectOk = false;
    service.newestPeriod = "20170714609";
    service.newestLine = newestLine("609", "1,2,3,4,5,6,7,8,9,10", "2017-07-14 10:45:00");
    // Past the 10:45:00 due time (kStart + 300), so this tick polls.
    clock.now = kStart + 301;
    workingTick();
    EXPECT_EQ(history.size(), 54U);
    // Only 609 is added, leaving 605 to 609 as a gap.
    EXPECT_EQ(history[0].period, 609);
}

TEST_F(DrawTimerTest, FollowingDrawsFetchNothing) {
    service.newestPeriod = "20170714601";
    service.newestLine = newestLine("601", "1,2,3,4,5,6,7,8,9,10", "2017-07-14 10:40:10");
    workingTick();
    service.newestPeriod = "20170714602";
    service.newestLine = newestLine("602", "1,2,3,4,5,6,7,8,9,10", "2017-07-14 10:45:00");
    // One second after the 10:40:10 due time, so the tick polls and takes 602 right after 601,
    // with nothing to fetch.
    clock.now = kStart + 11;
    workingTick();
    EXPECT_EQ(history[0].period, 602);
    EXPECT_EQ(history[1].period, 601);
    EXPECT_TRUE(service.selectCounts.empty());
}

TEST_F(DrawTimerTest, LineWithoutEightPiecesIsNoDraw) {
    service.newestPeriod = "x";
    // Only three pieces; poll fails and leaves `out` untouched.
    service.newestLine = "a| |602| |c";
    NewestDraw out;
    out.draw.period = 42;
    EXPECT_FALSE(drawClock.poll(out));
    EXPECT_EQ(out.draw.period, 42);
    clock.now += 5;
    EXPECT_FALSE(drawClock.poll(out));
    // Within 6 s of the last poll no request is made.
    EXPECT_EQ(service.latestPeriodCalls, 1) << "a second poll within 6 seconds asks nothing";
}

TEST_F(DrawTimerTest, ADrawSentOnlyOnceItsNextWasDueIsTakenLate) {
    struct Sink : SettledEntrySink {
        void entrySettled(const SettledEntry& settled) override { entries.push_back(settled); }
        std::vector<SettledEntry> entries;
    } sink;
    controller.recordTo(sink, clock);
    controller.rebuild(1);  // the entry for 601 is on screen before its draw: live
    // 601 comes when 602 is due already: the forecast for 602 it opens is seen too late.
    service.newestPeriod = "20170714601";
    // Sent one second after 602 was due: 601 is taken late.
    service.newestLine = timedLine("601", "2017-07-14 10:45:01", "2017-07-14 10:45:00");
    workingTick();
    ASSERT_EQ(history.front().period, 601);
    service.newestPeriod = "20170714602";
    service.newestLine = timedLine("602", "2017-07-14 10:45:10", "2017-07-14 10:50:00");
    clock.now += 6;
    uptime.now += 6000;
    workingTick();
    ASSERT_EQ(history.front().period, 602);
    // The entry for 601, on screen before its draw, is recorded; the one for 602 that the late
    // draw opened is not.
    ASSERT_EQ(sink.entries.size(), 1U) << "602's entry was opened by a draw taken late";
    EXPECT_EQ(sink.entries[0].entry.firstPeriod, 601);
    // 602's draw opens the entry for 603.
    EXPECT_EQ(manager.planAt(1)->entries.back().firstPeriod, 603);
}

}  // namespace
}  // namespace pk10
