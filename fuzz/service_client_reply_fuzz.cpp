// The service's replies as the program's client reads them: the call-key reply
// (fetchCallKey), the function reply (callRaw, callDecoded) and what the client makes of them
// (init, newest draw, draw list, newest period). Anyone on the plain-HTTP path can write these
// bytes. Each reply the transport gives is one of: raw bytes, an envelope with the bytes as plain
// data, or an envelope with the bytes encrypted as the service encrypts reply data; call-key
// requests may get a well-formed key so the function call is reached.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/event_pump.h"
#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"
#include "protocol/service_client.h"
#include "protocol/service_request.h"
#include "tests/support/fake_time.h"

namespace {

std::string envelope(std::string_view errcode, std::string_view data) {
    pk10::JsonValue reply;
    reply.reset();
    reply.setMember("errcode", errcode);
    reply.setMember("msg", "");
    reply.setMember("data", data);
    return reply.toText();
}

class FuzzedTransport final : public pk10::HttpTransport {
public:
    FuzzedTransport(FuzzedDataProvider& input, std::int32_t nonce) : input_(input), nonce_(nonce) {}

    pk10::HttpResponse post(const std::string& /*url*/,
                            const std::vector<pk10::HttpHeader>& /*headers*/, std::string_view body,
                            pk10::HttpCookies& cookies) override {
        if (input_.remaining_bytes() == 0) {
            return {};
        }
        if (body.starts_with("DATA=GETRAND") && input_.ConsumeBool()) {
            cookies.emplace_back("PK10SID", input_.ConsumeRandomLengthString(64));
            const std::string key = input_.ConsumeRandomLengthString(32);
            return {true,
                    200,
                    envelope("0", pk10::bytesToHex(pk10::rc4(pk10::protocolKey(), key))),
                    {}};
        }
        return {true, 200, nextReply(), {}};
    }
    pk10::HttpResponse get(const std::string& /*url*/) override {
        if (input_.remaining_bytes() == 0) {
            return {};
        }
        return {true, 200, input_.ConsumeRandomLengthString(), {}};
    }

private:
    std::string nextReply() {
        const int form = input_.ConsumeIntegralInRange(0, 2);
        const std::string errcode =
            input_.ConsumeBool() ? "0" : input_.ConsumeRandomLengthString(8);
        const std::string bytes = input_.ConsumeRandomLengthString();
        switch (form) {
            case 0:
                return bytes;
            case 1:
                return envelope(errcode, bytes);
            default: {
                const std::string inner =
                    pk10::bytesToHex(pk10::rc4(pk10::replyKey(nonce_), bytes));
                return envelope(errcode, pk10::bytesToHex(pk10::rc4(pk10::protocolKey(), inner)));
            }
        }
    }

    FuzzedDataProvider& input_;
    std::int32_t nonce_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const pk10::testing::FakeClock clock;
    const pk10::testing::FakeUptime uptime;
    pk10::NoEventPump pump;
    // Clock and uptime stand still, so every call uses the same nonce.
    FuzzedTransport probe(input, 0);
    const std::int32_t nonce = pk10::ServiceRequest(probe, clock, uptime).newNonce();
    FuzzedTransport transport(input, nonce);

    if (input.ConsumeBool()) {
        pk10::ServiceRequest request(transport, clock, uptime);
        request.setEndpoint("http://127.0.0.1:19200/", 1112);
        pk10::JsonReply reply;
        const bool plainData = input.ConsumeBool();
        request.callDecoded(reply, "select_draw", {"50"}, plainData);
        (void)reply.toText();
        return 0;
    }
    pk10::ServiceClient client(transport, clock, uptime, pump);
    if (!client.init("http://127.0.0.1:19300/appinit.php", 1112)) {
        if (client.lastError().empty()) {
            __builtin_trap();
        }
        return 0;
    }
    std::vector<std::string> fields;
    client.newestDraw(fields);
    pk10::DrawTable table;
    if (client.selectDraw(50, table) && table.cells.size() != table.rows * table.columns) {
        __builtin_trap();
    }
    (void)client.latestPeriod();
    return 0;
}
