/*
 * Tests the start-up path of MainWindowController::create, with every window, the service, the
 * clocks and the process starter replaced by fakes. The fixture wires all of them into one
 * ShellContext in a per-test temporary folder and scripts the service to succeed. Individual tests
 * then change one thing: the init address, a service failure, a short draw list, the stored period
 * count or the served version. The tests check the window events, the messages, the settings file
 * and any updater hand-off. The last test covers versionNumber, which turns version text into the
 * number used in those comparisons.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <sys/stat.h>

#include "app/product.h"
#include "base/text_rules.h"
#include "plans/plan_controller.h"
#include "strategies/random_generator.h"
#include "strategies/strategy_registry.h"
#include "tests/support/counting_pump.h"
#include "tests/support/fake_time.h"
#include "tests/ui/shell_fakes.h"
#include "ui/app_init_task.h"
#include "ui/draw_refresh_task.h"
#include "ui/main_window_controller.h"
#include "ui/settings_file.h"
#include "ui/startup_tasks.h"

namespace pk10 {
namespace {

using namespace pk10::testing;

// Builds a draw list of "|+|"-separated lines with periods falling from newest. For example, row 0
// of tableOf(2, 650) is "c1|+|650|+|c3|+|1,2,3,4,5,6,7,8,9,10|+|0" and row 1 has period 649 with
// the first two numbers swapped.
std::string tableOf(int rows, int newest) {
    std::string text;
    for (int r = 0; r < rows; ++r) {
        text += "c1|+|" + std::to_string(newest - r) + "|+|c3|+|" +
                (r % 2 == 0 ? "1,2,3,4,5,6,7,8,9,10" : "2,1,3,4,5,6,7,8,9,10") + "|+|" +
                std::to_string(r) + "\r\n";
    }
    return text;
}

// The start-up sequence with every window and the service replaced.
class StartupTest : public ::testing::Test {
protected:
    StartupTest() {
        // The random seed plus the test name gives each test its own folder. remove_all clears
        // anything left over from an earlier run of the same test.
        directory =
            std::filesystem::temp_directory_path() /
            ("pk10-startup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        updaterPath = directory / "更新器.exe";
        state.product = productSettings();
        // This assignment runs after tasks and main have already been constructed from context,
        // because members are built before the constructor body.
        context = {&state,
                   &splash,
                   &window,
                   &appSettings,
                   &controller,
                   &service,
                   &drawClock,
                   &latest,
                   &history,
                   &manager,
                   &messages,
                   &pump,
                   &opener,
                   "http://init/appinit.php",
                   "http://fallback/",
                   &starter,
                   updaterBytes};
        state.updaterPath = updaterPath.string();
        service.initSucceedsAt = "http://init/appinit.php";
        service.settings.advert1 = "http://advert/";
        service.settings.version = "1.41";
        service.newestPeriod = "20170714650";
        // Pieces are separated by "| |", and the second piece, 650, is the period shown as the
        // latest draw.
        service.newestLine = "x| |650| |y| |1,2,3,4,5,6,7,8,9,10| |3| |a| |b| |2017-07-14 10:45:00";
        service.tableText = tableOf(50, 650);
    }
    ~StartupTest() override { std::filesystem::remove_all(directory); }

    void storeFormulaPeriods(std::string_view text) {
        // The section name is the product title, as MainWindowController reads it from the same
        // folder.
        SettingsFile::inDirectory(directory, state.product.title).write("公式期数", text);
    }

    std::filesystem::path directory;
    FakeClock clock;
    FakeUptime uptime;
    CountingPump pump;
    ScriptedService service;
    RecordingWindow window;
    RecordingSplash splash;
    RecordingMessageBoxes messages;
    RecordingOpener opener;
    RecordingStarter starter;
    // The literal is split so that "\x7f" does not absorb the following hex digit "E". The
    // explicit length of 18 (1 + 11 + 1 + 5) keeps the embedded NUL and the bytes after it.
    std::string updaterBytes = std::string(
        "\x7f"
        "ELF updater\0bytes",
        18);
    std::filesystem::path updaterPath;
    RandomGenerator random;
    // Members are built in declaration order, so each object here is constructed after the members
    // it is given.
    StrategyRegistry registry{random, &messages};
    PlanTypePatterns patterns;
    PlanManager manager{random, uptime, registry, patterns};
    DrawHistory history;
    PlanController controller{manager, history, uptime, pump};
    DrawClock drawClock{service, clock, uptime};
    NewestDraw latest;
    AppSettings appSettings;
    ShellState state;
    ShellContext context;
    SettingsFile settings;
    StartupTasks tasks{context};
    MainWindowController main{context, settings, tasks};
};

TEST_F(StartupTest, SucceedsAndFillsTheWindow) {
    ASSERT_TRUE(main.create(directory));
    EXPECT_EQ(splash.message, "正在连接服务器……");
    EXPECT_FALSE(splash.open);
    EXPECT_EQ(window.title, "澜星PK10平刷冠军单双");
    EXPECT_TRUE(window.panelWhite);
    EXPECT_TRUE(window.timerRunning);
    EXPECT_TRUE(window.shown);
    EXPECT_TRUE(state.startupDone);
    EXPECT_EQ(state.formulaPeriods, 3) << "no settings file: 3";
    EXPECT_FALSE(std::filesystem::exists(settings.path())) << "reading creates nothing";
    EXPECT_EQ(service.initCalls, std::vector<std::string>{"http://init/appinit.php"});
    EXPECT_EQ(service.lastAppId, 1112);
    EXPECT_EQ(service.selectCounts, std::vector<std::int32_t>{50});
    EXPECT_TRUE(messages.messages.empty());

    // The advert is set before any draw is asked for; then the newest draw, then the list.
    ASSERT_GE(window.events.size(), 52U);
    EXPECT_EQ(window.events[0], "advert http://advert/");
    EXPECT_EQ(window.events[1], "latest 当前期号：650 1,2,3,4,5,6,7,8,9,10");
    ASSERT_EQ(window.rows.size(), 50U);
    EXPECT_EQ(window.rows.front(), "650 1,2,3,4,5,6,7,8,9,10");
    // Rows were added oldest first, so the newest period is on top and the oldest of the 50 is at
    // the bottom.
    EXPECT_EQ(window.rows.back(), "601 2,1,3,4,5,6,7,8,9,10");
    EXPECT_EQ(window.events.back(), "plan");
    EXPECT_NE(window.planText.find("彩票有风险，投注需谨慎！"), std::string::npos);
    EXPECT_EQ(manager.planCount(), 1);
    EXPECT_EQ(manager.hitRate(), 80);
    EXPECT_EQ(manager.resetAfterMisses(), 0);
}

TEST_F(StartupTest, FallbackAddressIsTriedWhenTheFirstFails) {
    service.initSucceedsAt = "http://fallback/";
    ASSERT_TRUE(main.create(directory));
    EXPECT_EQ(service.initCalls,
              (std::vector<std::string>{"http://init/appinit.php", "http://fallback/"}));
}

TEST_F(StartupTest, AFailedHttpsAddressIsNeverLeftForAPlainFallback) {
    // After a failed https address the http fallback must not be tried, even though the fallback
    // would succeed.
    context.initUrl = "https://init/appinit.php";
    service.initSucceedsAt = "http://fallback/";
    EXPECT_FALSE(main.create(directory));
    EXPECT_EQ(service.initCalls, std::vector<std::string>{"https://init/appinit.php"});
}

// Each case copies the context and points the service, window, messages, state, history and clock
// at fresh local objects, so one case cannot see another's results. A refused list shows its error
// with a prefix and then a second message.
TEST_F(StartupTest, FailuresShowTheirMessagesInOrderAndDestroyTheWindow) {
    struct Case {
        const char* name;
        bool serviceDown;
        bool listRefused;
        std::vector<std::string> messages;
    };
    const std::array cases{
        Case{"service down",
             true,
             false,
             {"初始化连接服务器失败！：服务器访问失败! 错误代码：9999"}},
        Case{"list refused",
             false,
             true,
             {"查询最近开奖数据失败！获取最新开奖数据失败!服务器访问失败! 错误代码：9999",
              "获取网络开奖数据失败！"}},
    };
    for (const auto& [name, down, refused, expected] : cases) {
        ScriptedService failing;
        failing.initSucceedsAt = down ? "" : "http://init/appinit.php";
        failing.selectOk = !refused;
        failing.newestLine = service.newestLine;
        RecordingWindow w;
        RecordingMessageBoxes m;
        ShellContext c = context;
        c.service = &failing;
        c.window = &w;
        c.messages = &m;
        ShellState s;
        s.product = productSettings();
        c.state = &s;
        DrawHistory h;
        c.history = &h;
        DrawClock dc(failing, clock, uptime);
        c.clock = &dc;
        StartupTasks t(c);
        SettingsFile f;
        MainWindowController controllerUnderTest(c, f, t);
        EXPECT_FALSE(controllerUnderTest.create(directory)) << name;
        EXPECT_EQ(m.messages, expected) << name;
        EXPECT_TRUE(w.destroyed) << name;
        EXPECT_FALSE(w.shown) << name;
        EXPECT_FALSE(w.timerRunning) << name;
        EXPECT_FALSE(s.startupDone) << name;
    }
}

TEST_F(StartupTest, ShortDrawListLeavesEmptyRowsAndMissingNewestDrawIsNoFailure) {
    // Only 30 rows come back, and the newest line is empty, so the newest draw is reported as
    // missing.
    service.tableText = tableOf(30, 650);
    service.newestLine.clear();
    ASSERT_TRUE(main.create(directory));
    // History is still padded to 50 entries, and the first empty slot is a default Draw.
    ASSERT_EQ(history.size(), 50U);
    EXPECT_EQ(history[29].period, 621);
    EXPECT_EQ(history[30], Draw{});
    ASSERT_EQ(window.rows.size(), 50U);
    // An empty draw is shown as an empty period and empty numbers joined by a space.
    EXPECT_EQ(window.rows.back(), " ");
    EXPECT_EQ(window.events[1], "latest 当前期号： ") << "empty period and numbers";
}

TEST_F(StartupTest, StoredCountSelectsTheItem) {
    // Only 1 to 3 select an item. "0", text that is not a number and "5" all give 0 and no
    // selection (index -1).
    constexpr std::array<std::pair<std::string_view, int>, 5> cases{
        {{"2", 2}, {"1", 1}, {"0", 0}, {"abc", 0}, {"5", 0}}};
    for (const auto& [stored, expected] : cases) {
        storeFormulaPeriods(stored);
        MainWindowController fresh(context, settings, tasks);
        ASSERT_TRUE(fresh.create(directory));
        EXPECT_EQ(state.formulaPeriods, expected) << stored;
        EXPECT_EQ(window.selected, expected - 1) << stored;
        // The plans built by the previous run are cleared so each case starts from an empty
        // manager.
        manager.clear();
    }
}

TEST_F(StartupTest, AnUnreadableSettingsFileStartsWithThree) {
    // Whatever the section name, the file path is the same, so this puts a directory where the
    // settings file should be.
    std::filesystem::create_directory(SettingsFile::inDirectory(directory, "x").path());
    ASSERT_TRUE(main.create(directory));
    EXPECT_EQ(state.formulaPeriods, 3);
    EXPECT_EQ(window.selected, 2);
}

TEST_F(StartupTest, SwitchWritesAndRebuildsOnlyWhenChanged) {
    ASSERT_TRUE(main.create(directory));
    const int shows = window.planShows;
    // Switching without a change rebuilds nothing and writes no file.
    main.onSwitchPeriods();  // unchanged selection
    EXPECT_EQ(window.planShows, shows);
    EXPECT_FALSE(std::filesystem::exists(settings.path()));

    // Selecting item 0 means 1 period: the value is stored, and the plans are rebuilt with that
    // span.
    window.selected = 0;
    main.onSwitchPeriods();
    EXPECT_EQ(state.formulaPeriods, 1);
    EXPECT_EQ(settings.read("公式期数", "3"), "1");
    EXPECT_EQ(window.planShows, shows + 1);
    EXPECT_EQ(manager.planAt(1)->span, 1);

    main.onClearPlans();
    EXPECT_EQ(messages.messages, std::vector<std::string>{"清理成功！计划已经重新获取。"});
    EXPECT_EQ(window.planShows, shows + 2);
}

TEST_F(StartupTest, AdvertNavigationIsHandedToTheDesktopOnlyAfterStartUp) {
    // Before start-up has finished, navigation is left to the advert view itself and the desktop
    // opens nothing.
    EXPECT_TRUE(main.onAdvertNavigate("http://advert/"));
    EXPECT_TRUE(opener.opened.empty());
    ASSERT_TRUE(main.create(directory));
    EXPECT_FALSE(main.onAdvertNavigate("http://elsewhere/page"));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"http://elsewhere/page"});
}

std::string fileContent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

constexpr std::string_view kPrompt = "澜星PK10平刷冠军单双已经更新至1.5\r\n点击确定立即更新";

TEST_F(StartupTest, OnlyANewerServiceVersionBringsUpThePrompt) {
    // Versions are compared as numbers against the running 1.41: "1.410" is equal and "abc" reads
    // as 0. Full-width "１．５" reads as 1.5, which is newer.
    constexpr std::array<std::pair<std::string_view, bool>, 7> cases{{{"1.41", false},
                                                                      {"1.410", false},
                                                                      {"1.4", false},
                                                                      {"abc", false},
                                                                      {"1.5", true},
                                                                      {"2", true},
                                                                      {"１．５", true}}};
    for (const auto& [version, prompts] : cases) {
        service.settings.version = std::string(version);
        // The same fixture objects are reused for each version, so the messages, the destroyed
        // flag and the plans are reset first.
        messages.messages.clear();
        window.destroyed = false;
        manager.clear();
        MainWindowController fresh(context, settings, tasks);
        // The user declines: start-up stops.
        EXPECT_EQ(fresh.create(directory), !prompts) << version;
        EXPECT_EQ(window.destroyed, prompts) << version;
        if (prompts) {
            EXPECT_EQ(messages.messages,
                      std::vector<std::string>{"澜星PK10平刷冠军单双已经更新至" +
                                               std::string(version) + "\r\n点击确定立即更新"});
        } else {
            EXPECT_TRUE(messages.messages.empty()) << version;
        }
    }
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_FALSE(std::filesystem::exists(updaterPath)) << "declining writes nothing";
}

TEST_F(StartupTest, OkWritesTheUpdaterAndStartsItWithTheFiveArguments) {
    service.settings.version = "1.5";
    service.settings.proupurl = "http://127.0.0.1:19200/download/pk10-update.exe";
    messages.answerOk = true;
    bool splashOpenAtPrompt = true;
    int pumpsBeforePrompt = 0;
    // The hook runs at the prompt and captures whether the splash is still open and how many pumps
    // have run so far.
    messages.onAsk = [&] {
        splashOpenAtPrompt = splash.open;
        pumpsBeforePrompt = pump.count;
    };
    EXPECT_FALSE(main.create(directory)) << "handing over ends the program";
    EXPECT_FALSE(splashOpenAtPrompt) << "the status window is closed before the prompt";
    EXPECT_GT(pumpsBeforePrompt, 0) << "and its closing is let happen";
    EXPECT_EQ(messages.messages, std::vector<std::string>{std::string(kPrompt)});
    EXPECT_TRUE(window.destroyed);
    EXPECT_FALSE(window.shown);
    EXPECT_FALSE(state.startupDone);
    EXPECT_EQ(manager.planCount(), 0) << "no draw refresh after the hand-over";

    ASSERT_EQ(starter.starts.size(), 1U);
    EXPECT_EQ(starter.starts[0].program, updaterPath);
    // The five arguments are the product title, the running version, the served version, the
    // download address and the executable name.
    EXPECT_EQ(starter.starts[0].arguments,
              (std::vector<std::string>{"澜星PK10平刷冠军单双", "1.41", "1.5",
                                        "http://127.0.0.1:19200/download/pk10-update.exe",
                                        "澜星PK10平刷冠军单双.exe"}));
    EXPECT_EQ(fileContent(updaterPath), updaterBytes);
    struct stat info {};
    ASSERT_EQ(::stat(updaterPath.c_str(), &info), 0);
    // The written updater must be executable: owner read-write-execute, others read-execute.
    EXPECT_EQ(info.st_mode & 0777, 0755U);
}

TEST_F(StartupTest, AnUpdaterAlreadyThereIsStartedUnchanged) {
    service.settings.version = "2";
    messages.answerOk = true;
    // An updater file that already exists is started without being overwritten.
    std::ofstream(updaterPath, std::ios::binary) << "present";
    EXPECT_FALSE(main.create(directory));
    ASSERT_EQ(starter.starts.size(), 1U);
    EXPECT_EQ(fileContent(updaterPath), "present");

    // Nor is anything written through a link left at the updater path.
    std::filesystem::remove(updaterPath);
    const std::filesystem::path target = directory / "elsewhere";
    // The link points at a path that does not exist, so any write through it would create target.
    std::filesystem::create_symlink(target, updaterPath);
    MainWindowController fresh(context, settings, tasks);
    EXPECT_FALSE(fresh.create(directory));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(StartupTest, AfterAFailedUpdateTheReasonIsShownAndStartUpGoesOnWithoutThePrompt) {
    struct OneFailure final : UpdateFailureSource {
        // std::exchange hands back the reason once and leaves nullopt, so a second call reports no
        // failure.
        std::optional<std::string> takeFailure() override {
            return std::exchange(reason, std::nullopt);
        }
        std::optional<std::string> reason = "1.5 was not installed: HTTP 404";
    } failures;
    context.updateFailures = &failures;
    service.settings.version = "1.5";
    // Although 1.5 is newer, the stored failure is shown instead of the prompt, and start-up goes
    // on.
    EXPECT_TRUE(main.create(directory));
    EXPECT_EQ(messages.messages,
              std::vector<std::string>{"更新失败：1.5 was not installed: HTTP 404"});
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_TRUE(window.shown);
}

TEST_F(StartupTest, AnInstalledProgramReportsANewerVersionAndGoesOn) {
    // When the program is installed by a package manager, a newer version only produces a notice:
    // no question is asked and no updater is written.
    context.updatesByPackageManager = true;
    service.settings.version = "1.5";
    int asks = 0;
    messages.onAsk = [&] { ++asks; };
    EXPECT_TRUE(main.create(directory));
    EXPECT_EQ(asks, 0) << "nothing to choose: the package manager updates it";
    EXPECT_EQ(messages.messages,
              std::vector<std::string>{
                  "澜星PK10平刷冠军单双已经更新至1.5\r\n请用系统的软件包管理器更新"});
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_FALSE(std::filesystem::exists(updaterPath));
    EXPECT_TRUE(window.shown);
    EXPECT_TRUE(state.startupDone);

    // The same version as its own says nothing.
    service.settings.version = "1.41";
    messages.messages.clear();
    MainWindowController fresh(context, settings, tasks);
    EXPECT_TRUE(fresh.create(directory));
    EXPECT_TRUE(messages.messages.empty());
}

TEST(VersionNumber, ReadsTheLeadingNumber) {
    // The cases show that leading blanks, a sign and an exponent are accepted, full-width digits
    // and points count, and reading stops at the first other character. Text that does not start
    // with a number gives 0.
    constexpr std::array<std::pair<std::string_view, float>, 9> cases{{{"1.41", 1.41F},
                                                                       {"1.410", 1.41F},
                                                                       {"１．５", 1.5F},
                                                                       {" +2.5e1x", 25.0F},
                                                                       {"2abc", 2.0F},
                                                                       {"1,5", 1.0F},
                                                                       {"abc", 0.0F},
                                                                       {"v2", 0.0F},
                                                                       {"", 0.0F}}};
    for (const auto& [text, value] : cases) {
        EXPECT_FLOAT_EQ(versionNumber(text), value) << text;
    }
}

}  // namespace
}  // namespace pk10
