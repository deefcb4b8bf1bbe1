#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/civil_time.h"
#include "base/text_rules.h"
#include "support/loopback_http_server.h"

namespace pk10::testing {

// A game drawn every `intervalSeconds` around the clock in UTC: period 1 was due at
// 2024-01-01 00:00:00, so a test sees a new period every interval of real time. The interval
// divides a day, so every day starts at midnight with the same draws.
struct IntervalGame {
    static constexpr std::int64_t kStart = 1704067200;  // 2024-01-01 00:00:00 UTC

    std::int64_t intervalSeconds = 2;

    // The calendar file pk10-service reads (--game).
    std::string calendar() const {
        return "name = \"every" + std::to_string(intervalSeconds) +
               "s\"\ntime_zone = \"UTC\"\n[day]\nfirst_draw = 00:00:00\ninterval_seconds = " +
               std::to_string(intervalSeconds) +
               "\ndraws = " + std::to_string(86400 / intervalSeconds) +
               "\n[periods]\nscheme = \"continuous\"\nanchor_period = 1\n"
               "anchor_time = 2024-01-01T00:00:00\n";
    }
    // The Unix time `period` falls due.
    std::int64_t dueOf(std::int64_t period) const {
        return kStart + (period - 1) * intervalSeconds;
    }
    // The newest period due at `unixTime`.
    std::int64_t periodAt(std::int64_t unixTime) const {
        return 1 + (unixTime - kStart) / intervalSeconds;
    }
};

// The tests' game: a new period every two seconds.
inline constexpr IntervalGame kTwoSecondGame{2};

inline std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The true result of a period in the tests: a ranking that changes from period to period.
inline std::string trueNumbers(std::int64_t period) {
    std::string text;
    for (int i = 0; i < 10; ++i) {
        const int car = static_cast<int>((i * 3 + period) % 10) + 1;  // 3 is prime to 10
        text += (i > 0 ? "," : "") + twoDigits(car);
    }
    return text;
}
// A different ranking of the same period, as a feed in error gives it.
inline std::string wrongNumbers(std::int64_t period) {
    std::string numbers = trueNumbers(period);
    std::swap(numbers[0], numbers[3]);
    std::swap(numbers[1], numbers[4]);
    return numbers;
}

// A public result feed on a free loopback port, in either shape public feeds use: it lists the
// newest `rows` periods already due (newest first), each with what the test's script says of
// it; the script may leave a period out (a feed that is late or skipped it). Its behaviour can
// be switched to an HTTP error, a body that is not JSON, one far too large, or one that comes
// too late.
class FakeResultFeed {
public:
    enum class Shape { Rows, PreDraw };
    enum class Behaviour { Normal, ServerError, Garbage, Oversized, Slow };
    using Script = std::function<std::optional<std::string>(std::int64_t period)>;

    explicit FakeResultFeed(Shape shape, Script script = trueNumbers, int rows = 10)
        : shape_(shape),
          rows_(rows),
          script_(std::move(script)),
          server_([this](const LoopbackHttpServer::Request& request) { return answer(request); }) {}

    void setScript(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    void setBehaviour(Behaviour behaviour) { behaviour_ = behaviour; }
    int requests() const { return requests_.load(); }

    // What the service is given: "rows:URL" or "predraw:NEWEST|HISTORY", or the bare URL
    // (the service finds the shape).
    std::string upstream(bool named = true) const {
        if (shape_ == Shape::Rows) {
            return (named ? "rows:" : "") + server_.baseUrl() + "/rows.json";
        }
        return (named ? "predraw:" : "") + server_.baseUrl() + "/newest.json|" + server_.baseUrl() +
               "/history.json";
    }
    std::string name() const { return "127.0.0.1:" + std::to_string(server_.port()); }

private:
    static std::string timeText(std::int64_t unixTime) { return formatCivilTime(unixTime); }

    LoopbackHttpServer::Reply answer(const LoopbackHttpServer::Request& request) {
        ++requests_;
        LoopbackHttpServer::Reply reply;
        reply.contentType = "application/json";
        switch (behaviour_.load()) {
            case Behaviour::ServerError:
                reply.status = 502;
                reply.body = "bad gateway";
                return reply;
            case Behaviour::Garbage:
                reply.body = "<html>upstream maintenance</html>";
                return reply;
            case Behaviour::Oversized:
                reply.body = "{\"rows\":1,\"data\":[" + std::string(3 << 20, ' ') + "]}";
                return reply;
            case Behaviour::Slow:
                std::this_thread::sleep_for(std::chrono::seconds(17));
                break;
            case Behaviour::Normal:
                break;
        }
        const std::int64_t newest = kTwoSecondGame.periodAt(unixNow());
        std::string items;
        std::string newestItem;
        int listed = 0;
        for (std::int64_t period = newest; period > newest - 40 && listed < rows_; --period) {
            std::optional<std::string> numbers;
            {
                std::lock_guard lock(mutex_);
                numbers = script_(period);
            }
            if (!numbers) {
                continue;
            }
            ++listed;
            std::string item;
            if (shape_ == Shape::Rows) {
                item = "{\"expect\":\"" + std::to_string(period) + "\",\"opencode\":\"" + *numbers +
                       "\",\"opentime\":\"" + timeText(kTwoSecondGame.dueOf(period) + 1) + "\"}";
            } else {
                item = "{\"preDrawIssue\":" + std::to_string(period) + ",\"preDrawCode\":\"" +
                       *numbers + "\",\"preDrawTime\":\"" + timeText(kTwoSecondGame.dueOf(period)) +
                       "\"";
                if (newestItem.empty()) {
                    newestItem = item + ",\"drawIssue\":" + std::to_string(period + 1) +
                                 ",\"drawTime\":\"" + timeText(kTwoSecondGame.dueOf(period + 1)) +
                                 "\"}";
                }
                item += "}";
            }
            items += (items.empty() ? "" : ",") + item;
        }
        if (shape_ == Shape::Rows) {
            reply.body = "{\"rows\":" + std::to_string(listed) +
                         ",\"code\":\"twosecond\",\"data\":[" + items + "]}";
        } else {
            const bool history = request.path() == "/history.json";
            reply.body =
                "{\"errorCode\":0,\"message\":\"ok\",\"result\":{\"businessCode\":0,"
                "\"data\":" +
                (history              ? "[" + items + "]"
                 : newestItem.empty() ? "{}"
                                      : newestItem) +
                "}}";
        }
        return reply;
    }

    Shape shape_;
    int rows_;
    std::mutex mutex_;
    Script script_;
    std::atomic<Behaviour> behaviour_{Behaviour::Normal};
    std::atomic<int> requests_{0};
    LoopbackHttpServer server_;
};

}  // namespace pk10::testing
