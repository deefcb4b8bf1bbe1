#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/event_pump.h"
#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/curl_transport.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"
#include "protocol/service_client.h"
#include "protocol/service_request.h"
#include "server/calls/request_decoder.h"
#include "tests/support/loopback_http_client.h"

namespace pk10::testing {

inline int portOf(const std::string& baseUrl) {
    return std::stoi(baseUrl.substr(baseUrl.rfind(':') + 1));
}

// A client with its own transport, as the desktop program has.
struct ServiceTestClient {
    NoEventPump pump;
    SystemClock clock;
    SystemUptime uptime;
    CurlTransport transport{pump};
    ServiceClient client{transport, clock, uptime, pump};
};

// Raw POSTs to one draw address, for what the client never sends.
class RawPoster {
public:
    explicit RawPoster(const std::string& baseUrl) : http_(portOf(baseUrl)) {}

    JsonReply post(const std::string& path, const std::string& body, const std::string& cookie = {},
                   int status = 200) {
        std::vector<std::pair<std::string, std::string>> headers{
            {"Content-Type", "application/x-www-form-urlencoded"}};
        if (!cookie.empty()) {
            headers.emplace_back("Cookie", "PK10SID=" + cookie);
        }
        const auto result = http_.post(path, body, headers);
        JsonReply reply;
        EXPECT_TRUE(result);
        if (result) {
            EXPECT_EQ(result->status, status);
            EXPECT_TRUE(reply.parse(result->body)) << result->body;
            lastCookie_ = std::string(cookieValue(result->header("Set-Cookie"), "PK10SID"));
        }
        return reply;
    }
    // A call key and its cookie token.
    std::pair<std::string, std::string> callKey() {
        const JsonReply reply = post("/draw.php", "DATA=GETRAND?1500000000");
        return {rc4(protocolKey(), hexToBytes(reply.memberText("data"))), lastCookie_};
    }
    static std::string functionBody(std::string_view json, std::string_view key) {
        return "DATA=" + ServiceRequest::encryptBody(urlEscape(json), key);
    }

private:
    LoopbackHttpClient http_;
    std::string lastCookie_;
};

// Well-formed calls the service refuses, with the errcode of each: an unknown function, a
// foreign app id, a count that is no number.
inline constexpr std::array kRefusedCalls = {
    std::pair{R"({"rand":"1","funname":"drop_table","appid":"1112","param":[]})", "1007"},
    std::pair{R"({"rand":"1","funname":"init","appid":"9","param":[]})", "1008"},
    std::pair{R"({"rand":"1","funname":"select_draw","appid":"1112","param":["","x"]})", "1009"},
};

}  // namespace pk10::testing
