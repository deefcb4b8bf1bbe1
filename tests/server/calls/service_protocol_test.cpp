/*
 * Drives ServiceProtocol end to end as the client would. A GETRAND call returns a call key
 * encrypted under the protocol key, plus a sealed cookie token, and each function call is
 * encrypted under that key and sent with the token. Replies are JSON envelopes of errcode, msg and
 * data, and the data of a successful function call is encrypted under the request's rand nonce.
 * The fixture shares a fake clock, a fake uptime, the sealer and the draw cache with the protocol,
 * so tests move time or replace draws and then read the next reply.
 */
#include "server/calls/service_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"
#include "protocol/service_client.h"
#include "protocol/service_request.h"
#include "tests/support/fake_time.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

class ServiceProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // publicHost is the address written into the URLs that init returns.
        ProtocolSettings settings;
        settings.publicHost = "10.0.0.5";
        // protocol is declared last among the members, so it is destroyed before the sealer, draw
        // cache and clock it was given.
        protocol = std::make_unique<ServiceProtocol>(settings, sealer, draws, clock);
    }
    // The call-key exchange as the client does it: the key and the cookie token.
    std::pair<std::string, std::string> callKey() {
        // Each exchange yields a fresh key and token; call runs one for every request, since a key
        // serves only one request.
        const ProtocolReply reply = protocol->handle("DATA=GETRAND?1500000000", "");
        JsonReply json;
        EXPECT_TRUE(json.parse(reply.body));
        const std::string token = std::string(cookieValue(reply.setCookie, "PK10SID"));
        // The data member is hex. After hex decoding it is decrypted with RC4 under the shared
        // protocol key, which recovers the call key.
        return {rc4(protocolKey(), hexToBytes(json.memberText("data"))), token};
    }

    ProtocolReply call(std::string_view json) {
        const auto [key, token] = callKey();
        // The token goes in as the cookie value, next to a body encrypted under the key that came
        // with it.
        return protocol->handle("DATA=" + ServiceRequest::encryptBody(urlEscape(json), key), token);
    }

    testing::TemporaryFolder temporary;
    std::filesystem::path folder = temporary.path;
    std::string error;
    testing::FakeClock clock;
    testing::FakeUptime uptime;
    // Declared after uptime, because members are constructed in declaration order and the sealer
    // is given uptime.
    CallKeySealer sealer{"secret", uptime};
    DrawCache draws;
    std::unique_ptr<ServiceProtocol> protocol;
};

// Replies are written by hand: byte for byte what the JSON writer makes of the same members.
TEST(ServiceEnvelope, IsWhatTheJsonWriterWrites) {
    // The cases include characters JSON must escape, control bytes with an embedded NUL, and
    // invalid UTF-8 sequences, so the hand-written envelope must agree with the JSON writer on
    // every kind of byte.
    constexpr std::array<std::array<std::string_view, 3>, 5> kCases{{
        {"0", "", "9F3A"},
        {"1005", "\u8c03\u7528\u5bc6\u94a5\u5df2\u7528\u8fc7", ""},
        {"\"\\/", "tab\there\r\nend\b\f", std::string_view("nul\0\x01\x1f\x7f", 9)},
        {"bad", "\xff\xc3(\xe2\x82", "\xed\xa0\x80 \xf4\x90\x80\x80"},
        {"pk10", "| |", R"({"data":"pk10|+|1|+|2"})"},
    }};
    for (const auto& [errcode, msg, data] : kCases) {
        JsonValue expected;
        expected.reset();
        expected.setMember("errcode", errcode);
        expected.setMember("msg", msg);
        expected.setMember("data", data);
        EXPECT_EQ(ServiceProtocol::envelope(errcode, msg, data), expected.toText()) << msg;
    }
}

TEST(ServiceEnvelope, EncryptedRepliesAreTheEnvelopeOfTheirData) {
    // Covers nonce 0, a four-digit nonce and empty data. Each must equal encryptReplyData wrapped
    // in a success envelope.
    for (const auto& [json, nonce] : {std::pair{R"({"data":"pk10| |1"})", 0},
                                      std::pair{R"({"seo":"冠军"})", 9999}, std::pair{"", 12}}) {
        EXPECT_EQ(
            ServiceProtocol::encryptedEnvelope(json, nonce),
            ServiceProtocol::envelope("0", "", ServiceProtocol::encryptReplyData(json, nonce)));
    }
}

TEST_F(ServiceProtocolTest, CallKeyReplyCarriesTheEncryptedKeyAndACookie) {
    const ProtocolReply reply = protocol->handle("DATA=GETRAND?1500000000", "");
    // The errcode is written as a bare 0, not as a quoted string.
    EXPECT_TRUE(reply.body.starts_with(R"({"errcode":0,"msg":"","data":")")) << reply.body;
    EXPECT_TRUE(reply.setCookie.starts_with("PK10SID="));
    EXPECT_TRUE(reply.setCookie.ends_with("; Path=/; HttpOnly"));
    const auto [key, token] = callKey();
    EXPECT_EQ(key.size(), 16U);
    // Opening the token with the same sealer gives back the key the client decrypted, so the
    // cookie carries that key.
    EXPECT_EQ(sealer.open(token).callKey, key);
}

TEST_F(ServiceProtocolTest, InitNamesThePublicAddresses) {
    const ProtocolReply reply =
        call(R"({"rand":"4711","funname":"init","appid":"1112","param":[]})");
    JsonReply envelope;
    ASSERT_TRUE(envelope.parse(reply.body)) << reply.body;
    EXPECT_EQ(envelope.errcode(), "0");
    JsonValue payload;
    // The reply data decrypts with the request's rand, 4711.
    ASSERT_TRUE(payload.parse(ServiceRequest::decryptData(envelope.memberText("data"), 4711)));
    // Every URL is built from publicHost on port 19200. advert2 and seo are empty, and version is
    // 1.41.
    EXPECT_EQ(payload.toText(),
              R"({"drawurl":"http://10.0.0.5:19200/draw.php",)"
              R"("newphase":"http://10.0.0.5:19200/newphase.php",)"
              R"("advert1":"http://10.0.0.5:19200/advert.html","advert2":"","version":"1.41",)"
              R"("proupurl":"http://10.0.0.5:19200/download/pk10-update.exe","seo":""})");
}

TEST_F(ServiceProtocolTest, SelectDrawReplyFitsTheClientsCut) {
    draws.assign({{8, "2018-06-01 10:05:00", "10,09,08,07,06,05,04,03,02,01"},
                  {7, "2018-06-01 10:00:00", "01,02,03,04,05,06,07,08,09,10"}});
    const ProtocolReply reply =
        call(R"({"rand":"1","funname":"select_draw","appid":"1112","param":["","2"]})");
    // cutDrawPayload is the client's own extraction, so this checks the reply's shape as well as
    // its text. The last fields are 10+9=19 and 1+2=3.
    const std::optional<std::string> payload = ServiceClient::cutDrawPayload(reply.body);
    ASSERT_TRUE(payload) << reply.body;
    EXPECT_EQ(*payload,
              "pk10|+|8|+|2018-06-01 10:05:00|+|10,09,08,07,06,05,04,03,02,01|+|19\r\n"
              "pk10|+|7|+|2018-06-01 10:00:00|+|01,02,03,04,05,06,07,08,09,10|+|3");
}

// The line of a newestdraw reply, decrypted as the client does.
TEST_F(ServiceProtocolTest, NewestDrawFollowsTheClockAndTheStoreWithinASecond) {
    // Decrypts each newestdraw reply with its own nonce and returns the inner data line.
    const auto newestLine = [this](int nonce) {
        const ProtocolReply reply = call(R"({"rand":")" + std::to_string(nonce) +
                                         R"(","funname":"newestdraw","appid":"1112","param":[]})");
        JsonReply json;
        JsonValue payload;
        EXPECT_TRUE(json.parse(reply.body) && json.isOk()) << reply.body;
        EXPECT_TRUE(payload.parse(ServiceRequest::decryptData(json.memberText("data"), nonce)));
        return payload.memberText("data");
    };
    draws.assign({{7, "2018-06-01 10:00:00", "01,02,03,04,05,06,07,08,09,10"}});
    const std::string first = newestLine(3);
    // After the draw come its value 3, the next period 8, the fake clock's current time, and the
    // next draw time five minutes after the draw.
    EXPECT_EQ(first,
              "pk10| |7| |2018-06-01 10:00:00| |01,02,03,04,05,06,07,08,09,10| |3| |8| |"
              "2017-07-14 10:40:00| |2018-06-01 10:05:00");
    EXPECT_EQ(newestLine(9999), first);  // another nonce, the same line
    // One second on the fake clock changes only the time field of the line.
    clock.now += 1;
    EXPECT_EQ(newestLine(3),
              "pk10| |7| |2018-06-01 10:00:00| |01,02,03,04,05,06,07,08,09,10| |3| |"
              "8| |2017-07-14 10:40:01| |2018-06-01 10:05:00");
    // A draw published within the same second is in the next reply.
    draws.assign({{8, "2018-06-01 10:05:00", "10,09,08,07,06,05,04,03,02,01"},
                  {7, "2018-06-01 10:00:00", "01,02,03,04,05,06,07,08,09,10"}});
    // Draw 8 now leads the line, with value 19, next period 9 and next draw at 10:10:00, while the
    // time stays at the same second.
    EXPECT_EQ(newestLine(3),
              "pk10| |8| |2018-06-01 10:05:00| |10,09,08,07,06,05,04,03,02,01| |19| |"
              "9| |2017-07-14 10:40:01| |2018-06-01 10:10:00");
}

TEST_F(ServiceProtocolTest, EveryFailureIsAnEnvelopeWithItsOwnCode) {
    // DATA= plus maxBodyBytes characters puts the body just over the limit.
    const std::string longBody = "DATA=" + std::string(ProtocolSettings{}.maxBodyBytes, 'A');
    struct Case {
        std::string body;
        bool withKey;
        const char* errcode;
    };
    // 1001 for a body that is not a form and for GETRAND without a number, 1002 for bad hex, 1004
    // for a function call sent without a token, and 1010 for a body over the limit.
    const std::vector<Case> cases = {
        {"hello", false, "1001"},  {"DATA=GETRAND?now", false, "1001"},
        {"DATA=0G", true, "1002"}, {"DATA=0A0B", false, "1004"},
        {longBody, true, "1010"},
    };
    for (const auto& [body, withKey, errcode] : cases) {
        // A fresh key is fetched for each case, so an earlier case cannot have spent the token.
        const std::string token = withKey ? callKey().second : std::string();
        const ProtocolReply reply = protocol->handle(body, token);
        JsonReply envelope;
        ASSERT_TRUE(envelope.parse(reply.body)) << body.substr(0, 40);
        EXPECT_EQ(envelope.errcode(), errcode) << body.substr(0, 40);
        EXPECT_FALSE(envelope.msg().empty());
        // Every failure here comes with a message and empty data.
        EXPECT_EQ(envelope.memberText("data"), "");
    }

    // 1007 for an unknown function, 1008 for another appid, 1009 for a select_draw count of 0 or
    // 501 or none at all (2 passes in the test above), and 1011 for newestdraw while this
    // fixture's draw cache is still empty.
    const std::array functionCases = {
        std::pair{R"({"rand":"1","funname":"draw","appid":"1112","param":[]})", "1007"},
        std::pair{R"({"rand":"1","funname":"init","appid":"1113","param":[]})", "1008"},
        std::pair{R"({"rand":"1","funname":"select_draw","appid":"1112","param":["","0"]})",
                  "1009"},
        std::pair{R"({"rand":"1","funname":"select_draw","appid":"1112","param":["","501"]})",
                  "1009"},
        std::pair{R"({"rand":"1","funname":"select_draw","appid":"1112","param":[""]})", "1009"},
        std::pair{R"({"rand":"1","funname":"newestdraw","appid":"1112","param":[]})", "1011"},
    };
    for (const auto& [json, errcode] : functionCases) {
        JsonReply envelope;
        ASSERT_TRUE(envelope.parse(call(json).body));
        EXPECT_EQ(envelope.errcode(), errcode) << json;
    }
}

TEST_F(ServiceProtocolTest, AKeyServesOneRequestAndExpires) {
    const std::string json = R"({"rand":"1","funname":"init","appid":"1112","param":[]})";
    const auto [key, token] = callKey();
    // The same body and token are sent twice, and the second use is refused with 1006.
    const std::string body = "DATA=" + ServiceRequest::encryptBody(urlEscape(json), key);
    JsonReply envelope;
    ASSERT_TRUE(envelope.parse(protocol->handle(body, token).body));
    EXPECT_EQ(envelope.errcode(), "0");
    ASSERT_TRUE(envelope.parse(protocol->handle(body, token).body));
    EXPECT_EQ(envelope.errcode(), "1006");

    // The key is fetched before uptime moves, so only its age can make this call fail.
    const auto [lateKey, lateToken] = callKey();
    // kLifetimeSeconds is scaled by 1000 into uptime's units, so the key's whole lifetime passes
    // and the call gets 1005.
    uptime.now += CallKeySealer::kLifetimeSeconds * 1000;
    ASSERT_TRUE(envelope.parse(
        protocol->handle("DATA=" + ServiceRequest::encryptBody(urlEscape(json), lateKey), lateToken)
            .body));
    EXPECT_EQ(envelope.errcode(), "1005");
}

}  // namespace
}  // namespace pk10
