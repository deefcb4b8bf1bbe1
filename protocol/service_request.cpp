/*
 * Runs one call of the service's protocol as two POSTs to the same URL. fetchCallKey sends
 * "GETRAND?" with the current time and decrypts the hex it gets back with protocolCipher into a
 * per-call key. callRaw then builds the body {rand, funname, appid, param}, encrypts it with
 * protocolCipher and then the call key, writing hex after each layer, and posts it as DATA=.
 * callDecoded decodes the reply's "data" with protocolCipher and replyCrypt, keyed by the call's
 * nonce, and replaces the reply with the parsed result. Cookies live for one callRaw only, and
 * every failure found locally is written into the reply under errcode "9999".
 */
#include "protocol/service_request.h"

#include <cstdlib>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/protocol_keys.h"

namespace pk10 {
namespace {

constexpr std::string_view kOwnFailureCode = "9999";
constexpr std::string_view kNoResponse = "服务器访问失败!";
constexpr std::string_view kNotJson = "服务器访问错误!";
constexpr std::string_view kDataUnreadable = "服务器访问错误!2";

// Unix time is counted from 1970-01-01 08:00:00 local time: the service runs at UTC+8.
constexpr std::int64_t kEpochLocalOffsetSeconds = 8 * 3600;

}  // namespace

ServiceRequest::ServiceRequest(HttpTransport& transport, const Clock& clock, const Uptime& uptime)
    : transport_(transport), clock_(clock), uptime_(uptime) {}

void ServiceRequest::setEndpoint(std::string url, std::int32_t appId) {
    url_ = std::move(url);
    appId_ = appId;
}

bool ServiceRequest::call(JsonReply& reply, std::string_view funname,
                          const std::array<std::string_view, 5>& params, bool plainData) {
    // Parameters after the first empty one are dropped: {"a", "", "b"} sends only "a", and the
    // default {} sends none.
    std::vector<std::string> list;
    for (const std::string_view param : params) {
        if (param.empty()) {
            break;
        }
        list.emplace_back(param);
    }
    return callDecoded(reply, funname, list, plainData);
}

bool ServiceRequest::callDecoded(JsonReply& reply, std::string_view funname,
                                 const std::vector<std::string>& params, bool plainData) {
    std::string replyText;
    std::int32_t nonce = 0;
    if (!callRaw(replyText, funname, params, nonce, reply)) {
        return false;
    }
    const std::string data = reply.memberText("data");
    // Empty data counts as success, with the envelope left in the reply.
    if (data.empty()) {
        return true;
    }
    // On success the reply becomes the decoded data, so the envelope's errcode and msg are no
    // longer in it.
    if (!reply.parse(plainData ? data : decryptData(data, nonce))) {
        setFailure(reply, kOwnFailureCode, kDataUnreadable, "");
        return false;
    }
    return true;
}

bool ServiceRequest::callRaw(std::string& replyText, std::string_view funname,
                             const std::vector<std::string>& params, std::int32_t& nonce,
                             JsonReply& reply) {
    // Cookies the service sets with the call key bind it to this call only.
    callCookies_.clear();
    // The destructor clears the cookies on every return path, early failures included.
    struct CookieReset {
        HttpCookies& cookies;
        ~CookieReset() { cookies.clear(); }
    } cookieReset{callCookies_};

    // The nonce is drawn before the key is fetched. It becomes "rand" in the body and later keys
    // the reply data.
    const std::int32_t callNonce = newNonce();
    const std::string callKey = fetchCallKey(reply);
    if (callKey.empty()) {
        // A reply that claims success but carried no key is no success either.
        if (reply.isEmpty() || reply.memberText("errcode") == "0") {
            setFailure(reply, kOwnFailureCode, kNoResponse, "");
        }
        return false;
    }

    // body_ and params_ are reused across calls. reset gives each call an empty object and array,
    // so no member lingers from an earlier call.
    body_.reset();
    body_.setMember("rand", std::to_string(callNonce));
    body_.setMember("funname", funname);
    body_.setMember("appid", std::to_string(appId_));
    params_.reset();
    for (const std::string& param : params) {
        params_.append(param);
    }
    body_.setMemberValue("param", params_);
    // Clears the GETRAND reply, which still holds the key's hex.
    reply.reset();

    const std::string encrypted = encryptBody(urlEscape(body_.toText()), callKey);
    const std::string response = sendPost(url_, "DATA=" + encrypted);
    if (response.empty()) {
        setFailure(reply, kOwnFailureCode, kNoResponse, "");
        return false;
    }
    replyText = repairUtf8(response);
    // The nonce is handed out once a response has arrived, even if that response then fails to
    // parse.
    nonce = callNonce;
    if (!reply.parse(replyText)) {
        setFailure(reply, kOwnFailureCode, kNotJson, "");
        return false;
    }
    // Success requires errcode to read as "0"; by the text rule, an integer 0 and a string "0"
    // both qualify.
    return reply.memberText("errcode") == "0";
}

void ServiceRequest::setFailure(JsonReply& reply, std::string_view errcode, std::string_view msg,
                                std::string_view data) {
    // reset first, so the reply holds exactly these three members.
    reply.reset();
    reply.setMember("errcode", errcode);
    reply.setMember("msg", msg);
    reply.setMember("data", data);
}

const std::vector<HttpHeader>& ServiceRequest::postHeaders() {
    // Built once and shared by both POSTs of every call.
    static const std::vector<HttpHeader> headers{
        {"Accept", "*/*"},
        {"Accept-Language", "zh-CN"},
        {"User-Agent", "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)"},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Accept-Encoding", "deflate"},
        {"Connection", "Keep-Alive"},
        {"Cache-Control", "no-cache"},
    };
    return headers;
}

std::string ServiceRequest::sendPost(const std::string& url, std::string_view body) {
    HttpResponse response = transport_.post(url, postHeaders(), body, callCookies_);
    // A response that never arrived and one with an empty body both give "", which callers treat
    // as no response.
    return response.received ? std::move(response.body) : std::string();
}

std::int32_t ServiceRequest::newNonce() const {
    const std::int64_t sum = static_cast<std::int64_t>(uptime_.milliseconds()) +
                             std::strtoll(currentUnixTimeText().c_str(), nullptr, 10);
    // The last four decimal digits of the sum.
    return static_cast<std::int32_t>((sum < 0 ? -sum : sum) % 10000);
}

std::string ServiceRequest::fetchCallKey(JsonReply& reply) {
    // The key request is sent as plain text, carrying only the time.
    const std::string response = sendPost(url_, "DATA=GETRAND?" + currentUnixTimeText());
    if (response.empty()) {
        setFailure(reply, kOwnFailureCode, kNoResponse, "");
        return {};
    }
    if (!reply.parse(response)) {
        setFailure(reply, kOwnFailureCode, kNotJson, "");
        return {};
    }
    // A refusal from the service stays in the reply as it is, for the caller's failure text.
    if (reply.memberText("errcode") != "0") {
        return {};
    }
    // Empty data gives an empty key, which callRaw treats as failure.
    return protocolCipher().crypt(pk10::hexToBytes(reply.memberText("data")));
}

std::string ServiceRequest::decryptData(std::string_view data, std::int32_t nonce) {
    std::string bytes = pk10::hexToBytes(data);
    // Decoding runs in place: hex to bytes, protocolCipher, hex to bytes again, then the nonce's
    // reply cipher, then UTF-8 repair.
    protocolCipher().crypt(bytes, bytes.data());
    bytes = pk10::hexToBytes(bytes);
    replyCrypt(nonce, bytes, bytes.data());
    return repairUtf8(bytes);
}

std::string ServiceRequest::encryptBody(std::string_view plain, std::string_view callKey) {
    // Each hex step doubles the length: a 10-byte body becomes 20 hex characters inside and 40
    // outside.
    const std::string inner = pk10::bytesToHex(protocolCipher().crypt(plain));
    return pk10::bytesToHex(rc4(callKey, inner));
}

// These static members forward to the pk10 functions of the same names.
std::string ServiceRequest::replyKey(std::int32_t nonce) {
    return pk10::replyKey(nonce);
}

std::string ServiceRequest::unixTimeText(std::int64_t localSeconds) {
    // For example, 28800 local seconds gives "0".
    return std::to_string(localSeconds - kEpochLocalOffsetSeconds);
}

std::string ServiceRequest::currentUnixTimeText() const {
    const std::int64_t now = clock_.unixNow();
    // Local seconds minus eight hours: on a clock at UTC+8 this equals unixNow(), and at UTC+0 it
    // is 28800 lower.
    return unixTimeText(now + clock_.utcOffsetAt(now));
}

std::string ServiceRequest::hexToBytes(std::string_view hex) {
    return pk10::hexToBytes(hex);
}

std::int32_t ServiceRequest::parseNumber(std::string_view text, int base) {
    return pk10::parseNumber(text, base);
}

std::string ServiceRequest::bytesToHex(std::string_view bytes) {
    return pk10::bytesToHex(bytes);
}

std::string ServiceRequest::urlEscape(std::string_view text) {
    return pk10::urlEscape(text);
}

}  // namespace pk10
