// The service's decoding of a function request. The first byte picks what the rest is:
//   0: the hex text of a request body as it arrives;
//   1: any plain text, encrypted as the client encrypts a request, which must decode as the
//      whole JSON document read member by member gives it;
//   2: members of a request (split at NUL) the client builds, which must decode unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/codec.h"
#include "protocol/json_value.h"
#include "protocol/service_request.h"
#include "server/calls/request_decoder.h"

namespace {

// The key used on both sides: compareWithDocument and roundTrip encrypt with it and
// decodeFunctionRequest decrypts with it, so a body reaches the JSON stage only when encrypted
// under this same key.
constexpr std::string_view kCallKey = "k3j9x0a1b2c3d4e5";

// A call that decodes without an error must carry a nonce from 0 to 9999, the range the four-digit
// rand rule allows; when there is an error the nonce is not checked.
void checkDecoded(const pk10::DecodedCall& decoded) {
    if (decoded.error == pk10::ServiceError::None &&
        (decoded.call.nonce < 0 || decoded.call.nonce > 9999)) {
        // Stops the process at once, so the fuzzer keeps the input as a crash.
        __builtin_trap();
    }
}

// The request as read through a whole JSON document, for comparison.
pk10::DecodedCall documentDecode(std::string_view escaped) {
    pk10::DecodedCall result;
    // The error is moved forward stage by stage, so the one returned names the first stage that
    // failed.
    result.error = pk10::ServiceError::Undecryptable;
    const std::optional<std::string> json = pk10::percentDecode(escaped);
    pk10::JsonValue request;
    // Bad percent escapes, text not starting with a brace, unparsable JSON or a non-object all
    // count as Undecryptable.
    if (!json || !json->starts_with('{') || !request.parse(*json) ||
        request.type() != pk10::json_type::kObject) {
        return result;
    }
    int randType = 0;
    int funType = 0;
    int appType = 0;
    // memberText writes each member's JSON type into the int passed, which is then required to be
    // a string.
    const std::string rand = request.memberText("rand", &randType);
    result.call.funname = request.memberText("funname", &funType);
    result.call.appId = request.memberText("appid", &appType);
    pk10::JsonArray params;
    std::vector<int> types;
    // From here, a missing or non-string member, or a param that is not an array of strings, is
    // Malformed; funname and appid stay filled even then, because compareWithDocument compares
    // them in every case.
    result.error = pk10::ServiceError::Malformed;
    if (randType != pk10::json_type::kString || funType != pk10::json_type::kString ||
        appType != pk10::json_type::kString || !request.memberValue("param", params) ||
        params.elements(result.call.params, types) < 0 ||
        std::any_of(types.begin(), types.end(),
                    [](int t) { return t != pk10::json_type::kString; })) {
        return result;
    }
    result.error = pk10::ServiceError::BadParameters;
    // rand must be one to four decimal digits: "0042" gives nonce 42, while "12345", "-1" or ""
    // give BadParameters.
    if (rand.empty() || rand.size() > 4 ||
        rand.find_first_not_of("0123456789") != std::string::npos) {
        return result;
    }
    result.error = pk10::ServiceError::None;
    // stoi cannot throw here, since only up to four digits pass the check above.
    result.call.nonce = std::stoi(rand);
    return result;
}

void compareWithDocument(std::string_view escaped) {
    const pk10::DecodedCall decoded =
        pk10::decodeFunctionRequest(pk10::ServiceRequest::encryptBody(escaped, kCallKey), kCallKey);
    checkDecoded(decoded);
    const pk10::DecodedCall expected = documentDecode(escaped);
    // Params are compared only when the expected error is not Malformed, since documentDecode may
    // stop at Malformed with its params not settled.
    if (decoded.error != expected.error || decoded.call.funname != expected.call.funname ||
        decoded.call.appId != expected.call.appId ||
        (expected.error != pk10::ServiceError::Malformed &&
         decoded.call.params != expected.call.params) ||
        decoded.call.nonce != expected.call.nonce) {
        __builtin_trap();
    }
}

// Splits at every NUL and keeps empty pieces, so the result always has at least one element and
// parts[0] exists: "a\0\0b" gives "a", "", "b", and "" gives one empty piece.
std::vector<std::string_view> splitAtNul(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t end = 0; (end = text.find('\0')) != std::string_view::npos;) {
        parts.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    parts.push_back(text);
    return parts;
}

void roundTrip(std::string_view text, int nonce) {
    const std::vector<std::string_view> parts = splitAtNul(text);
    pk10::JsonValue request;
    request.reset();
    // The caller passes size % 10000, so rand is at most four digits and always passes the
    // decoder's rand rule.
    request.setMember("rand", std::to_string(nonce));
    request.setMember("funname", parts[0]);
    // Without a second piece the appid is "1112"; any pieces from the third on become string
    // params.
    request.setMember("appid", parts.size() > 1 ? parts[1] : "1112");
    pk10::JsonArray params;
    params.reset();
    for (std::size_t i = 2; i < parts.size(); ++i) {
        params.append(parts[i]);
    }
    request.setMemberValue("param", params);
    const std::string hex =
        pk10::ServiceRequest::encryptBody(pk10::urlEscape(request.toText()), kCallKey);
    const pk10::DecodedCall decoded = pk10::decodeFunctionRequest(hex, kCallKey);
    // Fuzzed pieces may be invalid UTF-8, so funname and every param are expected back as
    // repairUtf8 of what went in; appid is not compared.
    if (decoded.error != pk10::ServiceError::None || decoded.call.nonce != nonce ||
        decoded.call.funname != pk10::repairUtf8(parts[0]) ||
        decoded.call.params.size() != (parts.size() > 2 ? parts.size() - 2 : 0)) {
        __builtin_trap();
    }
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (decoded.call.params[i - 2] != pk10::repairUtf8(parts[i])) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte.
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The first byte modulo 3 picks the case: 0x05 gives 2, so the rest goes to roundTrip.
    switch (data[0] % 3) {
        case 0:
            // Case 0 only demands no crash and a valid nonce on success; the three other parsers
            // get the same bytes just to be exercised.
            checkDecoded(pk10::decodeFunctionRequest(rest, kCallKey));
            (void)pk10::parseFormBody(rest);
            (void)pk10::percentDecode(rest);
            (void)pk10::cookieValue(rest, "PK10SID");
            break;
        case 1:
            compareWithDocument(rest);
            break;
        default:
            roundTrip(rest, static_cast<int>(size % 10000));
            break;
    }
    return 0;
}
