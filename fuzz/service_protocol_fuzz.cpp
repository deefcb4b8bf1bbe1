// A whole request as any client may send it, through the service's protocol: the POST body and
// the PK10SID cookie in, the reply envelope out. The first byte picks how deep the bytes reach:
//   0: body and cookie token as they come (split at the first NUL);
//   1: any text, encrypted with a freshly issued call key and sent with its token;
//   2: members of a function call (split at NUL: funname, appid, params...) built into the JSON
//      body the client sends, so every function runs with fuzzed parameters.
// Every reply must be a JSON envelope with a text errcode.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"
#include "protocol/service_request.h"
#include "server/calls/service_protocol.h"
#include "tests/support/fake_time.h"

namespace {

struct Service {
    Service() {
        // Newest first, as the cache holds them.
        std::vector<pk10::StoredDraw> draws;
        for (int i = 59; i >= 0; --i) {
            draws.push_back(
                {714000 + i, "2017-07-14 09:07:00",
                 i % 2 == 0 ? "01,02,03,04,05,06,07,08,09,10" : "10,09,08,07,06,05,04,03,02,01"});
        }
        cache.assign(std::move(draws));
        protocol =
            std::make_unique<pk10::ServiceProtocol>(pk10::ProtocolSettings{}, sealer, cache, clock);
    }
    pk10::testing::FakeClock clock;
    pk10::testing::FakeUptime uptime;
    pk10::CallKeySealer sealer{"fuzz secret", uptime};
    pk10::DrawCache cache;
    std::unique_ptr<pk10::ServiceProtocol> protocol;
};

std::vector<std::string_view> splitAtNul(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t end = 0; (end = text.find('\0')) != std::string_view::npos;) {
        parts.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    parts.push_back(text);
    return parts;
}

void check(const pk10::ProtocolReply& reply) {
    pk10::JsonReply json;
    if (!json.parse(reply.body) || json.memberText("errcode").empty()) {
        __builtin_trap();
    }
}

// A call key as the client gets it, with the cookie token that carries it.
std::pair<std::string, std::string> issueCallKey(Service& service) {
    const pk10::ProtocolReply reply = service.protocol->handle("DATA=GETRAND?1500000000", "");
    pk10::JsonReply json;
    json.parse(reply.body);
    return {pk10::rc4(pk10::protocolKey(), pk10::hexToBytes(json.memberText("data"))),
            std::string(pk10::cookieValue(reply.setCookie, pk10::kCallKeyCookie))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Service service;
    if (size == 0) {
        return 0;
    }
    // The clock moves a little with every input, so keys also expire now and then.
    service.clock.now += data[0] >> 4;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            const std::size_t nul = rest.find('\0');
            const std::string_view body = rest.substr(0, nul);
            const std::string_view token =
                nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
            check(service.protocol->handle(body, token));
            break;
        }
        case 1: {
            const auto [key, token] = issueCallKey(service);
            check(service.protocol->handle("DATA=" + pk10::ServiceRequest::encryptBody(rest, key),
                                           token));
            break;
        }
        default: {
            const std::vector<std::string_view> parts = splitAtNul(rest);
            pk10::JsonValue request;
            request.reset();
            request.setMember("rand", std::to_string(size % 10000));
            request.setMember("funname", parts[0]);
            request.setMember("appid", parts.size() > 1 ? parts[1] : "1112");
            pk10::JsonArray params;
            params.reset();
            for (std::size_t i = 2; i < parts.size(); ++i) {
                params.append(parts[i]);
            }
            request.setMemberValue("param", params);
            const auto [key, token] = issueCallKey(service);
            check(service.protocol->handle(
                "DATA=" + pk10::ServiceRequest::encryptBody(pk10::urlEscape(request.toText()), key),
                token));
            break;
        }
    }
    return 0;
}
