#include "server/game/upstream_reply.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <iterator>
#include <limits>
#include <utility>

#include "base/text_rules.h"

namespace pk10 {
namespace {

using Json = nlohmann::json;

constexpr int kCars = 10;
// How much of a feed's text a rejected line or an error repeats.
constexpr std::size_t kMaxEcho = 40;
constexpr std::size_t kMaxMessageEcho = 200;
// A time text is a few dozen bytes; a longer one is no time and is not carried into logs.
constexpr std::size_t kMaxTimeText = 64;
// A feed gone wrong may send a million bad rows; the log wants the first few and a count.
constexpr std::size_t kMaxRejectedLines = 100;

// The names one shape gives the members of a draw.
struct DrawMembers {
    std::string_view period;
    std::string_view numbers;
    std::string_view time;
};

constexpr DrawMembers kRowMembers{"expect", "opencode", "opentime"};
constexpr DrawMembers kPreDrawMembers{"preDrawIssue", "preDrawCode", "preDrawTime"};
constexpr DrawMembers kServiceMembers{"period", "numbers", "drawn_at"};

// At most `limit` bytes of `text`, cut before a UTF-8 continuation byte so a cut character
// does not spoil the log line.
std::string echo(std::string_view text, std::size_t limit = kMaxEcho) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end)) + "…";
}

const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(std::string(name));
    return found == object.end() ? nullptr : &*found;
}

std::string textMember(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A value as a rejected line shows it, without dumping it: a nested value may be deep.
std::string shown(const Json& value) {
    if (value.is_string()) {
        return "\"" + echo(value.get_ref<const std::string&>()) + "\"";
    }
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    return std::string("a value of type ") + value.type_name();
}

// Digits only, positive, within int64: "+5", " 5" and "5.0" are no periods.
std::optional<std::int64_t> periodFromText(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t period = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), period);
    if (ec != std::errc() || end != text.data() + text.size() || period <= 0) {
        return std::nullopt;
    }
    return period;
}

// A period given as a text of digits or as a JSON integer.
Result<std::int64_t> readPeriod(const Json* value, std::string_view name) {
    if (value == nullptr) {
        return Error{"no " + std::string(name)};
    }
    if (value->is_string()) {
        if (const auto period = periodFromText(value->get_ref<const std::string&>())) {
            return *period;
        }
    } else if (value->is_number_unsigned()) {
        const auto period = value->get<std::uint64_t>();
        if (period > 0 &&
            period <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(period);
        }
    } else if (value->is_number_integer() && value->get<std::int64_t>() > 0) {
        return value->get<std::int64_t>();
    }
    return Error{std::string(name) + " " + shown(*value) + " is not a period number"};
}

// The cars of a ranking as "01,06,…"; `text` is how the feed wrote them, for the error.
Result<std::string> rankingText(const std::vector<std::int64_t>& cars, std::string_view text) {
    const std::string notRanking = echo(text) + " is not a ranking of the ten cars: ";
    // Reading stops at the eleventh number: a longer list is no nearer to a ranking.
    if (std::ssize(cars) > kCars) {
        return Error{notRanking + "more than 10 numbers"};
    }
    if (std::ssize(cars) < kCars) {
        return Error{notRanking + std::to_string(cars.size()) +
                     (cars.size() == 1 ? " number" : " numbers") + ", not 10"};
    }
    std::array<bool, kCars + 1> seen{};
    std::string numbers;
    for (const std::int64_t car : cars) {
        if (car < 1 || car > kCars) {
            return Error{notRanking + std::to_string(car) + " is no car"};
        }
        const int number = static_cast<int>(car);
        if (seen[number]) {
            return Error{notRanking + twoDigits(number) + " comes twice"};
        }
        seen[number] = true;
        if (!numbers.empty()) {
            numbers += ',';
        }
        numbers += twoDigits(number);
    }
    return numbers;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Numbers as a JSON list of integers.
Result<std::string> rankingOfList(const Json& list) {
    std::vector<std::int64_t> cars;
    std::string text;
    for (const Json& car : list) {
        // A value beyond int64 is named as the feed wrote it rather than cut to fit.
        if (!car.is_number_integer() ||
            (car.is_number_unsigned() &&
             car.get<std::uint64_t>() >
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            return Error{"numbers hold " + shown(car) + ", not car numbers"};
        }
        cars.push_back(car.get<std::int64_t>());
        if (!text.empty()) {
            text += ',';
        }
        text += shown(car);
        if (std::ssize(cars) > kCars) {
            break;
        }
    }
    return rankingText(cars, "[" + text + "]");
}

std::string timeText(const Json* value) {
    if (value == nullptr || !value->is_string() ||
        value->get_ref<const std::string&>().size() > kMaxTimeText) {
        return {};
    }
    return value->get<std::string>();
}

// One draw of a reply; an Error is a whole rejected line, starting with the period when it is
// known and with `place` when not.
Result<UpstreamDraw> readDraw(const Json& row, const DrawMembers& names, std::string_view place) {
    if (!row.is_object()) {
        return Error{std::string(place) + ": " + shown(row) + " is not a draw"};
    }
    Result<std::int64_t> period = readPeriod(member(row, names.period), names.period);
    if (!period) {
        return Error{std::string(place) + ": " + period.error()};
    }
    const std::string label = "period " + std::to_string(*period) + ": ";
    const Json* numbers = member(row, names.numbers);
    if (numbers == nullptr) {
        return Error{label + "no " + std::string(names.numbers)};
    }
    Result<std::string> ranking =
        numbers->is_string() ? canonicalDrawNumbers(numbers->get_ref<const std::string&>())
        : numbers->is_array()
            ? rankingOfList(*numbers)
            : Result<std::string>(Error{std::string(names.numbers) + " " + shown(*numbers) +
                                        " is not a list of numbers"});
    if (!ranking) {
        return Error{label + ranking.error()};
    }
    return UpstreamDraw{*period, std::move(*ranking), timeText(member(row, names.time))};
}

// Newest first, each period once. A period given twice with different numbers is rejected:
// which ranking is true cannot be told from the reply.
template <typename Reject>
void settle(std::vector<UpstreamDraw> found, UpstreamReply& reply, Reject reject) {
    std::stable_sort(found.begin(), found.end(), [](const UpstreamDraw& a, const UpstreamDraw& b) {
        return a.period > b.period;
    });
    for (auto first = found.begin(); first != found.end();) {
        const auto last = std::find_if(first, found.end(), [&](const UpstreamDraw& draw) {
            return draw.period != first->period;
        });
        const auto other = std::find_if(
            first, last, [&](const UpstreamDraw& draw) { return draw.numbers != first->numbers; });
        if (other != last) {
            reject("period " + std::to_string(first->period) + ": given with different numbers, " +
                   first->numbers + " and " + other->numbers);
        } else {
            UpstreamDraw draw = *first;
            const auto timed = std::find_if(
                first, last, [](const UpstreamDraw& d) { return !d.publishedAt.empty(); });
            if (timed != last) {
                draw.publishedAt = timed->publishedAt;
            }
            reply.draws.push_back(std::move(draw));
        }
        first = last;
    }
}

void readDrawList(const Json& list, const DrawMembers& names, UpstreamReply& reply) {
    std::size_t unlisted = 0;
    const auto reject = [&](std::string line) {
        if (reply.rejected.size() < kMaxRejectedLines) {
            reply.rejected.push_back(std::move(line));
        } else {
            ++unlisted;
        }
    };
    std::vector<UpstreamDraw> found;
    std::size_t place = 0;
    for (const Json& row : list) {
        ++place;
        Result<UpstreamDraw> draw = readDraw(row, names, "row " + std::to_string(place));
        if (draw) {
            found.push_back(std::move(*draw));
        } else {
            reject(draw.error());
        }
    }
    settle(std::move(found), reply, reject);
    if (unlisted > 0) {
        reply.rejected.push_back("… and " + std::to_string(unlisted) + " more left out");
    }
}

void readOneDraw(const Json& object, const DrawMembers& names, UpstreamReply& reply) {
    Result<UpstreamDraw> draw = readDraw(object, names, "the draw");
    if (draw) {
        reply.draws.push_back(std::move(*draw));
    } else {
        reply.rejected.push_back(draw.error());
    }
}

// What a reply says of itself, when it says anything, for an error naming what is wrong.
std::string feedSays(const Json& root) {
    for (const std::string_view name : {"message", "msg", "error"}) {
        if (const std::string text = textMember(root, name); !text.empty()) {
            return ": " + echo(text, kMaxMessageEcho);
        }
    }
    return {};
}

Error wrongEnvelope(const Json& root, std::string_view what) {
    return Error{"not a reply of the expected shape: " + std::string(what) + feedSays(root)};
}

// errorCode and businessCode: 0 (or "0") is success, anything else the feed's failure.
bool codeIsZero(const Json& code) {
    return (code.is_number_integer() && code.get<std::int64_t>() == 0) ||
           (code.is_string() && code.get_ref<const std::string&>() == "0");
}

Result<UpstreamReply> readRows(const Json& root) {
    const Json* data = member(root, "data");
    if (data == nullptr || !data->is_array()) {
        return wrongEnvelope(root, "no \"data\" list of rows");
    }
    UpstreamReply reply;
    readDrawList(*data, kRowMembers, reply);
    return reply;
}

Result<UpstreamReply> readPreDraw(const Json& root) {
    const Json* code = member(root, "errorCode");
    if (code == nullptr) {
        return wrongEnvelope(root, "no \"errorCode\"");
    }
    if (!codeIsZero(*code)) {
        return Error{"the feed failed: errorCode " + shown(*code) + feedSays(root)};
    }
    const Json* result = member(root, "result");
    if (result == nullptr || !result->is_object()) {
        return wrongEnvelope(root, "no \"result\" object");
    }
    if (const Json* business = member(*result, "businessCode");
        business != nullptr && !codeIsZero(*business)) {
        const std::string says = feedSays(*result);
        return Error{"the feed failed: businessCode " + shown(*business) +
                     (says.empty() ? feedSays(root) : says)};
    }
    const Json* data = member(*result, "data");
    UpstreamReply reply;
    if (data != nullptr && data->is_array()) {
        readDrawList(*data, kPreDrawMembers, reply);
    } else if (data != nullptr && data->is_object()) {
        readOneDraw(*data, kPreDrawMembers, reply);
        if (Result<std::int64_t> next = readPeriod(member(*data, "drawIssue"), "drawIssue")) {
            reply.nextPeriod = *next;
            reply.nextAt = timeText(member(*data, "drawTime"));
        }
    } else {
        return wrongEnvelope(root, "\"result.data\" is neither a draw nor a list of draws");
    }
    return reply;
}

Result<UpstreamReply> readService(const Json& root) {
    UpstreamReply reply;
    if (const Json* draws = member(root, "draws")) {
        if (!draws->is_array()) {
            return wrongEnvelope(root, "\"draws\" is not a list");
        }
        readDrawList(*draws, kServiceMembers, reply);
    } else if (member(root, "period") != nullptr) {
        readOneDraw(root, kServiceMembers, reply);
        if (Result<std::int64_t> next = readPeriod(member(root, "next_period"), "next_period")) {
            reply.nextPeriod = *next;
            reply.nextAt = timeText(member(root, "next_at"));
        }
    } else if (const std::string error = textMember(root, "error"); !error.empty()) {
        // The service's own error reply: {"error": "no draw yet"}.
        return Error{"the service says: " + echo(error, kMaxMessageEcho)};
    } else {
        return wrongEnvelope(root, "neither a draw (\"period\") nor a page (\"draws\")");
    }
    return reply;
}

Result<Json> parseReply(std::string_view body) {
    if (body.size() > kMaxUpstreamReplyBytes) {
        return Error{"the reply is over 4 MiB (" + std::to_string(body.size()) + " bytes)"};
    }
    try {
        return Json::parse(body.begin(), body.end());
    } catch (const Json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at …": the part after the tag says where.
        std::string_view what = error.what();
        if (const std::size_t tag = what.find("] "); tag != std::string_view::npos) {
            what.remove_prefix(tag + 2);
        }
        // Its "last read" holds the reply's own bytes, maybe no UTF-8: a log line written as
        // JSON must not fail on them.
        std::string text(what);
        std::replace_if(
            text.begin(), text.end(),
            [](char c) {
                return static_cast<unsigned char>(c) < 0x20 ||
                       static_cast<unsigned char>(c) >= 0x7F;
            },
            '?');
        return Error{"the reply is not JSON: " + echo(text, kMaxMessageEcho)};
    }
}

}  // namespace

std::optional<UpstreamShape> upstreamShapeNamed(std::string_view name) {
    for (const UpstreamShape shape :
         {UpstreamShape::Service, UpstreamShape::Rows, UpstreamShape::PreDraw}) {
        const std::string_view known = upstreamShapeName(shape);
        // Operators write "PreDraw" as the feed spells it as often as "predraw".
        if (std::equal(name.begin(), name.end(), known.begin(), known.end(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            })) {
            return shape;
        }
    }
    return std::nullopt;
}

std::string_view upstreamShapeName(UpstreamShape shape) {
    switch (shape) {
        case UpstreamShape::Service:
            return "service";
        case UpstreamShape::Rows:
            return "rows";
        case UpstreamShape::PreDraw:
            return "predraw";
    }
    return "service";
}

Result<UpstreamReply> readUpstreamReply(UpstreamShape shape, std::string_view body) {
    try {
        Result<Json> root = parseReply(body);
        if (!root) {
            return Error{root.error()};
        }
        if (!root->is_object()) {
            return wrongEnvelope(*root, "the reply is no JSON object");
        }
        switch (shape) {
            case UpstreamShape::Rows:
                return readRows(*root);
            case UpstreamShape::PreDraw:
                return readPreDraw(*root);
            case UpstreamShape::Service:
                break;
        }
        return readService(*root);
    } catch (const std::exception& error) {
        // Out of memory, in effect: the reply is refused rather than the service stopped.
        return Error{std::string("the reply could not be read: ") + error.what()};
    }
}

std::optional<UpstreamShape> detectUpstreamShape(std::string_view body) {
    try {
        Result<Json> root = parseReply(body);
        if (!root || !root->is_object()) {
            return std::nullopt;
        }
        if (member(*root, "errorCode") != nullptr || member(*root, "result") != nullptr) {
            return UpstreamShape::PreDraw;
        }
        if (const Json* data = member(*root, "data"); data != nullptr && data->is_array()) {
            return UpstreamShape::Rows;
        }
        if (member(*root, "period") != nullptr || member(*root, "draws") != nullptr) {
            return UpstreamShape::Service;
        }
    } catch (const std::exception&) {
        // Too little memory to tell is not telling.
    }
    return std::nullopt;
}

Result<std::string> canonicalDrawNumbers(std::string_view text) {
    std::vector<std::int64_t> cars;
    std::string_view rest = trimmed(text);
    while (std::ssize(cars) <= kCars) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = trimmed(rest.substr(0, comma));
        int car = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), car);
        // One or two digits: "1" and "01"; a sign, "001" or "1.0" is no car number.
        if (piece.empty() || piece.size() > 2 || piece.front() < '0' || piece.front() > '9' ||
            ec != std::errc() || end != piece.data() + piece.size()) {
            return Error{echo(text) + " is not a ranking of the ten cars: \"" + echo(piece) +
                         "\" is no car number"};
        }
        cars.push_back(car);
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return rankingText(cars, text);
}

}  // namespace pk10
