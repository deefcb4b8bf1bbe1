// A followed game's draws to stream subscribers, for bench/upstream_follow.sh:
//
//   pk10-upstream-follow SERVICE WORK_DIR [--simulate] [options]
//
// Starts SERVICE (build/server/pk10-service) as a child process on a calendar drawn every
// --interval (5) seconds around the clock (written into WORK_DIR, with its store and log),
// either following two public result feeds this process serves on loopback ("--upstream
// rows:URL" twice, quorum 2), or with --simulate inventing the draws at the same times: the
// baseline, the same fan-out without the feeds. Then opens --subscribers (10,000) subscriptions
// to GET /api/v1/stream (bench/sse_subscribers.h, --concurrency (1,000) connecting at once) and
// measures the next --periods (20) periods: for each, when each subscriber got its event.
//
// Each feed has period P from its due time plus a delay of its own, drawn for each period from
// 0 to --lag (1,000) ms, and remembers when it first served P in a reply: that feed's first
// report. The later of the two feeds' first reports is the moment the quorum is reached. The
// publication is the service's log line "published period P", read from its standard error
// through a pipe as it is written (after the draw's commit, before its event is queued to
// anyone). The commit is the last write to the store's write-ahead log before the first
// delivery (inotify): the only instant a simulated draw has, and the one both runs are compared
// from. Its thread may wake a few ms late on a busy machine; a period whose commit was seen only
// after its first delivery has none ("commit -") and is left out of the figures from it.
//
// Prints one line of key=value figures, times in ms: p50/p99/max over the periods (with 20
// periods the p99 is the worst), sub_* over every subscriber of every period. On standard
// error, one line per period, times from its due time.
//   report_*      the earlier feed's first report -> publication (log)       (following)
//   quorum_pub_*  the quorum -> publication (log)                            (following)
//   due_pub_*     due time -> publication (log; the commit when simulated)
//   poll_*        a feed having a period -> its first serving it: how soon the service asked
//   last_*, sub_* the quorum (the commit when simulated) -> the last subscriber's event, each
//                 subscriber's event
//   fanout_*      the commit -> the last subscriber's event; first_*: -> the first one's
//   log_after_commit_p50_ms   the log line after the commit
//   cpu_service_us_per_sub    the service's CPU from each commit until every subscriber had
//                             the event, per event delivered
//   client_busy_pct           this thread's CPU share over the fan-outs: near 100, the client,
//                             not the service, set the pace
//   lost          events missing: a subscriber's connection ended, or nothing by the deadline
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cpu_time.h"
#include "percentiles.h"
#include "service_child.h"
#include "sse_subscribers.h"
#include "timed_result_feed.h"
#include "write_watch.h"

namespace pk10 {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;
using bench::percentiles;
using bench::ServiceChild;
using bench::SseEvent;
using bench::SseSubscribers;
using bench::TimedResultFeed;
using boost::system::error_code;
using testing::IntervalGame;

struct Options {
    std::string service;
    std::filesystem::path work;
    bool follow = true;
    int subscribers = 10'000;
    std::int64_t interval = 5;
    int periods = 20;
    std::int64_t lagMillis = 1'000;
    int threads = 0;  // 0: the service's default, the cores
    int concurrency = 1'000;
    int sources = 1;
    double connectSeconds = 60;
    double waitSeconds = 30;
};

double millisBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The status of GET `target` on a loopback port, 0 without an answer.
int httpStatus(unsigned short port, const std::string& target) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    error_code error;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (!error) {
        asio::write(socket, asio::buffer(request), error);
    }
    asio::streambuf reply;
    if (!error) {
        asio::read_until(socket, reply, "\r\n", error);
    }
    std::string line;
    std::istream in(&reply);
    std::getline(in, line);
    int status = 0;
    std::sscanf(line.c_str(), "HTTP/1.%*d %d", &status);
    return status;
}

// What the subscribers got of one measured period.
struct Period {
    std::vector<Clock::time_point> arrivals;  // per subscriber; the epoch while none came
    int received = 0;
    Clock::time_point firstDelivery;
    Clock::time_point lastDelivery;
    // This thread's CPU at the first delivery and the latest: whether the client kept up.
    std::chrono::microseconds cpuAtFirst{0};
    std::chrono::microseconds cpuAtLast{0};
    // The service's CPU ticks once every subscriber still connected had it.
    std::optional<long> serviceTicksAtEnd;
};

// A write to the store's write-ahead log, with the service's CPU then.
struct Write {
    Clock::time_point at;
    long serviceTicks = 0;
};

class FollowBench {
public:
    explicit FollowBench(Options options)
        : options_(std::move(options)),
          game_{options_.interval},
          watch_(watchContext_,
                 [this](Clock::time_point now) {
                     if (armed_) {
                         const long ticks = processCpuTicks(service_->pid());
                         std::lock_guard lock(writesMutex_);
                         writes_.push_back({now, ticks});
                     }
                 }),
          wakeup_(context_),
          lost_(static_cast<std::size_t>(options_.subscribers)),
          finished_(static_cast<std::size_t>(options_.subscribers)) {}

    int run();

private:
    bool start();
    bool takeEvent(std::size_t index, const SseEvent& event, Clock::time_point now);
    void lose(std::size_t index, const std::string& why);
    void wake() { wakeup_.cancel(); }
    asio::awaitable<void> waitUntil(Clock::time_point deadline, auto condition);
    asio::awaitable<void> coordinate();
    // A Unix time in milliseconds on the steady clock the arrivals are timed by.
    Clock::time_point steadyAt(std::int64_t unixMillis) const {
        return steadyZero_ + std::chrono::milliseconds(unixMillis - wallZeroMillis_);
    }
    void report();

    Options options_;
    IntervalGame game_;
    asio::io_context context_{1};
    std::vector<std::unique_ptr<TimedResultFeed>> feeds_;
    std::unique_ptr<ServiceChild> service_;
    std::optional<SseSubscribers> pool_;
    // The store's log is watched on a thread of its own: the subscribers' thread may be busy
    // when the commit comes, and would time it late.
    asio::io_context watchContext_{1};
    bench::WriteWatch watch_;
    std::thread watchThread_;
    asio::steady_timer wakeup_;
    Clock::time_point steadyZero_;
    std::int64_t wallZeroMillis_ = 0;
    std::int64_t firstPeriod_ = 0;
    std::atomic<bool> armed_ = false;
    Clock::time_point armedAt_;
    double connectMillis_ = 0;
    std::vector<Period> periods_;
    std::mutex writesMutex_;
    std::vector<Write> writes_;
    std::vector<bool> lost_;
    std::vector<bool> finished_;  // had the last measured period
    int lostCount_ = 0;
    int finishedCount_ = 0;
    std::string firstFailure_;
};

bool FollowBench::start() {
    steadyZero_ = Clock::now();
    wallZeroMillis_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now().time_since_epoch())
            .count();
    std::filesystem::create_directories(options_.work);
    const std::filesystem::path calendar = options_.work / "game.toml";
    std::ofstream(calendar) << game_.calendar();
    const std::filesystem::path ports = options_.work / "ports";
    for (const char* stale : {"ports", "draws.sqlite", "draws.sqlite-wal", "draws.sqlite-shm"}) {
        std::filesystem::remove(options_.work / stale);
    }
    const int n = options_.subscribers;
    std::vector<std::string> arguments{options_.service,
                                       "--game",
                                       calendar.string(),
                                       "--db",
                                       (options_.work / "draws.sqlite").string(),
                                       "--updates",
                                       (options_.work / "updates").string(),
                                       "--port",
                                       "0",
                                       "--init-port",
                                       "0",
                                       "--admin-port",
                                       "0",
                                       "--ports-file",
                                       ports.string(),
                                       "--max-connections",
                                       std::to_string(n + 1'000),
                                       "--max-streams",
                                       std::to_string(n + 100),
                                       "--quiet"};
    if (options_.threads > 0) {
        arguments.insert(arguments.end(), {"--threads", std::to_string(options_.threads)});
    }
    if (options_.follow) {
        for (std::uint64_t seed : {0x5EED0001ULL, 0x5EED0002ULL}) {
            feeds_.push_back(std::make_unique<TimedResultFeed>(game_, options_.lagMillis, seed));
            arguments.insert(arguments.end(), {"--upstream", feeds_.back()->upstream()});
        }
        arguments.insert(arguments.end(), {"--quorum", "2"});
    } else {
        arguments.insert(arguments.end(),
                         {"--simulate", "--interval", std::to_string(options_.interval)});
    }
    service_ = std::make_unique<ServiceChild>(arguments, options_.work / "service.log");
    if (service_->pid() <= 0) {
        std::fprintf(stderr, "upstream-follow: cannot start %s\n", options_.service.c_str());
        return false;
    }
    std::ofstream(options_.work / "service.pid") << service_->pid() << "\n";
    int drawPort = 0;
    for (int i = 0; i < 150 && drawPort == 0 && service_->running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(ports);
        std::string name;
        int port = 0;
        while (in >> name >> port) {
            drawPort = name == "draw" ? port : drawPort;
        }
    }
    if (drawPort == 0) {
        std::fprintf(stderr, "upstream-follow: the service did not listen:\n%s",
                     service_->tail().c_str());
        return false;
    }
    // Subscribers come once there is a draw (following: the history the feeds agree on).
    const auto port = static_cast<unsigned short>(drawPort);
    for (int i = 0; i < 300 && httpStatus(port, "/api/v1/draws/newest") != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (httpStatus(port, "/api/v1/draws/newest") != 200) {
        std::fprintf(stderr, "upstream-follow: no draw within 30 s:\n%s", service_->tail().c_str());
        return false;
    }
    if (watch_.watch((options_.work / "draws.sqlite-wal").string())) {
        watchThread_ = std::thread([this] { watchContext_.run(); });
    }
    pool_.emplace(
        context_,
        SseSubscribers::Settings{"127.0.0.1", port, "/api/v1/stream", n, "", options_.sources},
        SseSubscribers::Handlers{
            [this](std::size_t index, const SseEvent& event, Clock::time_point now) {
                return takeEvent(index, event, now);
            },
            [this](std::size_t index, const std::string& why) { lose(index, why); },
            [this] {
                if (pool_->settled() == options_.subscribers) {
                    wake();
                }
            }});
    return true;
}

bool FollowBench::takeEvent(std::size_t index, const SseEvent& event, Clock::time_point now) {
    const std::optional<std::int64_t> period = integer(event.id);
    if (!armed_ || !period || *period < firstPeriod_ ||
        *period >= firstPeriod_ + static_cast<std::int64_t>(periods_.size())) {
        return true;  // the newest draw a new subscriber gets, or one outside the measured
    }
    const bool last = *period == firstPeriod_ + static_cast<std::int64_t>(periods_.size()) - 1;
    Period& measured = periods_[static_cast<std::size_t>(*period - firstPeriod_)];
    Clock::time_point& arrival = measured.arrivals[index];
    if (arrival != Clock::time_point()) {
        return true;
    }
    arrival = now;
    if (measured.received++ == 0) {
        measured.firstDelivery = now;
        measured.cpuAtFirst = threadCpu();
    }
    measured.lastDelivery = now;
    measured.cpuAtLast = threadCpu();
    if (!measured.serviceTicksAtEnd && measured.received + lostCount_ >= options_.subscribers) {
        measured.serviceTicksAtEnd = processCpuTicks(service_->pid());
    }
    if (last && !finished_[index]) {
        finished_[index] = true;
        if (++finishedCount_ + lostCount_ >= options_.subscribers) {
            wake();
        }
    }
    return true;
}

void FollowBench::lose(std::size_t index, const std::string& why) {
    if (lost_[index] || finished_[index]) {
        return;
    }
    if (firstFailure_.empty()) {
        firstFailure_ = why;
    }
    lost_[index] = true;
    ++lostCount_;
    wake();
}

asio::awaitable<void> FollowBench::waitUntil(Clock::time_point deadline, auto condition) {
    while (!condition() && Clock::now() < deadline) {
        wakeup_.expires_at(deadline);
        error_code ignored;
        co_await wakeup_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

asio::awaitable<void> FollowBench::coordinate() {
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    const Clock::time_point released = Clock::now();
    pool_->launch(std::min(options_.concurrency, options_.subscribers));
    co_await waitUntil(released + seconds(options_.connectSeconds),
                       [this] { return pool_->settled() == options_.subscribers; });
    connectMillis_ = millisBetween(released, Clock::now());
    pool_->abandonUnsettled();
    asio::steady_timer settle(context_, std::chrono::milliseconds(500));
    co_await settle.async_wait(asio::use_awaitable);
    // The first period measured falls due a second from now at the earliest: every subscriber
    // is connected, and the one before it is out of the way.
    const auto nowUnix =
        std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch())
            .count();
    firstPeriod_ = game_.periodAt(nowUnix + 1) + 1;
    periods_.resize(static_cast<std::size_t>(options_.periods));
    for (Period& period : periods_) {
        period.arrivals.resize(static_cast<std::size_t>(options_.subscribers));
    }
    armedAt_ = Clock::now();
    armed_ = true;
    const std::int64_t lastPeriod = firstPeriod_ + options_.periods - 1;
    co_await waitUntil(steadyAt(game_.dueOf(lastPeriod) * 1000) + seconds(options_.waitSeconds),
                       [this] { return finishedCount_ + lostCount_ >= options_.subscribers; });
    for (Period& period : periods_) {
        if (!period.serviceTicksAtEnd) {
            period.serviceTicksAtEnd = processCpuTicks(service_->pid());
        }
    }
    context_.stop();
}

void FollowBench::report() {
    std::vector<double> reportToPublished, quorumToPublished, dueToPublished, poll;
    std::vector<double> toLast, perSubscriber, commitToLast, commitToFirst, logAfterCommit;
    long serviceTicks = 0;
    double clientCpu = 0;
    double clientWindow = 0;
    int received = 0;
    int published = 0;
    const double tick = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    Clock::time_point after = armedAt_;
    for (std::size_t k = 0; k < periods_.size(); ++k) {
        const Period& measured = periods_[k];
        const std::int64_t period = firstPeriod_ + static_cast<std::int64_t>(k);
        const Clock::time_point due = steadyAt(game_.dueOf(period) * 1000);
        const auto sinceDue = [&](std::optional<Clock::time_point> at) {
            return at ? std::to_string(static_cast<long>(millisBetween(due, *at))) : "-";
        };
        std::string line = "period " + std::to_string(period) + " (ms after due):";
        std::optional<Clock::time_point> firstReport;
        std::optional<Clock::time_point> quorum;
        std::size_t servedBy = 0;
        for (std::size_t f = 0; f < feeds_.size(); ++f) {
            const Clock::time_point has = steadyAt(feeds_[f]->listedFromMillis(period));
            const std::optional<Clock::time_point> served = feeds_[f]->firstServed(period);
            line += " feed" + std::to_string(f + 1) + " has " + sinceDue(has) + " served " +
                    sinceDue(served) + ";";
            if (served) {
                ++servedBy;
                poll.push_back(millisBetween(has, *served));
                firstReport = std::min(firstReport.value_or(*served), *served);
                quorum = std::max(quorum.value_or(*served), *served);
            }
        }
        if (servedBy < feeds_.size()) {
            quorum.reset();  // the quorum is every feed: both
        }
        const std::optional<Clock::time_point> logged =
            options_.follow ? service_->published(period) : std::nullopt;
        const Write* commit = nullptr;
        std::optional<Clock::time_point> commitAt;
        if (measured.received > 0) {
            for (const Write& write : writes_) {
                if (write.at > after && write.at <= measured.firstDelivery) {
                    commit = &write;
                    commitAt = write.at;
                }
            }
            after = measured.firstDelivery;
        }
        const std::optional<Clock::time_point>& publishedAt = options_.follow ? logged : commitAt;
        if (options_.follow) {
            line += " published " + sinceDue(logged);
        }
        line += " commit " + sinceDue(commitAt);
        if (publishedAt) {
            ++published;
            dueToPublished.push_back(millisBetween(due, *publishedAt));
            if (firstReport && logged) {
                reportToPublished.push_back(millisBetween(*firstReport, *logged));
            }
            if (quorum && logged) {
                quorumToPublished.push_back(millisBetween(*quorum, *logged));
            }
            if (commit && logged) {
                logAfterCommit.push_back(millisBetween(commit->at, *logged));
            }
        }
        if (measured.received > 0) {
            line += " first " + sinceDue(measured.firstDelivery) + " last " +
                    sinceDue(measured.lastDelivery);
            const std::optional<Clock::time_point>& from = options_.follow ? quorum : commitAt;
            if (from) {
                toLast.push_back(millisBetween(*from, measured.lastDelivery));
                for (const Clock::time_point arrival : measured.arrivals) {
                    if (arrival != Clock::time_point()) {
                        perSubscriber.push_back(millisBetween(*from, arrival));
                    }
                }
            }
            if (commit) {
                commitToLast.push_back(millisBetween(commit->at, measured.lastDelivery));
                commitToFirst.push_back(millisBetween(commit->at, measured.firstDelivery));
                serviceTicks += measured.serviceTicksAtEnd.value_or(commit->serviceTicks) -
                                commit->serviceTicks;
            }
            clientCpu += static_cast<double>((measured.cpuAtLast - measured.cpuAtFirst).count());
            clientWindow += 1000 * millisBetween(measured.firstDelivery, measured.lastDelivery);
        }
        line += " received " + std::to_string(measured.received);
        received += measured.received;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    const auto figures = [](const char* name, std::vector<double> millis) {
        if (millis.empty()) {
            return std::string();
        }
        const bench::Percentiles p = percentiles(std::move(millis));
        char text[160];
        std::snprintf(text, sizeof text, " %s_p50_ms=%.1f %s_p99_ms=%.1f %s_max_ms=%.1f", name,
                      p.p50, name, p.p99, name, p.max);
        return std::string(text);
    };
    const int expected = options_.subscribers * options_.periods;
    std::printf(
        "mode=%s subscribers=%d connected=%d connect_ms=%.0f periods=%d published=%d "
        "received=%d lost=%d publication=%s reference=%s",
        options_.follow ? "follow" : "simulate", options_.subscribers, pool_->open(),
        connectMillis_, options_.periods, published, received, expected - received,
        options_.follow ? "log" : "commit", options_.follow ? "quorum" : "commit");
    std::string line = figures("report", reportToPublished) +
                       figures("quorum_pub", quorumToPublished) +
                       figures("due_pub", dueToPublished) + figures("poll", poll) +
                       figures("last", toLast) + figures("sub", std::move(perSubscriber)) +
                       figures("fanout", commitToLast) + figures("first", commitToFirst);
    if (!logAfterCommit.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, " log_after_commit_p50_ms=%.1f",
                      percentiles(logAfterCommit).p50);
        line += text;
    }
    std::printf("%s", line.c_str());
    if (received > 0) {
        std::printf(" cpu_service_us_per_sub=%.1f",
                    static_cast<double>(serviceTicks) * tick / received);
    }
    if (clientWindow > 0) {
        std::printf(" client_busy_pct=%.0f", 100 * clientCpu / clientWindow);
    }
    if (!firstFailure_.empty()) {
        std::printf(" first_failure=\"%s\"", firstFailure_.c_str());
    }
    std::printf("\n");
}

int FollowBench::run() {
    bench::raiseFileLimit(2 * options_.subscribers + 2'048);  // the service's too: it inherits
    if (!start()) {
        return 2;
    }
    asio::co_spawn(context_, coordinate(), asio::detached);
    context_.run();
    watchContext_.stop();
    if (watchThread_.joinable()) {
        watchThread_.join();
    }
    report();
    const int lost = options_.subscribers * options_.periods - [this] {
        int received = 0;
        for (const Period& period : periods_) {
            received += period.received;
        }
        return received;
    }();
    return lost == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: pk10-upstream-follow SERVICE WORK_DIR [--simulate] [--subscribers N]\n"
                 "         [--interval S] [--periods K] [--lag MS] [--threads T]\n"
                 "         [--concurrency C] [--sources K] [--connect-timeout S] [--wait S]\n");
    return 2;
}

int followMain(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    Options options;
    options.service = argv[1];
    options.work = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--simulate") {
            options.follow = false;
        } else if (i + 1 >= argc) {
            return usage();
        } else if (flag == "--subscribers") {
            options.subscribers = std::max(1, std::stoi(argv[++i]));
        } else if (flag == "--interval") {
            options.interval = std::stoll(argv[++i]);
        } else if (flag == "--periods") {
            options.periods = std::max(1, std::stoi(argv[++i]));
        } else if (flag == "--lag") {
            options.lagMillis = std::max(0LL, std::stoll(argv[++i]));
        } else if (flag == "--threads") {
            options.threads = std::stoi(argv[++i]);
        } else if (flag == "--concurrency") {
            options.concurrency = std::max(1, std::stoi(argv[++i]));
        } else if (flag == "--sources") {
            options.sources = std::clamp(std::stoi(argv[++i]), 1, 250);
        } else if (flag == "--connect-timeout") {
            options.connectSeconds = std::stod(argv[++i]);
        } else if (flag == "--wait") {
            options.waitSeconds = std::stod(argv[++i]);
        } else {
            return usage();
        }
    }
    if (options.interval < 2 || 86400 % options.interval != 0) {
        std::fprintf(stderr, "upstream-follow: --interval must divide a day, 2 s at least\n");
        return 2;
    }
    FollowBench bench(std::move(options));
    return bench.run();
}

}  // namespace
}  // namespace pk10

int main(int argc, char** argv) {
    return pk10::followMain(argc, argv);
}
