/*
 * Test doubles for the shell's collaborators: a scripted service, a recording main window that is
 * also the plan box, a splash window, message boxes, a process starter and a browser opener. Each
 * fake stores what it was asked in public fields that tests read, and tests set its answers in
 * public fields before the code runs. The window keeps one ordered event list, so tests can check
 * the order of calls. None of these fakes touches the network, the display or real processes.
 */
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plans/plan_box.h"
#include "ui/browser_opener.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/process_starter.h"
#include "ui/service_operations.h"
#include "ui/splash_window.h"

namespace pk10::testing {

// A service whose answers the test sets, counting what was asked.
class ScriptedService final : public ServiceOperations {
public:
    // Every call is recorded. The call succeeds only when url equals initSucceedsAt exactly, and
    // an empty initSucceedsAt makes every call fail with the stored error text.
    bool init(std::string_view url, std::int32_t appId) override {
        initCalls.emplace_back(url);
        lastAppId = appId;
        if (initSucceedsAt.empty() || url != initSucceedsAt) {
            lastErrorText = "初始化连接服务器失败！：服务器访问失败! 错误代码：9999";
            return false;
        }
        return true;
    }
    std::string lastError() const override { return lastErrorText; }
    void copySettings(AppSettings& target) const override { target = settings; }
    // An empty newestLine reports that there is no newest draw; otherwise its "| |"-separated
    // pieces become the fields.
    bool newestDraw(std::vector<std::string>& fields) override {
        ++newestDrawCalls;
        if (newestLine.empty()) {
            return false;
        }
        fields = splitPieces(newestLine);
        return true;
    }
    // Each requested count is recorded. When selectOk is set the call reports success even if
    // tableText does not parse, and in that case table is left as it was.
    bool selectDraw(std::int32_t count, DrawTable& table) override {
        selectCounts.push_back(count);
        if (!selectOk) {
            lastErrorText = "获取最新开奖数据失败!服务器访问失败! 错误代码：9999";
            return false;
        }
        if (auto built = buildDrawTable(tableText)) {
            table = *built;
        }
        return true;
    }
    std::string latestPeriod() override {
        ++latestPeriodCalls;
        return newestPeriod;
    }

    // Splits on each "| |". For "x| |650" the first find gives 1, so "x" is pushed and start
    // becomes 4. The next find gives npos, and substr(4, npos - 4) takes the rest, "650". Text
    // with no separator yields a single piece.
    static std::vector<std::string> splitPieces(const std::string& line) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (;;) {
            const auto at = line.find("| |", start);
            out.push_back(line.substr(start, at - start));
            if (at == std::string::npos) {
                return out;
            }
            start = at + 3;
        }
    }

    std::string initSucceedsAt;
    AppSettings settings;
    std::string newestLine;
    std::string newestPeriod;
    bool selectOk = true;
    std::string tableText;
    std::string lastErrorText;

    std::vector<std::string> initCalls;
    std::int32_t lastAppId = 0;
    int newestDrawCalls = 0;
    int latestPeriodCalls = 0;
    std::vector<std::int32_t> selectCounts;
};

// Records what the logic writes into the window, as one event list.
class RecordingWindow final : public MainWindow, public PlanBox {
public:
    void setCountdownText(std::string_view text) override {
        events.push_back("countdown " + std::string(text));
    }
    void addHistoryRow(std::string_view period, std::string_view numbers) override {
        // Each new row is put in front, so the row added last ends up at rows.front().
        rows.insert(rows.begin(), std::string(period) + " " + std::string(numbers));
        events.push_back("row " + std::string(period));
    }
    void showLatestDraw(std::string_view caption, std::string_view numbers) override {
        events.push_back("latest " + std::string(caption) + " " + std::string(numbers));
    }
    void showServiceUnreachable(bool unreachable) override {
        events.push_back(unreachable ? "unreachable" : "reachable");
    }
    void setDrawTimerRunning(bool running) override { timerRunning = running; }
    // Item indexes 0..2 map to 1..3 periods; no selection (-1) gives 0.
    std::int32_t readFormulaPeriods() const override { return selected + 1; }
    void setTitle(std::string_view text) override { title = text; }
    // Any index outside 0..2 clears the selection to -1 rather than storing it.
    void selectFormulaItem(int index) override { selected = index >= 0 && index < 3 ? index : -1; }
    int selectedFormulaItem() const override { return selected; }
    void setPeriodPanelWhite() override { panelWhite = true; }
    void clearHistoryRows() override { rows.clear(); }
    PlanBox& planBox() override { return *this; }
    void setAdvertAddress(std::string_view address) override {
        advert = address;
        events.push_back("advert " + std::string(address));
    }
    void showAndActivate() override { shown = true; }
    void destroyWindow() override { destroyed = true; }
    void showText(std::string_view text) override {
        planText = text;
        events.push_back("plan");
        ++planShows;
    }

    std::vector<std::string> events;
    std::vector<std::string> rows;  // top first
    bool timerRunning = false;
    int selected = -1;
    std::string title;
    bool panelWhite = false;
    std::string advert;
    bool shown = false;
    bool destroyed = false;
    std::string planText;
    int planShows = 0;
};

class RecordingSplash final : public SplashWindow {
public:
    // A second show while the status window is open is refused and keeps the first message.
    bool showStatus(std::string_view text) override {
        if (open) {
            return false;
        }
        open = true;
        message = text;
        return true;
    }
    // Reports whether there was anything to close, and a repeated close returns false.
    bool closeStatus() override {
        const bool was = open;
        open = false;
        return was;
    }
    bool open = false;
    std::string message;
};

class RecordingMessageBoxes final : public MessageBoxes {
public:
    void showMessage(std::string_view text) override { messages.emplace_back(text); }
    // The text is recorded and onAsk runs before the answer is returned, so a test can inspect
    // other state at the moment of the prompt.
    bool askOkCancel(std::string_view text) override {
        messages.emplace_back(text);
        if (onAsk) {
            onAsk();
        }
        return answerOk;
    }
    std::vector<std::string> messages;
    bool answerOk = false;  // the user's choice in an OK/Cancel box
    std::function<void()> onAsk;
};

// Records the programs it is asked to start instead of starting them.
class RecordingStarter final : public ProcessStarter {
public:
    struct Start {
        std::filesystem::path program;
        std::vector<std::string> arguments;
    };
    // Never starts anything and always reports success.
    bool start(const std::filesystem::path& program,
               const std::vector<std::string>& arguments) override {
        starts.push_back({program, arguments});
        return true;
    }
    std::vector<Start> starts;
};

class RecordingOpener final : public BrowserOpener {
public:
    void open(std::string_view address) override { opened.emplace_back(address); }
    std::vector<std::string> opened;
};

}  // namespace pk10::testing
