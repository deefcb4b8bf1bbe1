/*
 * Follows each configured upstream on a thread of its own. `run` asks a plain feed once each time
 * the follower becomes active, then polls it from the wanted period's due time, waiting longer the
 * later the period is. A pk10-service upstream is instead fetched once for its history and then
 * followed over its event stream. Every reply reaches the QuorumBook through `take` under
 * `mutex_`, which also guards the feed counters, `stopping_`, `active_` and `wanted_`; `changed_`
 * wakes the threads when any of these change. `stop` joins every thread, and the destructor calls
 * it.
 */
#include "server/game/upstream_follower.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "base/civil_time.h"
#include "base/event_pump.h"
#include "protocol/curl_transfer.h"
#include "server/game/sse_parser.h"
#include "server/http/metric_names.h"

namespace pk10 {
namespace {

// Draws a pk10-service upstream lists at each (re)connection: a long outage's worth.
constexpr int kServiceHistoryCount = 500;
// How often a feed that has reported the awaited period is asked again while it stays out.
constexpr std::int64_t kReportedPollSeconds = 5;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The milliseconds past the last whole second of the wall clock: at 1712.345 s since the epoch
// this gives 345 ms.
std::chrono::milliseconds millisecondsIntoSecond() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        now - std::chrono::duration_cast<std::chrono::seconds>(now));
}

// "http://host:port" or "http://host:port/": no feed's own path.
bool isBaseAddress(std::string_view url) {
    // The path search starts after "://", so the scheme's own slashes are not taken for a path;
    // with no scheme it starts at 0.
    const std::size_t host = url.find("://");
    const std::size_t path =
        url.find_first_of("/?#", host == std::string_view::npos ? 0 : host + 3);
    return path == std::string_view::npos || url.substr(path) == "/";
}

std::string trimmedBase(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

}  // namespace

Result<UpstreamAddress> parseUpstreamAddress(std::string_view text) {
    UpstreamAddress address;
    const std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos) {
        return Error{"upstream " + std::string(text) + ": no http:// or https:// address"};
    }
    // A shape before the scheme: "rows:https://…".
    const std::size_t colon = text.find(':');
    if (colon < scheme) {
        const std::optional<UpstreamShape> shape = upstreamShapeNamed(text.substr(0, colon));
        if (!shape) {
            return Error{"upstream " + std::string(text) + ": " +
                         std::string(text.substr(0, colon)) +
                         " is no feed shape (service, rows or predraw)"};
        }
        address.shape = shape;
        text.remove_prefix(colon + 1);
    }
    // Only the first '|' splits, so everything after it is the history URL and the main URL cannot
    // hold a '|'.
    const std::size_t bar = text.find('|');
    address.url = std::string(text.substr(0, bar));
    if (bar != std::string_view::npos) {
        address.historyUrl = std::string(text.substr(bar + 1));
    }
    for (const std::string* url : {&address.url, &address.historyUrl}) {
        // An empty history URL means there is none and is skipped; an empty main URL still fails
        // the scheme test below.
        if (url->empty() && url == &address.historyUrl) {
            continue;
        }
        if (!startsWithNoCase(*url, "http://") && !startsWithNoCase(*url, "https://")) {
            return Error{"upstream " + *url + ": only http:// and https:// addresses are followed"};
        }
    }
    const std::size_t hostStart = address.url.find("://") + 3;
    const std::size_t hostEnd = address.url.find_first_of("/?#", hostStart);
    address.name = address.url.substr(hostStart, hostEnd - hostStart);
    if (address.name.empty()) {
        return Error{"upstream " + address.url + ": no host"};
    }
    return address;
}

// A feed's state. Its counters, `answered`, `failing` and `streaming` are touched under `mutex_`;
// `lastEventId` is used only by the feed's own thread.
struct UpstreamFollower::Feed {
    std::size_t index = 0;
    UpstreamAddress address;
    bool answered = false;   // since it became active
    // Set by the first draw a stream delivers; `streamFrom` reads and clears it when the stream
    // ends.
    bool streaming = false;  // a pk10-service upstream's stream is open
    std::string lastEventId;
    // Requests by result, for /metrics.
    std::uint64_t ok = 0;
    std::uint64_t failed = 0;
    std::uint64_t malformed = 0;
    bool failing = false;  // said once in the log until it answers again
};

// Steps by lateness: under a minute 1 s, under five minutes 5 s, under half an hour 15 s, then 60
// s. A period 120 s late gives 5 s; a negative lateness gives 1 s.
std::int64_t UpstreamFollower::pollDelaySeconds(std::int64_t late) {
    if (late < 60) {
        return 1;
    }
    if (late < 300) {
        return 5;
    }
    if (late < 1800) {
        return 15;
    }
    return 60;
}

// `book_` is declared after `settings_`, so the lambda below reads the settings already moved in.
// With quorum 0 a majority is asked: 3 upstreams need 2 and 4 need 3.
UpstreamFollower::UpstreamFollower(const GameCalendar& calendar, const Clock& clock,
                                   Settings settings)
    : calendar_(calendar),
      clock_(clock),
      settings_(std::move(settings)),
      book_(
          calendar,
          [&] {
              std::vector<std::string> names;
              for (const UpstreamAddress& address : settings_.upstreams) {
                  names.push_back(address.name);
              }
              return names;
          }(),
          settings_.quorum > 0 ? settings_.quorum : settings_.upstreams.size() / 2 + 1) {
    // One Feed per upstream, at the same index as its name in the book.
    for (std::size_t i = 0; i < settings_.upstreams.size(); ++i) {
        auto feed = std::make_unique<Feed>();
        feed->index = i;
        feed->address = settings_.upstreams[i];
        feeds_.push_back(std::move(feed));
    }
}

UpstreamFollower::~UpstreamFollower() {
    stop();
}

void UpstreamFollower::onNews(std::function<void()> news) {
    news_ = std::move(news);
}

// `stopping_` starts true and `stop` sets it again, so a second start while running returns at
// once, and a start after `stop` runs again.
void UpstreamFollower::start() {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            return;
        }
        stopping_ = false;
    }
    for (std::size_t i = 0; i < feeds_.size(); ++i) {
        threads_.emplace_back([this, i] { run(i); });
    }
}

// The flag is set under the lock before the notify, so no waiting thread can miss it. Transfers in
// flight end through their progress callbacks, which refuse once stopping.
void UpstreamFollower::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

// On a change every feed's `answered` is cleared, so `answeredOnce` turns false and `run` asks
// each feed afresh.
void UpstreamFollower::setActive(bool active) {
    {
        std::lock_guard lock(mutex_);
        if (active_ == active) {
            return;
        }
        active_ = active;
        for (auto& feed : feeds_) {
            feed->answered = false;
        }
    }
    changed_.notify_all();
}

// The notify wakes a polling wait, whose predicate compares `wanted_` with the period it was
// waiting for.
void UpstreamFollower::want(std::int64_t period) {
    {
        std::lock_guard lock(mutex_);
        if (wanted_ == period) {
            return;
        }
        wanted_ = period;
    }
    changed_.notify_all();
}

QuorumBook::Decision UpstreamFollower::decide(std::int64_t period) {
    std::lock_guard lock(mutex_);
    return book_.decide(period, unixNow());
}

void UpstreamFollower::published(std::int64_t period, const std::string& numbers) {
    std::lock_guard lock(mutex_);
    book_.published(period, numbers);
}

// A period the calendar gives no time for is left out of the history.
std::vector<StoredDraw> UpstreamFollower::agreedHistory() {
    std::lock_guard lock(mutex_);
    std::vector<StoredDraw> draws;
    for (const auto& [period, numbers] : book_.agreed()) {
        if (const std::optional<std::int64_t> time = calendar_.timeOf(period)) {
            draws.push_back({period, formatCivilTime(*time), numbers});
        }
    }
    return draws;
}

// All feeds must have answered; with no feeds at all this is true.
bool UpstreamFollower::answeredOnce() {
    std::lock_guard lock(mutex_);
    return std::all_of(feeds_.begin(), feeds_.end(),
                       [](const auto& feed) { return feed->answered; });
}

std::size_t UpstreamFollower::quorum() const {
    std::lock_guard lock(mutex_);
    return book_.quorum();
}

// Flushed at once so the line is not held in a buffer.
void UpstreamFollower::say(const std::string& line) const {
    std::fprintf(stderr, "pk10-service: %s\n", line.c_str());
    std::fflush(stderr);
}

// A negative wait is taken as 0. Only `stopping_` ends the wait early; a notify for activity or a
// wanted period does not.
bool UpstreamFollower::pause(std::int64_t seconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(std::max<std::int64_t>(0, seconds)),
                      [this] { return stopping_; });
    return !stopping_;
}

// The log lines and the news callback run after the lock is released, so a callback that calls
// `decide` does not block on the non-recursive mutex.
void UpstreamFollower::take(Feed& feed, const UpstreamReply& reply, bool list) {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        lines = book_.record(feed.index, reply, unixNow(), list);
    }
    for (const std::string& line : lines) {
        say(line);
    }
    if (news_) {
        news_();
    }
}

// Each call builds its own transfer. A feed with no configured shape has it detected from the
// body, and it is kept once a reply reads well.
bool UpstreamFollower::ask(Feed& feed, const std::string& url) {
    NoEventPump pump;
    CurlTransfer transfer(url, settings_.limits, pump, settings_.trust);
    transfer.failOnHttpError();
    transfer.onProgress([this](const TransferProgress&) {
        std::lock_guard lock(mutex_);
        return !stopping_;
    });
    const TransferResult result = transfer.run();
    std::optional<UpstreamShape> shape = feed.address.shape;
    Result<UpstreamReply> reply = Error{result.reason};
    if (result.ok()) {
        if (!shape) {
            shape = detectUpstreamShape(result.body);
        }
        reply = shape ? readUpstreamReply(*shape, result.body)
                      : Result<UpstreamReply>(Error{"a reply of no feed shape this service reads"});
    }
    // Answered only when the transfer succeeded and the body read as a reply.
    const bool answered = result.ok() && reply;
    // A failure is said once, and again when the feed answers again.
    bool turned = false;
    {
        std::lock_guard lock(mutex_);
        if (answered) {
            ++feed.ok;
            if (!feed.address.shape) {
                feed.address.shape = shape;
            }
        } else {
            // A transfer that succeeded but gave an unreadable body counts as malformed; any other
            // failure counts as failed.
            ++(result.ok() ? feed.malformed : feed.failed);
        }
        // True when the state flips. A first failure (failing false, not answered) logs; a second
        // one (failing true, not answered) stays silent.
        turned = feed.failing == answered;
        feed.failing = !answered;
    }
    if (!answered) {
        if (turned) {
            say("upstream " + feed.address.name + ": " +
                (result.ok() ? url + ": " + reply.error() : result.reason) + " (asking again)");
        }
        return false;
    }
    if (turned) {
        say("upstream " + feed.address.name + " answers again");
    }
    // A newest-draw reply says nothing of how far back the feed's list reaches, unless the feed
    // has no list: then it can fill nothing older than its newest.
    const bool list = shape != UpstreamShape::PreDraw || url == feed.address.historyUrl ||
                      reply->nextPeriod == std::nullopt || feed.address.historyUrl.empty();
    // Only a PreDraw newest-draw reply from the main URL, one that names a next period while a
    // history URL exists, is taken as no list.
    take(feed, *reply, list);
    return true;
}

// Asks the base's newest-draw path. Only a body of the service shape makes the feed a service;
// `failing` is cleared so the stream's logging starts fresh. No counter is touched.
bool UpstreamFollower::probeService(Feed& feed) {
    NoEventPump pump;
    CurlTransfer probe(trimmedBase(feed.address.url) + "/api/v1/draws/newest", settings_.limits,
                       pump, settings_.trust);
    probe.failOnHttpError();
    const TransferResult result = probe.run();
    if (!result.ok() || detectUpstreamShape(result.body) != UpstreamShape::Service) {
        return false;
    }
    std::lock_guard lock(mutex_);
    feed.address.shape = UpstreamShape::Service;
    feed.failing = false;
    return true;
}

// The history fetch's outcome is ignored. `answered` is set either way, so an upstream that is
// down does not hold `answeredOnce` back.
bool UpstreamFollower::streamFrom(Feed& feed) {
    const std::string base = trimmedBase(feed.address.url);
    // What the stream missed while it was down, and an empty store's history.
    ask(feed, base + "/api/v1/draws?count=" + std::to_string(kServiceHistoryCount));
    {
        std::lock_guard lock(mutex_);
        feed.answered = true;
    }
    NoEventPump pump;
    TransferLimits limits = settings_.limits;
    limits.whole = std::chrono::milliseconds(0);
    limits.maxBodyBytes = SseParser::kDefaultMaxBytes;
    // The upstream sends a keep-alive every 15 s: a minute of silence is a dead peer.
    limits.stallBytesPerSecond = 1;
    limits.stallTime = std::chrono::seconds(60);
    CurlTransfer transfer(base + "/api/v1/stream", limits, pump, settings_.trust);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: text/event-stream");
    // Sent once an earlier stream gave an event id, so the upstream can resume from it.
    if (!feed.lastEventId.empty()) {
        headers = curl_slist_append(headers, ("Last-Event-ID: " + feed.lastEventId).c_str());
    }
    // The header list is set only when the transfer has a handle, and it is freed after `run`
    // returns.
    if (CURL* handle = transfer.handle()) {
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    }
    transfer.failOnHttpError();
    SseParser parser;
    // Returning false ends the transfer when the parser fails. Only "draw" events are read; one
    // that does not read as a service draw counts as malformed and the stream goes on.
    transfer.streamBodyTo([&](std::string_view piece) {
        parser.feed(piece);
        if (parser.failed()) {
            return false;
        }
        for (const SseEvent& event : parser.take()) {
            if (event.event != "draw") {
                continue;
            }
            Result<UpstreamReply> reply = readUpstreamReply(UpstreamShape::Service, event.data);
            if (!reply) {
                std::lock_guard lock(mutex_);
                ++feed.malformed;
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                ++feed.ok;
                feed.streaming = true;
            }
            feed.lastEventId = parser.lastEventId();
            take(feed, *reply, /*list=*/false);
        }
        return true;
    });
    // Also ends the stream when the follower turns inactive, so a replica that does not publish
    // holds no stream open.
    transfer.onProgress([this](const TransferProgress&) {
        std::lock_guard lock(mutex_);
        return !stopping_ && active_;
    });
    const TransferResult result = transfer.run();
    curl_slist_free_all(headers);
    bool delivered = false;
    {
        std::lock_guard lock(mutex_);
        delivered = feed.streaming;
        feed.streaming = false;
        // An end caused by stopping or deactivation is neither counted nor logged.
        if (stopping_ || !active_) {
            return delivered;
        }
        ++feed.failed;
    }
    // A parser failure is named before the transfer's reason; an empty reason is shown as
    // "closed".
    const std::string why = parser.failed() ? parser.failure() : result.reason;
    say("upstream " + feed.address.name + ": the stream ended: " +
        (why.empty() ? std::string("closed") : why) + " (connecting again)");
    return delivered;
}

void UpstreamFollower::run(std::size_t index) {
    Feed& feed = *feeds_[index];
    bool asked = false;  // since it became active
    std::int64_t streamBackoff = 1;
    while (true) {
        std::optional<std::int64_t> wanted;
        {
            std::unique_lock lock(mutex_);
            // Sleeps while inactive; only stopping or activation wakes it past this point.
            changed_.wait(lock, [this] { return stopping_ || active_; });
            if (stopping_) {
                return;
            }
            if (!feed.answered) {
                asked = false;
            }
            wanted = wanted_;
        }
        // Backoff runs 1, 2, 4, 8, 16, then 30 s. After a stream that delivered it is reset to 1,
        // the pause lasts 1 s, and it then doubles to 2.
        if (feed.address.shape == UpstreamShape::Service) {
            // A stream that delivered draws was a good connection: the next one comes soon.
            if (streamFrom(feed)) {
                streamBackoff = 1;
            }
            if (!pause(streamBackoff)) {
                return;
            }
            streamBackoff = std::min<std::int64_t>(streamBackoff * 2, 30);
            continue;
        }
        if (!asked) {
            // At start: the newest and, where the feed has one, its history list. An address
            // with no path and no shape is first taken for another pk10-service.
            asked = true;
            // A successful probe makes the shape Service, so the next round takes the stream path.
            if (!feed.address.shape && isBaseAddress(feed.address.url) && probeService(feed)) {
                continue;  // its stream's first round says it answered
            }
            const bool answered = ask(feed, feed.address.url);
            if (!feed.address.historyUrl.empty()) {
                ask(feed, feed.address.historyUrl);
            }
            // If the first ask failed and the shape is still unknown, the address may still be a
            // service's.
            if (!answered && !feed.address.shape && probeService(feed)) {
                continue;
            }
            // Set even when every ask failed: answered or failed to.
            std::lock_guard lock(mutex_);
            feed.answered = true;
            continue;
        }
        const std::int64_t now = unixNow();
        // With no wanted period, or none the calendar can place, the feed sleeps a minute unless
        // woken earlier.
        std::chrono::milliseconds wait{60'000};
        std::optional<std::int64_t> due;
        if (wanted) {
            if (const std::optional<std::int64_t> civil = calendar_.timeOf(*wanted)) {
                due = calendar_.unixTimeOf(*civil);
            }
        }
        if (due && now >= *due) {
            // Asked again while the period is out even once it reported: a feed may correct
            // itself, and the others may disagree with it.
            ask(feed, feed.address.url);
            bool reported = false;
            {
                std::lock_guard lock(mutex_);
                reported = book_.reported(index, *wanted);
            }
            // A period the newest list skipped: its history list may hold it.
            if (!reported && !feed.address.historyUrl.empty() && now - *due >= 10) {
                ask(feed, feed.address.historyUrl);
            }
            std::int64_t seconds = pollDelaySeconds(now - *due);
            if (reported) {
                // A reported period is asked at most every 5 s: at 20 s late the 1 s step becomes
                // 5 s.
                seconds = std::max<std::int64_t>(seconds, kReportedPollSeconds);
            }
            wait = std::chrono::seconds(seconds);
        } else if (due && now < *due) {
            // Asked at the start of the second the period falls due, not up to a second after.
            wait = std::chrono::seconds(*due - now) - millisecondsIntoSecond();
        }
        // Woken early when the wanted period changes.
        std::unique_lock lock(mutex_);
        // A floor of 1 ms. The wait ends early on stop, on a change of the wanted period, or on
        // deactivation.
        changed_.wait_for(lock, std::max(wait, std::chrono::milliseconds(1)),
                          [&] { return stopping_ || wanted_ != wanted || !active_; });
        if (stopping_) {
            return;
        }
    }
}

// Everything is written under one lock, so the counters and the book's figures come from the same
// moment.
void UpstreamFollower::writeMetrics(PrometheusText& out) {
    namespace names = metric_names;
    std::lock_guard lock(mutex_);
    out.family(names::kUpstreamRequests);
    for (const auto& feed : feeds_) {
        const std::string_view name = feed->address.name;
        const std::string_view family = names::kUpstreamRequests.name;
        out.sample(family, {{"upstream", name}, {"result", "ok"}}, feed->ok);
        out.sample(family, {{"upstream", name}, {"result", "failed"}}, feed->failed);
        out.sample(family, {{"upstream", name}, {"result", "malformed"}}, feed->malformed);
    }
    out.family(names::kUpstreamReportLag);
    for (const auto& feed : feeds_) {
        const QuorumBook::Figures figures = book_.figures(feed->index);
        out.histogram(names::kUpstreamReportLag.name, {{"upstream", feed->address.name}},
                      QuorumBook::kLagBounds, figures.lagCounts, figures.lagSum);
    }
    // The member pointer picks which of the book's figures a family shows, one sample per feed.
    const auto counter = [&](const MetricFamily& family,
                             std::uint64_t QuorumBook::Figures::*field) {
        out.family(family);
        for (const auto& feed : feeds_) {
            out.sample(family.name, {{"upstream", feed->address.name}},
                       book_.figures(feed->index).*field);
        }
    };
    counter(names::kUpstreamDisagreements, &QuorumBook::Figures::disagreements);
    counter(names::kUpstreamConflicts, &QuorumBook::Figures::conflicts);
    counter(names::kUpstreamRejected, &QuorumBook::Figures::rejected);
}

}  // namespace pk10
