/*
 * Checks how the server reads client requests. The form body is split into a call-key request or
 * an encrypted function call, and percent escapes are undone. The hex body is decrypted and read
 * as a JSON object into a nonce, a function name, an app id and string parameters.
 * decodeFunctionRequest reports one ServiceError for each failure, set by the stage that fails:
 * hex, decryption or JSON text, member types, or parameter values. hexFor builds bodies the way a
 * client does, so the cases run the full decoding path.
 */
#include "server/calls/request_decoder.h"

#include <gtest/gtest.h>

#include <array>

#include "protocol/codec.h"
#include "protocol/service_request.h"

namespace pk10 {
namespace {

// A fixed 16-character key, so every encrypted body built here is the same on each run.
constexpr std::string_view kCallKey = "0123456789abcdef";

// The body a client sends for the JSON text, under kCallKey.
std::string hexFor(std::string_view json) {
    // The JSON is URL-escaped before it is encrypted, which the decoder must undo after
    // decrypting.
    return ServiceRequest::encryptBody(urlEscape(json), kCallKey);
}

TEST(ParseFormBody, TellsCallKeyRequestsFromFunctionRequests) {
    using Kind = FormBody::Kind;
    // GETRAND? followed by a run of digits, optionally negative, is a call-key request whose
    // payload is the number text. Any other DATA value is taken as a function body and is not
    // decoded here.
    constexpr std::array good = {
        std::tuple{"DATA=GETRAND?1500000000", Kind::CallKey, "1500000000"},
        std::tuple{"DATA=GETRAND?-5", Kind::CallKey, "-5"},
        std::tuple{"DATA=0AFF", Kind::Function, "0AFF"},
    };
    for (const auto& [body, kind, payload] : good) {
        const std::optional<FormBody> form = parseFormBody(body);
        ASSERT_TRUE(form) << body;
        EXPECT_EQ(form->kind, kind);
        EXPECT_EQ(form->payload, payload);
    }
    constexpr std::array bad = {
        "", "DATA=", "data=0AFF", "DATA=GETRAND?", "DATA=GETRAND?12a", "X=1&DATA=0A"};
    for (const char* body : bad) {
        EXPECT_FALSE(parseFormBody(body)) << body;
    }
}

TEST(PercentDecode, UndoesTheClientEscapes) {
    // Escapes decode to raw bytes, so a multi-byte UTF-8 sequence comes back whole, and '+' stays
    // a plus sign rather than becoming a space.
    EXPECT_EQ(percentDecode("%7B%22a%22%3A%E6%B5%8B+1%7D"), "{\"a\":测+1}");
    // Hex digits in escapes are read in either case.
    EXPECT_EQ(percentDecode("%2f%2F"), "//");
    // A percent sign needs two hex digits after it. A lone one, a single digit, a non-hex digit or
    // an escape cut off at the end fails the whole text.
    for (const char* broken : {"%", "%2", "%G0", "a%2"}) {
        EXPECT_FALSE(percentDecode(broken)) << broken;
    }
}

TEST(DecodeFunctionRequest, ReadsWhatTheClientSends) {
    const std::string json =
        R"({"rand":"4711","funname":"select_draw","appid":"1112","param":["","50"]})";
    const DecodedCall decoded = decodeFunctionRequest(hexFor(json), kCallKey);
    ASSERT_EQ(decoded.error, ServiceError::None);
    // rand arrives as a JSON string and is converted to the number 4711.
    EXPECT_EQ(decoded.call.nonce, 4711);
    EXPECT_EQ(decoded.call.funname, "select_draw");
    EXPECT_EQ(decoded.call.appId, "1112");
    // Empty strings are kept as parameters, so each value stays at its position in param.
    EXPECT_EQ(decoded.call.params, (std::vector<std::string>{"", "50"}));
}

TEST(DecodeFunctionRequest, NamesWhatIsWrong) {
    const std::string good = R"({"rand":"1","funname":"init","appid":"1112","param":[]})";
    // The cases follow the stages of failure. An odd hex length or non-hex digits give BadHex. A
    // wrong key, a non-object or cut-off JSON give Undecryptable. A numeric rand, a missing param
    // or a non-string parameter give Malformed. A rand with a letter, or the value 12345, gives
    // BadParameters, while 4711 above is accepted.
    const std::array cases = {
        std::tuple{std::string("0AF"), kCallKey, ServiceError::BadHex},
        std::tuple{std::string("0AXY"), kCallKey, ServiceError::BadHex},
        std::tuple{hexFor(good), std::string_view("fedcba9876543210"), ServiceError::Undecryptable},
        std::tuple{hexFor("[1,2]"), kCallKey, ServiceError::Undecryptable},
        std::tuple{hexFor("{\"rand\":"), kCallKey, ServiceError::Undecryptable},
        std::tuple{hexFor(R"({"rand":1,"funname":"init","appid":"1112","param":[]})"), kCallKey,
                   ServiceError::Malformed},
        std::tuple{hexFor(R"({"rand":"1","funname":"init","appid":"1112"})"), kCallKey,
                   ServiceError::Malformed},
        std::tuple{hexFor(R"({"rand":"1","funname":"init","appid":"1112","param":[5]})"), kCallKey,
                   ServiceError::Malformed},
        std::tuple{hexFor(R"({"rand":"x1","funname":"init","appid":"1112","param":[]})"), kCallKey,
                   ServiceError::BadParameters},
        std::tuple{hexFor(R"({"rand":"12345","funname":"init","appid":"1112","param":[]})"),
                   kCallKey, ServiceError::BadParameters},
    };
    for (const auto& [hex, key, error] : cases) {
        EXPECT_EQ(decodeFunctionRequest(hex, key).error, error) << hex;
    }
}

// Requests off the usual shape: the members are read as from a whole document (the last of a
// repeated member counts; a member of another type is named by its JSON text in the log).
TEST(DecodeFunctionRequest, ReadsUnusualRequestsLikeADocument) {
    struct Case {
        std::string json;
        ServiceError error;
        std::string funname;
        std::vector<std::string> params;
    };
    // Six hundred levels of nesting, even inside a member that is otherwise ignored, make the
    // whole request unreadable, with no funname read.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::vector<Case> cases = {
        {R"({"rand":"1","funname":"x","funname":"init","appid":"1112","param":["a"],"param":["b"]})",
         ServiceError::None,
         "init",
         {"b"}},
        {R"({"x":{"a":[1,{"b":"c"}]},"rand":"7","funname":"init","appid":"1112","param":["p"],"z":null})",
         ServiceError::None,
         "init",
         {"p"}},
        {R"({"rand":"1","funname":12,"appid":"1112","param":[]})",
         ServiceError::Malformed,
         "12",
         {}},
        {R"({"rand":"1","funname":{"a":1},"appid":"1112","param":[]})",
         ServiceError::Malformed,
         R"({"a":1})",
         {}},
        {R"({"rand":"1","funname":"init","appid":"1112","param":[["a"]]})",
         ServiceError::Malformed,
         "init",
         {}},
        {R"({"rand":"1","funname":"init","appid":"1112","param":"a"})",
         ServiceError::Malformed,
         "init",
         {}},
        {R"({"rand":"1","funname":"init","appid":"1112","param":{"a":"b"}})",
         ServiceError::Malformed,
         "init",
         {}},
        {R"({"rand":"1","funname":"init","appid":"1112","param":[],"x":)" + deep + "}",
         ServiceError::Undecryptable,
         "",
         {}},
        {std::string(R"({"rand":"1","funname":"in)") + '\0' + R"(it","appid":"1112","param":[]})",
         ServiceError::Undecryptable,
         "",
         {}},
        {R"({"rand":"1","funname":"init","appid":"1112","param":[]} x)",
         ServiceError::Undecryptable,
         "",
         {}},
    };
    for (const Case& c : cases) {
        // Every case is built with hexFor, so any failure comes from the JSON itself and not from
        // the hex or the key.
        const DecodedCall decoded = decodeFunctionRequest(hexFor(c.json), kCallKey);
        EXPECT_EQ(decoded.error, c.error) << c.json;
        EXPECT_EQ(decoded.call.funname, c.funname) << c.json;
        // Malformed cases check the recorded function name but not params, so what params holds
        // after a Malformed result is not fixed by this test.
        if (c.error != ServiceError::Malformed) {
            EXPECT_EQ(decoded.call.params, c.params) << c.json;
        }
    }
}

TEST(CookieValue, FindsTheNamedCookie) {
    EXPECT_EQ(cookieValue("PK10SID=abc", "PK10SID"), "abc");
    EXPECT_EQ(cookieValue("a=1; PK10SID=abc; b=2", "PK10SID"), "abc");
    // The cookie name must match whole: names with PK10SID as a prefix or suffix are skipped, and
    // no match gives an empty value.
    EXPECT_EQ(cookieValue("XPK10SID=abc; PK10SIDX=1", "PK10SID"), "");
    EXPECT_EQ(cookieValue("", "PK10SID"), "");
}

}  // namespace
}  // namespace pk10
