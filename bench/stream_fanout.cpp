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
#include <netinet/in.h>
#include <sys/inotify.h>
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
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "percentiles.h"

namespace pk10 {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;
using bench::Percentiles;
using bench::percentiles;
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

// User and system CPU of a process, all its threads, in clock ticks.
long processCpuTicks(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    // After the name: state is field 3, utime 14 and stime 15.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::strtol(field.c_str(), nullptr, 10);
        }
    }
    return ticks;
}

long vmRssKb(const RssWatch& watch) {
    long total = 0;
    for (const int pid : watch.pids) {
        total += vmRssKb(pid);
    }
    return total;
}

// The descriptors for every subscriber and a few more; as root past the hard limit too.
void raiseFileLimit(int count) {
    const auto wanted = static_cast<rlim_t>(count) + 1024;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) {
        return;
    }
    rlimit raised{wanted, std::max(limit.rlim_max, wanted)};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        raised = {std::min(wanted, limit.rlim_max), limit.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &raised);
        std::fprintf(stderr, "stream-fanout: descriptors limited to %llu\n",
                     static_cast<unsigned long long>(raised.rlim_cur));
    }
}

// This thread's user and system CPU so far.
std::chrono::microseconds threadCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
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

struct Subscriber {
    enum class State { Connecting, Open, Done, Lost };
    State state = State::Connecting;
    std::optional<tcp::socket> socket;
    std::string raw;   // bytes read, not yet taken apart
    std::string body;  // the stream's body, not yet cut into events
    bool chunked = false;
    // Chunked framing (through nginx): the data left in this chunk, and whether its closing
    // CRLF is still to come.
    std::size_t chunkLeft = 0;
    bool chunkEnd = false;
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
          wakeup_(context_) {}

    int run();

private:
    void launchNext();
    asio::awaitable<void> subscribe(std::size_t index);
    // Takes what was read; false when the subscriber is finished with (done or lost).
    bool take(Subscriber& subscriber, Clock::time_point now);
    bool takeBody(Subscriber& subscriber);
    void takeEvent(Subscriber& subscriber, std::string_view block, Clock::time_point now);
    void lose(Subscriber& subscriber, const std::string& why);
    void finish(Subscriber& subscriber);
    void wake() { wakeup_.cancel(); }
    asio::awaitable<void> waitUntil(Clock::time_point deadline, auto condition);
    asio::awaitable<void> coordinate();
    asio::awaitable<bool> post();
    asio::awaitable<void> watchFile();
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
    asio::steady_timer wakeup_;
    std::array<char, 64 * 1024> readBuffer_{};
    std::size_t next_ = 0;
    int open_ = 0;
    int done_ = 0;
    int lost_ = 0;
    int settled_ = 0;  // subscribers past connecting: open, or lost while connecting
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

void FanOut::launchNext() {
    if (next_ < subscribers_.size()) {
        asio::co_spawn(context_, subscribe(next_++), asio::detached);
    }
}

void FanOut::lose(Subscriber& subscriber, const std::string& why) {
    if (subscriber.state == Subscriber::State::Done ||
        subscriber.state == Subscriber::State::Lost) {
        return;
    }
    if (firstFailure_.empty()) {
        firstFailure_ = why;
    }
    if (subscriber.state == Subscriber::State::Connecting) {
        ++settled_;
        launchNext();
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

asio::awaitable<void> FanOut::subscribe(std::size_t index) {
    Subscriber& subscriber = subscribers_[index];
    subscriber.socket.emplace(context_);
    tcp::socket& socket = *subscriber.socket;
    error_code error;
    socket.open(tcp::v4(), error);
    if (!error && options_.sources > 1) {
        // The port is picked at connect, per destination: a bound address does not use up the
        // ephemeral ports of the others.
        const int on = 1;
        ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        const auto source = static_cast<std::uint32_t>(0x7F000001U + index % options_.sources);
        socket.bind({asio::ip::address_v4(source), 0}, error);
    }
    if (!error) {
        co_await socket.async_connect(endpoint_, asio::redirect_error(kAwait, error));
    }
    std::string request = "GET " + options_.path + " HTTP/1.1\r\nHost: " + options_.host + ":" +
                          std::to_string(options_.port) +
                          "\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n";
    if (!options_.lastEventId.empty()) {
        request += "Last-Event-ID: " + options_.lastEventId + "\r\n";
    }
    request += "\r\n";
    if (!error) {
        co_await asio::async_write(socket, asio::buffer(request),
                                   asio::redirect_error(kAwait, error));
    }
    if (error) {
        lose(subscriber, "connect: " + error.message());
        co_return;
    }
    socket.non_blocking(true, error);
    for (;;) {
        co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(kAwait, error));
        if (error) {
            lose(subscriber, "wait: " + error.message());
            co_return;
        }
        // One buffer for all: only what a read returns is kept, per subscriber.
        const std::size_t n = socket.read_some(asio::buffer(readBuffer_), error);
        const Clock::time_point now = Clock::now();
        if (error == asio::error::would_block) {
            continue;
        }
        if (error) {
            lose(subscriber, error == asio::error::eof ? std::string("closed by the server")
                                                       : "read: " + error.message());
            co_return;
        }
        subscriber.raw.append(readBuffer_.data(), n);
        if (!take(subscriber, now)) {
            co_return;  // the socket stays open: the subscriber is held to the end
        }
    }
}

bool FanOut::take(Subscriber& subscriber, Clock::time_point now) {
    if (subscriber.state == Subscriber::State::Connecting) {
        const std::size_t end = subscriber.raw.find("\r\n\r\n");
        if (end == std::string::npos) {
            return true;
        }
        const std::string head = subscriber.raw.substr(0, end + 2);
        subscriber.raw.erase(0, end + 4);
        if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200")) {
            lose(subscriber, "status: " + head.substr(0, head.find('\r')));
            return false;
        }
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        subscriber.chunked = lower.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos;
        subscriber.state = Subscriber::State::Open;
        ++open_;
        ++settled_;
        if (settled_ == options_.count) {
            wake();
        }
        launchNext();
    }
    if (!takeBody(subscriber)) {
        lose(subscriber, "bad chunk or end of the stream");
        return false;
    }
    for (;;) {
        const std::size_t end = subscriber.body.find("\n\n");
        if (end == std::string::npos) {
            break;
        }
        const std::string block = subscriber.body.substr(0, end + 1);
        subscriber.body.erase(0, end + 2);
        takeEvent(subscriber, block, now);
        if (subscriber.state != Subscriber::State::Open) {
            return false;
        }
    }
    return true;
}

bool FanOut::takeBody(Subscriber& subscriber) {
    if (!subscriber.chunked) {
        subscriber.body += subscriber.raw;
        subscriber.raw.clear();
        return true;
    }
    std::string& raw = subscriber.raw;
    for (;;) {
        if (subscriber.chunkLeft > 0) {
            const std::size_t n = std::min(subscriber.chunkLeft, raw.size());
            subscriber.body.append(raw, 0, n);
            raw.erase(0, n);
            subscriber.chunkLeft -= n;
            if (subscriber.chunkLeft > 0) {
                return true;
            }
            subscriber.chunkEnd = true;
        }
        if (subscriber.chunkEnd) {
            if (raw.size() < 2) {
                return true;
            }
            if (raw.compare(0, 2, "\r\n") != 0) {
                return false;
            }
            raw.erase(0, 2);
            subscriber.chunkEnd = false;
        }
        const std::size_t eol = raw.find("\r\n");
        if (eol == std::string::npos) {
            return true;
        }
        std::size_t size = 0;
        const auto [end, error] = std::from_chars(raw.data(), raw.data() + eol, size, 16);
        if (error != std::errc() || size == 0 || (end != raw.data() + eol && *end != ';')) {
            return false;  // the last chunk: the stream ended
        }
        raw.erase(0, eol + 2);
        subscriber.chunkLeft = size;
    }
}

void FanOut::takeEvent(Subscriber& subscriber, std::string_view block, Clock::time_point now) {
    bool data = false;
    std::string id;
    std::string drawnAt;
    while (!block.empty()) {
        const std::size_t eol = block.find('\n');
        std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 1);
        if (line.starts_with("id:")) {
            id = line.substr(line.starts_with("id: ") ? 4 : 3);
        } else if (line.starts_with("data:")) {
            data = true;
            constexpr std::string_view kDrawnAt = "\"drawn_at\":\"";
            if (const std::size_t at = line.find(kDrawnAt); at != std::string_view::npos) {
                drawnAt = line.substr(at + kDrawnAt.size(), 25);
            }
        }
    }
    if (!data) {
        return;  // a comment or the retry field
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
        return;
    }
    if (options_.expectAfter) {
        const std::string expected = std::to_string(*options_.expectAfter + 1 + subscriber.events);
        if (id != expected) {
            lose(subscriber, "event " + id + " where " + expected + " was due");
            return;
        }
    }
    if (!firstDelivery_) {
        firstDelivery_ = instant(now);
        cpuAtFirst_ = threadCpu();
    }
    subscriber.id = id;
    subscriber.drawnAt = drawnAt;
    if (++subscriber.events == options_.events) {
        subscriber.done = now;
        cpuAtLast_ = threadCpu();
        finish(subscriber);
    }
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

asio::awaitable<void> FanOut::watchFile() {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0 ||
        ::inotify_add_watch(descriptor, options_.watchFile.c_str(), IN_MODIFY) < 0) {
        std::fprintf(stderr, "stream-fanout: cannot watch %s: %s\n", options_.watchFile.c_str(),
                     std::strerror(errno));
        co_return;
    }
    asio::posix::stream_descriptor events(context_, descriptor);
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        error_code error;
        co_await events.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(kAwait, error));
        if (error) {
            co_return;
        }
        const Clock::time_point now = Clock::now();
        while (::read(descriptor, buffer, sizeof buffer) > 0) {
        }
        if (armed_) {
            writes_.push_back(instant(now));
        }
    }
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
    const int launch =
        options_.herd ? options_.count : std::min(options_.concurrency, options_.count);
    for (int i = 0; i < launch; ++i) {
        launchNext();
    }
    co_await waitUntil(released_ + seconds(options_.connectSeconds),
                       [this] { return settled_ == options_.count; });
    connectedAt_ = Clock::now();
    for (Subscriber& subscriber : subscribers_) {
        if (subscriber.state == Subscriber::State::Connecting) {
            subscriber.socket->close();
            lose(subscriber, "no reply head in time");
        }
    }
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
        if (subscriber.state == Subscriber::State::Open) {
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
        options_.count, open_, received, options_.count - received, other,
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
        std::printf(" rss_%s_bytes_per_sub=%.0f", watch.label.c_str(),
                    static_cast<double>(watch.heldKb - watch.baseKb) * 1024 / std::max(1, open_));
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
    raiseFileLimit(options_.count);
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
        asio::co_spawn(context_, watchFile(), asio::detached);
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
