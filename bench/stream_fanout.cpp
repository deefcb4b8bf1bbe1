// Subscribers of a Server-Sent Events stream, all on one thread (Asio on epoll), for
// bench/stream_fanout.sh:
//
//   pk10-stream-fanout HOST PORT PATH N [options]
//
// Opens N subscriptions to PATH (GET with Accept: text/event-stream), at most --concurrency
// (1,000) of them connecting at once, and waits until every one has its reply head. Then it
// arms: for each subscriber the time the whole next event (a blank-line-terminated block with a
// data line) arrived, or the time the --events of them had, is compared with the publish
// instant. Comments (keep-alives, nchan's ": hi") and events that came before arming are
// skipped. Plain and chunked bodies (through nginx) alike.
//
// The publish instant is, by the first of these that was seen after arming:
//   --post PATH [--post-body TEXT]  a POST to PATH on HOST:PORT (nchan's publisher location):
//                                   the instant just before the request is written; with
//                                   --warm-up one unmeasured POST goes first, so that the
//                                   measured message is each connection's second, as the
//                                   service's next draw is (it sends a new subscriber the
//                                   newest draw at once);
//   --watch PATH                    the first write to PATH, a file or the files of a folder:
//                                   the store's write-ahead log (SQLite's -wal file,
//                                   PostgreSQL's pg_wal), written when the draw is committed,
//                                   before the service reloads its cache and queues the event;
//   --notify URI                    the store's announcement of the draw (LISTEN pk10_draws on
//                                   the PostgreSQL the replicas share, which they act on): the
//                                   instant the NOTIFY arrives, a few ms after the commit;
//   otherwise                       the first delivery to any subscriber.
// The spread (each arrival minus the first delivery) is printed too: the fan-out alone, alike
// for every server. client_busy_pct is this thread's CPU over the fan-out: near 100, the client
// set the pace rather than the server.
//
// --herd arms at once, all N connecting at one instant (no --concurrency limit): the figures
// are then from the release to the --events-th event, and with --expect-after ID each
// subscriber must get ID+1, ID+2, ... in that order (the replay after a Last-Event-ID).
//
// Other options: --last-event-id ID, --events K (1), --sources K (bind subscribers to
// 127.0.0.1 .. 127.0.0.K, for more ephemeral ports), --connect-timeout S (60), --wait S
// (seconds after arming within which every subscriber must have its events, 30), --settle S
// (0.2, between the last head and arming), --due-lag (the event's drawn_at is the second the
// draw fell due: print the publish instant's lag behind it, by the wall clock), --rss
// LABEL=PID[,PID...] (VmRSS of those processes before the subscribers and while they are
// held: bytes per subscriber; and their CPU from the publish instant until every subscriber
// had its events: microseconds per subscriber).
//
// Prints one line of key=value figures; lost counts subscribers whose connection failed,
// closed or errored, that got the events out of order or another event than most, or that had
// nothing by the deadline.
#include <libpq-fe.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_time.h"
#include "percentiles.h"
#include "sse_subscribers.h"
#include "write_watch.h"

namespace pk10 {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;
using bench::Percentiles;
using bench::percentiles;
using bench::SseEvent;
using bench::SseSubscribers;
using boost::system::error_code;
constexpr auto kAwait = asio::use_awaitable;

// Processes whose memory and CPU are measured: a server's, or its workers'.
struct RssWatch {
    std::string label;
    std::vector<int> pids;
    long baseKb = 0;
    long heldKb = 0;
};

struct Options {
    std::string host;
    unsigned short port = 0;
    std::string path;
    int count = 0;
    std::string lastEventId;
    int events = 1;
    std::optional<std::int64_t> expectAfter;
    bool herd = false;
    std::string postPath;
    std::string postBody;
    std::string notifyUri;
    std::string watchFile;
    int sources = 1;
    int concurrency = 1000;
    double connectSeconds = 60;
    double waitSeconds = 30;
    double settleSeconds = 0.2;
    bool dueLag = false;
    bool warmUp = false;
    std::vector<RssWatch> rss;
};

long vmRssKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

long vmRssKb(const RssWatch& watch) {
    long total = 0;
    for (const int pid : watch.pids) {
        total += vmRssKb(pid);
    }
    return total;
}

// "2026-12-13T23:15:27+08:00" as Unix seconds.
std::optional<std::int64_t> rfc3339Seconds(std::string_view text) {
    std::tm civil{};
    char sign = '+';
    int offsetHours = 0;
    int offsetMinutes = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &civil.tm_year, &civil.tm_mon,
                    &civil.tm_mday, &civil.tm_hour, &civil.tm_min, &civil.tm_sec, &sign,
                    &offsetHours, &offsetMinutes) != 9) {
        return std::nullopt;
    }
    civil.tm_year -= 1900;
    civil.tm_mon -= 1;
    const std::int64_t offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return static_cast<std::int64_t>(::timegm(&civil)) - offset;
}

// What a subscriber got; its connection is the pool's (bench/sse_subscribers.h).
struct Subscriber {
    enum class State { Waiting, Done, Lost };
    State state = State::Waiting;
    bool warmed = false;  // had an event before arming
    int events = 0;       // events of interest so far
    std::string id;       // the last event of interest's id
    std::string drawnAt;
    Clock::time_point done;
};

class FanOut {
public:
    explicit FanOut(Options options)
        : options_(std::move(options)),
          endpoint_(asio::ip::make_address(options_.host), options_.port),
          subscribers_(static_cast<std::size_t>(options_.count)),
          pool_(context_,
                {options_.host, options_.port, options_.path, options_.count, options_.lastEventId,
                 options_.sources},
                {[this](std::size_t index, const SseEvent& event, Clock::time_point now) {
                     return takeEvent(subscribers_[index], event, now);
                 },
                 [this](std::size_t index, const std::string& why) {
                     lose(subscribers_[index], why);
                 },
                 [this] {
                     if (pool_.settled() == options_.count) {
                         wake();
                     }
                 }}),
          watch_(context_,
                 [this](Clock::time_point now) {
                     if (armed_) {
                         writes_.push_back(instant(now));
                     }
                 }),
          wakeup_(context_) {}

    int run();

private:
    // Takes an event; false when the subscriber is finished with (done or lost).
    bool takeEvent(Subscriber& subscriber, const SseEvent& event, Clock::time_point now);
    void lose(Subscriber& subscriber, const std::string& why);
    void finish(Subscriber& subscriber);
    void wake() { wakeup_.cancel(); }
    asio::awaitable<void> waitUntil(Clock::time_point deadline, auto condition);
    asio::awaitable<void> coordinate();
    asio::awaitable<bool> post();
    asio::awaitable<void> listenStore();
    // An instant on both clocks: the steady one to measure by, the wall one to compare with
    // the service's own times.
    struct Instant {
        Clock::time_point steady;
        WallClock::time_point wall;
        std::vector<long> cpu;  // each --rss watch's CPU ticks then
    };
    Instant instant(Clock::time_point now) const;
    std::vector<long> cpuTicks() const;
    // The first publish seen by one observer after arming.
    void note(std::optional<Instant>& seen, Clock::time_point now);
    struct Reference {
        Instant at;
        const char* name;
    };
    // The publish instant the figures are from, and how it was seen.
    std::optional<Reference> reference() const;
    // Prints the figures; returns how many subscribers got the event most got.
    int report();

    Options options_;
    asio::io_context context_{1};
    tcp::endpoint endpoint_;
    std::vector<Subscriber> subscribers_;
    SseSubscribers pool_;
    bench::WriteWatch watch_;
    asio::steady_timer wakeup_;
    int done_ = 0;
    int lost_ = 0;
    int warmed_ = 0;
    bool armed_ = false;
    Clock::time_point released_;
    std::optional<Instant> release_;
    std::vector<long> cpuAtEnd_;
    Clock::time_point connectedAt_;
    std::optional<Instant> posted_;
    // Every write to the watched path after arming: the commit is the last before the event
    // reaches anyone (a checkpoint or autovacuum may write too).
    std::vector<Instant> writes_;
    std::optional<Instant> notified_;
    std::optional<std::int64_t> notifiedPeriod_;
    std::optional<Instant> firstDelivery_;
    // This thread's CPU time at the first delivery and at the last: whether the client kept up.
    std::chrono::microseconds cpuAtFirst_{0};
    std::chrono::microseconds cpuAtLast_{0};
    std::string firstFailure_;
    PGconn* store_ = nullptr;
};

void FanOut::lose(Subscriber& subscriber, const std::string& why) {
    if (subscriber.state != Subscriber::State::Waiting) {
        return;
    }
    if (firstFailure_.empty()) {
        firstFailure_ = why;
    }
    subscriber.state = Subscriber::State::Lost;
    ++lost_;
    wake();
}

void FanOut::finish(Subscriber& subscriber) {
    subscriber.state = Subscriber::State::Done;
    ++done_;
    if (done_ + lost_ == options_.count) {
        wake();
    }
}

bool FanOut::takeEvent(Subscriber& subscriber, const SseEvent& event, Clock::time_point now) {
    if (subscriber.state != Subscriber::State::Waiting) {
        return false;
    }
    if (!armed_) {
        // What came before the publish: the newest draw the service gives a new subscriber, or
        // a warm-up message.
        if (!subscriber.warmed) {
            subscriber.warmed = true;
            if (++warmed_ + lost_ == options_.count) {
                wake();
            }
        }
        return true;
    }
    if (options_.expectAfter) {
        const std::string expected = std::to_string(*options_.expectAfter + 1 + subscriber.events);
        if (event.id != expected) {
            lose(subscriber, "event " + event.id + " where " + expected + " was due");
            return false;
        }
    }
    if (!firstDelivery_) {
        firstDelivery_ = instant(now);
        cpuAtFirst_ = threadCpu();
    }
    subscriber.id = event.id;
    constexpr std::string_view kDrawnAt = "\"drawn_at\":\"";
    if (const std::size_t at = event.data.find(kDrawnAt); at != std::string::npos) {
        subscriber.drawnAt = event.data.substr(at + kDrawnAt.size(), 25);
    }
    if (++subscriber.events == options_.events) {
        subscriber.done = now;
        cpuAtLast_ = threadCpu();
        finish(subscriber);
        return false;
    }
    return true;
}

asio::awaitable<void> FanOut::waitUntil(Clock::time_point deadline, auto condition) {
    while (!condition() && Clock::now() < deadline) {
        wakeup_.expires_at(deadline);
        error_code ignored;
        co_await wakeup_.async_wait(asio::redirect_error(kAwait, ignored));
    }
}

std::vector<long> FanOut::cpuTicks() const {
    std::vector<long> ticks;
    for (const RssWatch& watch : options_.rss) {
        long total = 0;
        for (const int pid : watch.pids) {
            total += processCpuTicks(pid);
        }
        ticks.push_back(total);
    }
    return ticks;
}

FanOut::Instant FanOut::instant(Clock::time_point now) const {
    return {now, WallClock::now(), cpuTicks()};
}

void FanOut::note(std::optional<Instant>& seen, Clock::time_point now) {
    if (armed_ && !seen) {
        seen = instant(now);
    }
}

std::optional<FanOut::Reference> FanOut::reference() const {
    if (options_.herd) {
        return Reference{*release_, "release"};
    }
    if (posted_) {
        return Reference{*posted_, "post"};
    }
    Clock::time_point bound = firstDelivery_ ? firstDelivery_->steady : Clock::time_point::max();
    if (notified_) {
        bound = std::min(bound, notified_->steady);
    }
    std::optional<Instant> commit;
    for (const Instant& write : writes_) {
        if (write.steady <= bound) {
            commit = write;
        }
    }
    if (commit) {
        return Reference{*commit, "watch"};
    }
    if (notified_) {
        return Reference{*notified_, "notify"};
    }
    if (firstDelivery_) {
        return Reference{*firstDelivery_, "first-delivery"};
    }
    return std::nullopt;
}

asio::awaitable<bool> FanOut::post() {
    tcp::socket socket(context_);
    error_code error;
    co_await socket.async_connect(endpoint_, asio::redirect_error(kAwait, error));
    if (error) {
        firstFailure_ = "publish: " + error.message();
        co_return false;
    }
    const std::string request = "POST " + options_.postPath +
                                " HTTP/1.1\r\nHost: " + options_.host +
                                "\r\nContent-Type: application/json\r\n" +
                                "Content-Length: " + std::to_string(options_.postBody.size()) +
                                "\r\nConnection: close\r\n\r\n" + options_.postBody;
    if (armed_ && !posted_) {
        // The counters are read first: the instant is the write's.
        posted_ = instant(Clock::now());
        posted_->steady = Clock::now();
        posted_->wall = WallClock::now();
    }
    co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(kAwait, error));
    std::string reply;
    char chunk[1024];
    while (!error && reply.find("\r\n") == std::string::npos) {
        const std::size_t n = co_await socket.async_read_some(asio::buffer(chunk),
                                                              asio::redirect_error(kAwait, error));
        reply.append(chunk, n);
    }
    if (!reply.starts_with("HTTP/1.1 2")) {
        firstFailure_ = "publish: " + reply.substr(0, reply.find('\r'));
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> FanOut::listenStore() {
    asio::posix::stream_descriptor socket(context_, ::dup(PQsocket(store_)));
    for (;;) {
        error_code error;
        co_await socket.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(kAwait, error));
        if (error) {
            co_return;
        }
        const Clock::time_point now = Clock::now();
        if (PQconsumeInput(store_) == 0) {
            std::fprintf(stderr, "stream-fanout: the store: %s", PQerrorMessage(store_));
            co_return;
        }
        while (PGnotify* notice = PQnotifies(store_)) {
            if (armed_ && !notified_) {
                notifiedPeriod_ = std::strtoll(notice->extra, nullptr, 10);
            }
            note(notified_, now);
            PQfreemem(notice);
        }
    }
}

asio::awaitable<void> FanOut::coordinate() {
    released_ = Clock::now();
    release_ = instant(released_);
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    if (options_.herd) {
        armed_ = true;
    }
    pool_.launch(options_.herd ? options_.count : std::min(options_.concurrency, options_.count));
    co_await waitUntil(released_ + seconds(options_.connectSeconds),
                       [this] { return pool_.settled() == options_.count; });
    connectedAt_ = Clock::now();
    pool_.abandonUnsettled();
    if (!options_.herd && options_.warmUp && !options_.postPath.empty()) {
        // The service gives a new subscriber the newest draw, nchan nothing but a comment: one
        // message first, so that the one measured is each connection's second on both.
        if (!co_await post()) {
            context_.stop();
            co_return;
        }
        co_await waitUntil(Clock::now() + seconds(options_.waitSeconds),
                           [this] { return warmed_ + lost_ == options_.count; });
    }
    if (!options_.herd) {
        asio::steady_timer settle(context_, seconds(options_.settleSeconds));
        co_await settle.async_wait(kAwait);
        for (RssWatch& watch : options_.rss) {
            watch.heldKb = vmRssKb(watch);
        }
        armed_ = true;
        if (!options_.postPath.empty() && !co_await post()) {
            context_.stop();
            co_return;
        }
    }
    const Clock::time_point armedAt = Clock::now();
    co_await waitUntil(armedAt + seconds(options_.waitSeconds),
                       [this] { return done_ + lost_ == options_.count; });
    cpuAtEnd_ = cpuTicks();
    for (RssWatch& watch : options_.rss) {
        watch.heldKb = std::max(watch.heldKb, vmRssKb(watch));
    }
    for (Subscriber& subscriber : subscribers_) {
        if (subscriber.state == Subscriber::State::Waiting) {
            lose(subscriber, "nothing by the deadline");
        }
    }
    context_.stop();
}

double millisBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double millisBetween(WallClock::time_point from, WallClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int FanOut::report() {
    // The event most subscribers got; one that got another (a draw that came while arming) is
    // counted apart, and among the lost.
    std::map<std::string, int> ids;
    for (const Subscriber& subscriber : subscribers_) {
        if (subscriber.state == Subscriber::State::Done) {
            ++ids[subscriber.id];
        }
    }
    std::string id;
    int most = 0;
    for (const auto& [text, n] : ids) {
        if (n > most) {
            id = text;
            most = n;
        }
    }
    const std::optional<Reference> from = reference();
    std::vector<double> fromPublish;
    std::vector<double> spread;
    std::string drawnAt;
    Clock::time_point last = released_;
    for (const Subscriber& subscriber : subscribers_) {
        if (subscriber.state != Subscriber::State::Done || subscriber.id != id) {
            continue;
        }
        fromPublish.push_back(millisBetween(from->at.steady, subscriber.done));
        spread.push_back(millisBetween(firstDelivery_->steady, subscriber.done));
        drawnAt = subscriber.drawnAt;
        last = std::max(last, subscriber.done);
    }
    const int received = static_cast<int>(fromPublish.size());
    const int other = done_ - received;
    const Percentiles latency = percentiles(fromPublish);
    const Percentiles fanOut = percentiles(spread);
    std::printf(
        "subscribers=%d connected=%d received=%d lost=%d other=%d id=%s connect_ms=%.1f "
        "p50_ms=%.2f p99_ms=%.2f max_ms=%.2f spread_p50_ms=%.2f spread_p99_ms=%.2f "
        "spread_max_ms=%.2f reference=%s",
        options_.count, pool_.open(), received, options_.count - received, other,
        id.empty() ? "-" : id.c_str(), millisBetween(released_, connectedAt_), latency.p50,
        latency.p99, latency.max, fanOut.p50, fanOut.p99, fanOut.max, from ? from->name : "-");
    if (received > 0 && !options_.herd) {
        std::printf(" first_ms=%.2f", millisBetween(from->at.steady, firstDelivery_->steady));
        // The client's CPU over the fan-out: near 100%, it, not the server, set the pace.
        const double window = millisBetween(firstDelivery_->steady, last);
        if (window > 0) {
            std::printf(
                " client_busy_pct=%.0f",
                100 * std::chrono::duration<double, std::milli>(cpuAtLast_ - cpuAtFirst_).count() /
                    window);
        }
    }
    if (notified_ && from && from->at.steady != notified_->steady) {
        std::printf(" notify_ms=%.2f", millisBetween(from->at.steady, notified_->steady));
    }
    if (notifiedPeriod_) {
        std::printf(" notified_period=%lld", static_cast<long long>(*notifiedPeriod_));
    }
    if (options_.dueLag && !drawnAt.empty() && from) {
        if (const auto due = rfc3339Seconds(drawnAt)) {
            std::printf(
                " due_lag_ms=%.1f",
                millisBetween(WallClock::time_point(std::chrono::seconds(*due)), from->at.wall));
        }
    }
    const double tick = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (std::size_t i = 0; i < options_.rss.size(); ++i) {
        const RssWatch& watch = options_.rss[i];
        std::printf(
            " rss_%s_bytes_per_sub=%.0f", watch.label.c_str(),
            static_cast<double>(watch.heldKb - watch.baseKb) * 1024 / std::max(1, pool_.open()));
        // The server's CPU from the publish instant until every subscriber had the event.
        if (from && received > 0 && i < from->at.cpu.size() && i < cpuAtEnd_.size()) {
            std::printf(" cpu_%s_us_per_sub=%.1f", watch.label.c_str(),
                        static_cast<double>(cpuAtEnd_[i] - from->at.cpu[i]) * tick / received);
        }
    }
    if (!firstFailure_.empty()) {
        std::printf(" first_failure=\"%s\"", firstFailure_.c_str());
    }
    std::printf("\n");
    return received;
}

int FanOut::run() {
    bench::raiseFileLimit(options_.count);
    for (RssWatch& watch : options_.rss) {
        watch.baseKb = vmRssKb(watch);
    }
    if (!options_.notifyUri.empty()) {
        store_ = PQconnectdb(options_.notifyUri.c_str());
        PGresult* listen =
            PQstatus(store_) == CONNECTION_OK ? PQexec(store_, "LISTEN pk10_draws") : nullptr;
        if (listen == nullptr || PQresultStatus(listen) != PGRES_COMMAND_OK) {
            std::fprintf(stderr, "stream-fanout: LISTEN on the store: %s", PQerrorMessage(store_));
            PQclear(listen);
            PQfinish(store_);
            return 2;
        }
        PQclear(listen);
        asio::co_spawn(context_, listenStore(), asio::detached);
    }
    if (!options_.watchFile.empty()) {
        watch_.watch(options_.watchFile);
    }
    asio::co_spawn(context_, coordinate(), asio::detached);
    context_.run();
    const int received = report();
    if (store_ != nullptr) {
        PQfinish(store_);
    }
    return received == options_.count ? 0 : 1;
}

// A message the size and shape of the service's draw event, for a publisher given none.
constexpr std::string_view kDrawLikeBody =
    R"({"period":700501,"numbers":[3,7,1,10,5,2,9,4,8,6],"drawn_at":"2026-01-01T12:00:00+08:00",)"
    R"("next_period":700502,"next_at":"2026-01-01T12:05:00+08:00",)"
    R"("server_time":"2026-01-01T12:00:00+08:00"})";

std::optional<RssWatch> rssWatch(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return std::nullopt;
    }
    RssWatch watch{std::string(text.substr(0, equals)), {}};
    text.remove_prefix(equals + 1);
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        int pid = 0;
        const std::string_view number = text.substr(0, comma);
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), pid);
        if (error != std::errc() || end != number.data() + number.size() || pid <= 0) {
            return std::nullopt;
        }
        watch.pids.push_back(pid);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return watch;
}

int usage() {
    std::fprintf(stderr,
                 "usage: pk10-stream-fanout HOST PORT PATH N [--last-event-id ID] [--events K]\n"
                 "         [--herd] [--expect-after ID] [--post PATH [--post-body TEXT]]\n"
                 "         [--notify URI] [--watch FILE] [--sources K] [--concurrency C]\n"
                 "         [--connect-timeout S] [--wait S] [--settle S] [--due-lag] [--warm-up]\n"
                 "         [--rss LABEL=PID[,PID...]]...\n");
    return 2;
}

int fanOutMain(int argc, char** argv) {
    if (argc < 5) {
        return usage();
    }
    Options options;
    options.host = argv[1];
    options.port = static_cast<unsigned short>(std::stoi(argv[2]));
    options.path = argv[3];
    options.count = std::stoi(argv[4]);
    options.postBody = kDrawLikeBody;
    for (int i = 5; i < argc; ++i) {
        const std::string_view flag = argv[i];
        const bool hasValue = i + 1 < argc;
        if (flag == "--herd") {
            options.herd = true;
        } else if (flag == "--due-lag") {
            options.dueLag = true;
        } else if (flag == "--warm-up") {
            options.warmUp = true;
        } else if (!hasValue) {
            return usage();
        } else if (flag == "--last-event-id") {
            options.lastEventId = argv[++i];
        } else if (flag == "--events") {
            options.events = std::max(1, std::stoi(argv[++i]));
        } else if (flag == "--expect-after") {
            options.expectAfter = std::stoll(argv[++i]);
        } else if (flag == "--post") {
            options.postPath = argv[++i];
        } else if (flag == "--post-body") {
            options.postBody = argv[++i];
        } else if (flag == "--notify") {
            options.notifyUri = argv[++i];
        } else if (flag == "--watch") {
            options.watchFile = argv[++i];
        } else if (flag == "--sources") {
            options.sources = std::clamp(std::stoi(argv[++i]), 1, 250);
        } else if (flag == "--concurrency") {
            options.concurrency = std::max(1, std::stoi(argv[++i]));
        } else if (flag == "--connect-timeout") {
            options.connectSeconds = std::stod(argv[++i]);
        } else if (flag == "--wait") {
            options.waitSeconds = std::stod(argv[++i]);
        } else if (flag == "--settle") {
            options.settleSeconds = std::stod(argv[++i]);
        } else if (flag == "--rss") {
            const std::optional<RssWatch> watch = rssWatch(argv[++i]);
            if (!watch) {
                return usage();
            }
            options.rss.push_back(*watch);
        } else {
            return usage();
        }
    }
    if (options.count <= 0) {
        return usage();
    }
    FanOut fanOut(std::move(options));
    return fanOut.run();
}

}  // namespace
}  // namespace pk10

int main(int argc, char** argv) {
    return pk10::fanOutMain(argc, argv);
}
