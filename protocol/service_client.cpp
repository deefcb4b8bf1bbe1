/*
 * Talks to the draw service. init tries "init" through a short-lived ServiceRequest up to
 * kInitAttempts times, running one pump step after each failure, then takes the reply's settings
 * and points the long-lived drawRequest_ at their drawurl, which newestDraw and selectDraw then
 * use. Failures become lastError_: a prefix, then the reply's msg, then its errcode. A problem
 * found locally is first written into the reply with setFailure under code "9999". When the init
 * URL is https, every address the settings hand out must be https too, or init fails and clears
 * the settings.
 */
#include "protocol/service_client.h"

#include <cctype>

#include "base/text_rules.h"
#include "protocol/codec.h"

namespace pk10 {
namespace {

constexpr int kInitAttempts = 10;
constexpr std::string_view kInitFailed = "初始化连接服务器失败！：";
constexpr std::string_view kDrawsFailed = "获取最新开奖数据失败!";
constexpr std::string_view kErrorCode = " 错误代码：";
constexpr std::string_view kPeriodFailed = "最新期号获取失败!";
constexpr std::string_view kBadDrawData = "服务器返回的数据格式错误";
constexpr std::string_view kNoResponse = "服务器访问失败!";

// The draw table sits in the reply as the value of a "data" member inside a JSON text that is
// itself the envelope's "data" string: `"data":"{\"data\":\"<payload>\"}"}`.
constexpr std::string_view kPayloadStartMarker = "data\\";
// Searching for "data\" passes over the envelope's own "data" key, which is followed by a plain
// quote, and lands on the inner, escaped one.
constexpr std::size_t kPayloadStartOffset = 9;  // past d a t a \ " : \ "
constexpr std::string_view kPayloadEndMarker = "\"}\"";
// Line ends inside the payload, escaped once by the inner and once by the outer JSON text.
constexpr std::string_view kEscapedLineEnd = "\\\\r\\\\n";

// For example, msg "X" and errcode "12" give prefix + "X" + kErrorCode + "12".
std::string failureText(std::string_view prefix, const JsonReply& reply) {
    return std::string(prefix) + reply.msg() + std::string(kErrorCode) + reply.errcode();
}

// Matches are found left to right without overlap: "aaa" with "aa" replaced by "b" gives "ba".
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t hit = text.find(from); hit != std::string_view::npos;
         hit = text.find(from, start)) {
        out.append(text.substr(start, hit - start));
        out.append(to);
        start = hit + from.size();
    }
    out.append(text.substr(start));
    return out;
}

bool isHttps(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) {
            return false;
        }
    }
    return true;
}

// A service reached over TLS must hand out only TLS addresses: a plain one would send the
// draws, the advert or an update around the check of the service's certificate.
std::optional<std::string> plainAddressOf(const AppSettings& settings) {
    // Empty addresses are skipped. The first plain one, in this order, is returned for the error
    // text.
    for (const std::string* url : {&settings.drawurl, &settings.newphase, &settings.advert1,
                                   &settings.advert2, &settings.proupurl}) {
        if (!url->empty() && !isHttps(*url)) {
            return *url;
        }
    }
    return std::nullopt;
}

}  // namespace

bool fallbackAllowed(std::string_view from, std::string_view to) {
    return !isHttps(from) || isHttps(to);
}

ServiceClient::ServiceClient(HttpTransport& transport, const Clock& clock, const Uptime& uptime,
                             EventPump& pump)
    : transport_(transport),
      clock_(clock),
      uptime_(uptime),
      pump_(pump),
      drawRequest_(transport, clock, uptime) {}

bool ServiceClient::init(const std::string& initUrl, std::int32_t appId) {
    ServiceRequest request(transport_, clock_, uptime_);
    request.setEndpoint(initUrl, appId);
    bool connected = false;
    // The same request is reused, so the endpoint is set once, and the loop stops at the first
    // success.
    for (int attempt = 0; attempt < kInitAttempts && !connected; ++attempt) {
        connected = request.call(initReply_, "init", {}, false);
        if (!connected) {
            pump_.pumpOnce();
        }
    }
    if (!connected) {
        lastError_ = failureText(kInitFailed, initReply_);
        return false;
    }
    // The settings are taken before the https check so plainAddressOf can inspect them, and they
    // are wiped if refused, so copySettings hands out nothing from that service.
    parseSettings(initReply_, settings_);
    if (isHttps(initUrl)) {
        if (const auto plain = plainAddressOf(settings_)) {
            ServiceRequest::setFailure(initReply_, "9999",
                                       std::string(kNoResponse) + "（" + initUrl +
                                           " handed out a plain-HTTP address, " + *plain + "）",
                                       "");
            lastError_ = failureText(kInitFailed, initReply_);
            settings_ = {};
            return false;
        }
    }
    newphaseUrl_ = settings_.newphase;
    drawRequest_.setEndpoint(settings_.drawurl, appId);
    return true;
}

void ServiceClient::parseSettings(const JsonReply& reply, AppSettings& target) {
    target.drawurl = reply.memberText("drawurl");
    target.newphase = reply.memberText("newphase");
    target.advert1 = reply.memberText("advert1");
    target.advert2 = reply.memberText("advert2");
    target.version = reply.memberText("version");
    target.proupurl = reply.memberText("proupurl");
    target.seo = reply.memberText("seo");
}

bool ServiceClient::newestDraw(std::vector<std::string>& fields) {
    // call stops its parameter list at the first empty entry, so an empty token_ sends the call
    // with no parameters.
    if (!drawRequest_.call(drawReply_, "newestdraw", {token_}, false)) {
        return false;
    }
    // After call, drawReply_ holds the decoded inner JSON, or the envelope when the envelope's
    // data was empty, so this reads the inner "data" member.
    fields = splitText(drawReply_.memberText("data"), kNewestDrawSeparator);
    return !fields.empty();
}

bool ServiceClient::selectDraw(int count, DrawTable& table) {
    const std::vector<std::string> params{token_, std::to_string(count)};
    std::string replyText;
    std::int32_t nonce = 0;
    // callRaw skips decoding: the table is cut out of the raw reply text by its markers.
    if (!drawRequest_.callRaw(replyText, "select_draw", params, nonce, drawReply_)) {
        lastError_ = failureText(kDrawsFailed, drawReply_);
        return false;
    }
    const std::optional<std::string> payload = cutDrawPayload(replyText);
    std::optional<DrawTable> built;
    // No payload means a failure. A payload that buildDrawTable rejects is a success that leaves
    // the table alone. A table with fewer than five columns, say four, is a failure.
    if (payload) {
        built = buildDrawTable(*payload);
        if (!built) {
            return true;  // no draws: the caller's table stays as it was
        }
    }
    if (!built || built->columns < 5) {
        ServiceRequest::setFailure(drawReply_, "9999", kBadDrawData, "");
        lastError_ = failureText(kDrawsFailed, drawReply_);
        return false;
    }
    table = std::move(*built);
    return true;
}

std::optional<std::string> ServiceClient::cutDrawPayload(std::string_view replyText) {
    const std::size_t start = replyText.find(kPayloadStartMarker);
    const std::size_t end = replyText.rfind(kPayloadEndMarker);
    if (start == std::string_view::npos || end == std::string_view::npos) {
        return std::nullopt;
    }
    // The payload ends before the backslash that escapes the closing quote.
    const std::size_t first = start + kPayloadStartOffset;
    // end < 1 keeps end - 1 from wrapping below zero, and first > end - 1 catches an end marker
    // found before the payload start.
    if (end < 1 || first > end - 1) {
        return std::nullopt;
    }
    // The payload runs from first up to the escaping backslash, end - 1 - first bytes, and its
    // doubly escaped line ends are replaced by kLineEnd.
    return replaceAll(replyText.substr(first, end - 1 - first), kEscapedLineEnd, kLineEnd);
}

std::string ServiceClient::latestPeriod() {
    const HttpResponse response = transport_.get(newphaseUrl_);
    // A transport failure and an empty body both give "" and set the same error text.
    std::string period = response.received ? repairUtf8(response.body) : std::string();
    if (period.empty()) {
        lastError_ = std::string(kPeriodFailed);
    }
    return period;
}

}  // namespace pk10
