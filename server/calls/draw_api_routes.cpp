#include "server/calls/draw_api_routes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/civil_time.h"
#include "base/result.h"
#include "base/text_rules.h"
#include "draws/draw.h"
#include "server/calls/draw_event_json.h"
#include "server/calls/protocol_calls.h"

namespace pk10 {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNewestPath = "/api/v1/draws/newest";
constexpr std::string_view kPagePath = "/api/v1/draws";
constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kNoCache = "no-cache";
// Draws older than the newest never change once stored.
constexpr std::string_view kImmutable = "public, max-age=86400, immutable";
// How much of a client's parameter name an error repeats.
constexpr std::size_t kMaxNameEcho = 64;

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

// FNV-1a, 64 bits: a page's tag changes whenever its bytes do.
std::string contentTag(std::string_view body) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char text[19];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view opaque(std::string_view tag) {
    return tag.starts_with("W/") ? tag.substr(2) : tag;
}

// If-None-Match compares weakly (RFC 9110, 13.1.2): "*" or any listed tag equal to ours.
bool matches(std::string_view ifNoneMatch, std::string_view etag) {
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        const std::string_view tag = trimmed(ifNoneMatch.substr(0, comma));
        if (tag == "*" || (!tag.empty() && opaque(tag) == opaque(etag))) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        ifNoneMatch.remove_prefix(comma + 1);
    }
    return false;
}

// The reply, or a 304 without a body when the client holds it already.
HttpReply tagged(const HttpRequest& request, std::string body, std::string etag,
                 std::string_view cacheControl) {
    HttpReply reply = jsonReply(200, std::move(body));
    if (matches(request.ifNoneMatch, etag)) {
        reply.status = 304;
        reply.body.clear();
        reply.contentType.clear();
    }
    reply.etag = std::move(etag);
    reply.cacheControl = cacheControl;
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

struct PageQuery {
    int count = DrawApiRoutes::kDefaultCount;
    std::optional<std::int64_t> before;
};

// count and before, each at most once; anything else is refused naming what was wrong.
Result<PageQuery> readPageQuery(std::string_view query) {
    PageQuery page;
    bool haveCount = false;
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
            return Error{"unknown parameter: " + std::string(name.substr(0, kMaxNameEcho))};
        }
    }
    return page;
}

}  // namespace

DrawApiRoutes::DrawApiRoutes(const DrawCache& draws, const Clock& clock,
                             std::int64_t intervalSeconds)
    : draws_(draws), clock_(clock), intervalSeconds_(intervalSeconds) {}

HttpReply DrawApiRoutes::answer(const HttpRequest& request) const {
    const bool isNewest = request.path == kNewestPath;
    if (!isNewest && request.path != kPagePath) {
        return errorReply(404, "not found");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        HttpReply reply = errorReply(405, "method not allowed: use GET or HEAD");
        reply.allow = "GET, HEAD";
        return reply;
    }
    return isNewest ? newest(request) : page(request);
}

HttpReply DrawApiRoutes::newest(const HttpRequest& request) const {
    if (!request.query.empty()) {
        const std::string_view name = request.query.substr(0, request.query.find('='));
        return errorReply(400, "unknown parameter: " + std::string(name.substr(0, kMaxNameEcho)));
    }
    const std::optional<StoredDraw> newest = draws_.newest();
    if (!newest) {
        return errorReply(503, "no draw yet");
    }
    // Weak: server_time changes every second while the draw it describes does not.
    return tagged(request, drawEventJson(*newest, intervalSeconds_, clock_),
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
    const auto last = first + static_cast<std::ptrdiff_t>(
                                  std::min(available, static_cast<std::size_t>(query->count)));
    Json draws = Json::array();
    for (auto it = first; it != last; ++it) {
        const std::optional<std::int64_t> drawn = parseCivilTime(it->drawTime);
        draws.push_back(Json{{"period", it->period},
                             {"numbers", carNumbers(it->numbers)},
                             {"drawn_at", drawn ? Json(rfc3339(clock_, *drawn)) : Json()}});
    }
    const bool more = last != recent->end();
    Json body;
    body["draws"] = std::move(draws);
    body["next_before"] = more ? Json((last - 1)->period) : Json();
    // A full page behind the newest, with older draws still after it, is fixed for good;
    // a page that holds the newest, or runs into the end of what is kept, may still change.
    const bool fixed = query->before && first != recent->begin() && more;
    std::string text = dump(body);
    std::string etag = contentTag(text);
    return tagged(request, std::move(text), std::move(etag), fixed ? kImmutable : kNoCache);
}

}  // namespace pk10
