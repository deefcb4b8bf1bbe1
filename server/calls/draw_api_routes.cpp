#include "server/calls/draw_api_routes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/civil_time.h"
#include "base/result.h"
#include "base/text_rules.h"
#include "draws/draw.h"
#include "server/calls/draw_csv_export.h"
#include "server/calls/draw_event_json.h"
#include "server/calls/protocol_calls.h"
#include "server/http/content_coding.h"
#include "server/http/entity_tag.h"

namespace pk10 {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNewestPath = "/api/v1/draws/newest";
constexpr std::string_view kPagePath = "/api/v1/draws";
constexpr std::string_view kHistoryPath = "/api/v1/draws.csv";
constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kNoCache = "no-cache";
// Draws older than the newest never change once stored.
constexpr std::string_view kImmutable = "public, max-age=86400, immutable";
// A history of days that are over: it may still be filled in by an import.
constexpr std::string_view kPastDays = "public, max-age=3600";
// How much of a client's parameter name an error repeats.
constexpr std::size_t kMaxNameEcho = 64;
// The shortest a draw of a page can be in JSON, its separating comma included:
// {"period":1,"numbers":[1,2,3,4,5,6,7,8,9,10],"drawn_at":null},
constexpr std::size_t kShortestDrawJsonBytes = 62;

std::string dump(const Json& json) {
    // Parameter names come from the client: bytes that are no UTF-8 must not throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

HttpReply jsonReply(int status, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = kJson;
    reply.body = std::move(body);
    reply.route = ProtocolCalls::Api;
    return reply;
}

HttpReply errorReply(int status, std::string message) {
    return jsonReply(status, dump(Json{{"error", std::move(message)}}));
}

// The reply, compressed as the client takes it when the text is long enough, or a 304 without
// a body when the client holds it already.
HttpReply tagged(const HttpRequest& request, const EncodedText& text, std::string_view etag,
                 std::string_view cacheControl) {
    HttpReply reply = jsonReply(200, {});
    reply.cacheControl = cacheControl;
    text.answer(request, etag, reply);
    return reply;
}

std::optional<int> parseCount(std::string_view text) {
    int value = 0;
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > DrawApiRoutes::kMaxCount) {
        return std::nullopt;
    }
    return value;
}

// Calls `take(name, value)` for each parameter of `query` until it gives an error.
template <typename Take>
Result<void> forEachParameter(std::string_view query, Take take) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const std::size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (Result<void> taken = take(name, value); !taken) {
            return taken;
        }
    }
    return {};
}

Error unknownParameter(std::string_view name) {
    return Error{"unknown parameter: " + std::string(name.substr(0, kMaxNameEcho))};
}

struct PageQuery {
    int count = DrawApiRoutes::kDefaultCount;
    std::optional<std::int64_t> before;
};

// count and before, each at most once; anything else is refused naming what was wrong.
Result<PageQuery> readPageQuery(std::string_view query) {
    PageQuery page;
    bool haveCount = false;
    Result<void> read =
        forEachParameter(query, [&](std::string_view name, std::string_view value) -> Result<void> {
            if (name == "count") {
                const std::optional<int> count = parseCount(value);
                if (haveCount || !count) {
                    return Error{haveCount ? "count is given twice"
                                           : "count must be a whole number from 1 to " +
                                                 std::to_string(DrawApiRoutes::kMaxCount)};
                }
                haveCount = true;
                page.count = *count;
            } else if (name == "before") {
                const std::optional<PeriodNumber> before = parsePeriod(value);
                if (page.before || !before) {
                    return Error{page.before ? "before is given twice" : "before must be a period"};
                }
                page.before = *before;
            } else {
                return unknownParameter(name);
            }
            return {};
        });
    if (!read) {
        return Error{read.error()};
    }
    return page;
}

// The days a history spans, as the bounds of their draw times.
struct HistoryQuery {
    std::string fromDay;
    std::string toDay;
    std::int64_t fromDays = 0;
    std::int64_t toDays = 0;
};

// A day as "YYYY-MM-DD", its count of days since 1970-01-01.
std::optional<std::int64_t> parseDay(std::string_view text) {
    if (text.size() != 10) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> start = parseCivilTime(std::string(text) + " 00:00:00");
    if (!start) {
        return std::nullopt;
    }
    return *start / 86400;
}

// from (required) and to (the same day when left out); to not before from.
Result<HistoryQuery> readHistoryQuery(std::string_view query) {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    HistoryQuery history;
    Result<void> read =
        forEachParameter(query, [&](std::string_view name, std::string_view value) -> Result<void> {
            if (name != "from" && name != "to") {
                return unknownParameter(name);
            }
            std::optional<std::int64_t>& day = name == "from" ? from : to;
            const std::optional<std::int64_t> parsed = parseDay(value);
            if (day || !parsed) {
                return Error{std::string(name) +
                             (day ? " is given twice" : " must be a day: YYYY-MM-DD")};
            }
            day = parsed;
            (name == "from" ? history.fromDay : history.toDay) = value;
            return {};
        });
    if (!read) {
        return Error{read.error()};
    }
    if (!from) {
        return Error{"from is required: a day, YYYY-MM-DD"};
    }
    if (!to) {
        to = from;
        history.toDay = history.fromDay;
    }
    if (*to < *from) {
        return Error{"to must not be before from"};
    }
    history.fromDays = *from;
    history.toDays = *to;
    return history;
}

// The JSON of a page: up to `count` of `draws` (newest first), and where the next one starts
// when `more` are known to follow.
template <typename Iterator>
std::string pageJson(Iterator first, Iterator last, bool more, const Clock& clock) {
    Json draws = Json::array();
    for (auto it = first; it != last; ++it) {
        const std::optional<std::int64_t> drawn = parseCivilTime(it->drawTime);
        draws.push_back(Json{{"period", it->period},
                             {"numbers", carNumbers(it->numbers)},
                             {"drawn_at", drawn ? Json(rfc3339(clock, *drawn)) : Json()}});
    }
    Json body;
    body["draws"] = std::move(draws);
    body["next_before"] = more && first != last ? Json((last - 1)->period) : Json();
    return dump(body);
}

HttpReply busyReply() {
    HttpReply reply = errorReply(503, "busy: try again shortly");
    reply.retryAfter = "1";
    return reply;
}

}  // namespace

DrawApiRoutes::DrawApiRoutes(const DrawCache& draws, const Clock& clock,
                             const DrawSchedule& schedule)
    : draws_(draws), clock_(clock), schedule_(schedule) {}

HttpReply DrawApiRoutes::answer(const HttpRequest& request) const {
    const bool isNewest = request.path == kNewestPath;
    const bool isHistory = request.path == kHistoryPath;
    if (!isNewest && !isHistory && request.path != kPagePath) {
        return errorReply(404, "not found");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        HttpReply reply = errorReply(405, "method not allowed: use GET or HEAD");
        reply.allow = "GET, HEAD";
        return reply;
    }
    return isNewest ? newest(request) : isHistory ? history(request) : page(request);
}

HttpReply DrawApiRoutes::newest(const HttpRequest& request) const {
    if (!request.query.empty()) {
        const std::string_view name = request.query.substr(0, request.query.find('='));
        return errorReply(400, unknownParameter(name).message);
    }
    const std::optional<StoredDraw> newest = draws_.newest();
    if (!newest) {
        return errorReply(503, "no draw yet");
    }
    // Weak: server_time changes every second while the draw it describes does not.
    return tagged(request, EncodedText(drawEventJson(*newest, schedule_, clock_)),
                  "W/\"" + std::to_string(newest->period) + "\"", kNoCache);
}

HttpReply DrawApiRoutes::page(const HttpRequest& request) const {
    Result<PageQuery> query = readPageQuery(request.query);
    if (!query) {
        return errorReply(400, query.error());
    }
    const auto recent = draws_.recent();
    // Newest first: the draws older than `before` start at the first period below it.
    const auto first = query->before
                           ? std::find_if(recent->begin(), recent->end(),
                                          [before = *query->before](const StoredDraw& draw) {
                                              return draw.period < before;
                                          })
                           : recent->begin();
    const auto available = static_cast<std::size_t>(recent->end() - first);
    const auto count = static_cast<std::size_t>(query->count);
    const auto last = first + static_cast<std::ptrdiff_t>(std::min(available, count));
    // A page that runs into the end of the cache, with older draws in the store, is theirs.
    const bool older = draws_.olderInStore();
    if (query->before && older && reader_ != nullptr && available <= count) {
        return storedPage(request, *query->before, query->count);
    }
    const bool more = last != recent->end() || older;
    // Below the newest, a page never changes: new draws come after it, and what is stored
    // stays. A page that holds the newest draw may still change.
    const bool fixed = query->before && first != recent->begin();
    const std::string_view cacheControl = fixed ? kImmutable : kNoCache;
    // A page is what its snapshot holds from `first`: pages asked for alike are the same.
    const PageKey key{query->count, first == recent->end() ? -1 : first->period};
    if (std::optional<CachedPage> kept = cachedPage(recent, key)) {
        return tagged(request, *kept->text, kept->etag, cacheControl);
    }
    CachedPage made;
    made.text = std::make_shared<const EncodedText>(pageJson(first, last, more, clock_));
    made.etag = "\"" + contentHash(made.text->text()) + "\"";
    HttpReply reply = tagged(request, *made.text, made.etag, cacheControl);
    if (made.text->compressible()) {
        keepPage(recent, key, std::move(made));
    }
    return reply;
}

std::optional<DrawApiRoutes::CachedPage> DrawApiRoutes::cachedPage(const Snapshot& snapshot,
                                                                   const PageKey& key) const {
    std::lock_guard lock(pagesMutex_);
    if (pagesOf_ != snapshot) {
        return std::nullopt;
    }
    const auto found = pages_.find(key);
    return found == pages_.end() ? std::nullopt : std::optional<CachedPage>(found->second);
}

void DrawApiRoutes::keepPage(const Snapshot& snapshot, const PageKey& key, CachedPage page) const {
    std::lock_guard lock(pagesMutex_);
    if (pagesOf_ != snapshot) {
        pages_.clear();
        pagesOf_ = snapshot;
    }
    if (pages_.size() < kMaxCachedPages) {
        pages_.try_emplace(key, std::move(page));
    }
}

HttpReply DrawApiRoutes::storedPage(const HttpRequest& request, std::int64_t before,
                                    int count) const {
    // The head goes out before the read, so whether the body is compressed is told by the
    // count asked: compressed when even the shortest draws would pass kCompressAbove (fewer
    // come only at the start of the history).
    const bool compressible =
        static_cast<std::size_t>(count) * kShortestDrawJsonBytes > kCompressAbove;
    const ContentCoding coding =
        compressible ? preferredCoding(request.acceptEncoding) : ContentCoding::Identity;
    // Below the cache, a page is fixed by its parameters: tagged by them, it needs no read to
    // tell the client it has it.
    std::string etag =
        codedEtag("W/\"" + std::to_string(before) + "-" + std::to_string(count) + "\"", coding);
    HttpReply reply = jsonReply(200, {});
    reply.etag = std::move(etag);
    reply.cacheControl = kImmutable;
    if (compressible) {
        reply.vary = "Accept-Encoding";
    }
    if (ifNoneMatchHolds(request.ifNoneMatch, reply.etag)) {
        reply.status = 304;
        reply.contentType.clear();
        return reply;
    }
    std::shared_ptr<void> place = reader_->admit();
    if (!place) {
        return busyReply();
    }
    auto stream = std::make_shared<HttpStream>(std::string(), 256 * 1024, std::string(),
                                               std::chrono::hours(1), HttpStream::Framing::Chunked);
    reader_->post([stream, place = std::move(place), before, count, coding,
                   &clock = clock_](DrawStore& store) {
        std::vector<StoredDraw> draws;
        std::string error;
        // One more than the page tells whether another follows.
        if (!store.loadBefore(before, static_cast<std::size_t>(count) + 1, draws, error)) {
            stream->fail();
            return;
        }
        const bool more = draws.size() > static_cast<std::size_t>(count);
        const auto last = draws.begin() + std::min<std::ptrdiff_t>(count, std::ssize(draws));
        std::string text = pageJson(draws.begin(), last, more, clock);
        if (coding != ContentCoding::Identity) {
            std::optional<std::string> coded = compressText(text, coding);
            if (!coded) {
                stream->fail();
                return;
            }
            text = std::move(*coded);
        }
        stream->push(text);
        stream->end();
    });
    reply.stream = std::move(stream);
    reply.contentEncoding = codingName(coding);
    return reply;
}

HttpReply DrawApiRoutes::history(const HttpRequest& request) const {
    Result<HistoryQuery> query = readHistoryQuery(request.query);
    if (!query) {
        return errorReply(400, query.error());
    }
    if (reader_ == nullptr) {
        return errorReply(503, "the history is not served here");
    }
    std::shared_ptr<void> place = reader_->admit();
    if (!place) {
        return busyReply();
    }
    const std::int64_t now = clock_.unixNow();
    const std::int64_t today = (now + clock_.utcOffsetAt(now)) / 86400;
    HttpReply reply;
    reply.route = ProtocolCalls::Api;
    reply.contentType = "text/csv; charset=utf-8";
    reply.contentDisposition = "attachment; filename=\"pk10-draws-" + query->fromDay +
                               (query->toDay == query->fromDay ? "" : "-to-" + query->toDay) +
                               ".csv\"";
    reply.cacheControl = query->toDays < today ? kPastDays : kNoCache;
    reply.stream = DrawCsvExport::start(*reader_, std::move(place), query->fromDay + " 00:00:00",
                                        query->toDay + " 23:59:59");
    return reply;
}

}  // namespace pk10
