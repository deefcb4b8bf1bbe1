#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/calls/service_errors.h"

namespace pk10 {

// What a POST body asks for: a call key ("DATA=GETRAND?<seconds>") or a function call
// ("DATA=<hex>").
struct FormBody {
    enum class Kind { CallKey, Function };
    Kind kind = Kind::Function;
    std::string_view payload;  // the seconds or the hex text
};
// nullopt when the body is neither form.
std::optional<FormBody> parseFormBody(std::string_view body);

// Percent-decoding of the escaped request text; "+" stays "+" since the client escapes
// segments, not forms. nullopt on a broken escape.
std::optional<std::string> percentDecode(std::string_view text);

// Decodes strict hexadecimal (an even number of digits, either case) into `out` (hex.size() / 2
// bytes; it may be hex's own start), checking every digit on the way: false on an odd count or
// a digit that is not hex, with `out` then undefined.
bool strictHexInto(std::string_view hex, char* out);

// A decoded function request; every member arrives as a JSON string.
struct FunctionCall {
    std::int32_t nonce = 0;
    std::string funname;
    std::string appId;
    std::vector<std::string> params;
};

struct DecodedCall {
    ServiceError error = ServiceError::None;
    FunctionCall call;
};

// The whole request pipeline without a server: hex -> RC4 under the call key -> hex -> RC4
// under the protocol key -> percent escapes -> JSON -> members.
DecodedCall decodeFunctionRequest(std::string_view hex, std::string_view callKey);
// Its first step: the bytes of the body's hex text, nullopt when it is not strict hex.
std::optional<std::string> decodeBodyHex(std::string_view hex);
// The rest, from those bytes.
DecodedCall decodeFunctionBytes(std::string bytes, std::string_view callKey);

// The value of cookie `name` in a Cookie header ("" when absent).
std::string_view cookieValue(std::string_view header, std::string_view name);

}  // namespace pk10
