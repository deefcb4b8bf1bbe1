#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "server/calls/refused_calls.h"
#include "server/calls/service_protocol.h"
#include "server/http/http_exchange.h"

namespace pk10 {

// What the routes of both ports share: the protocol's calls made HTTP replies (each error
// envelope counted), and the labels their requests are counted under.
class ProtocolCalls {
public:
    // The protocol's functions, the pages of the draw port, the JSON API (every path under
    // /api/), and "other" for the rest (unknown functions, calls refused before their function
    // is known, unknown paths).
    static constexpr std::array<std::string_view, 10> kRouteLabels{
        "other",    "GETRAND", "init",     "newestdraw", "select_draw",
        "newphase", "advert",  "download", "api",        "web"};
    // Indices into kRouteLabels.
    enum Route : std::size_t {
        Other,
        GetRand,
        Init,
        NewestDraw,
        SelectDraw,
        NewPhase,
        Advert,
        Download,
        Api,
        Web
    };

    // `refused`, when given, counts the error envelopes; both must outlive this.
    ProtocolCalls(ServiceProtocol& protocol, RefusedCalls* refused);

    // A POST to one of the protocol's paths.
    HttpReply call(const HttpRequest& request);
    // The envelope of `error` with an HTTP status of its own.
    HttpReply failure(ServiceError error, int status);
    // A route that threw: the "internal" envelope, with 500 to anything but a POST.
    HttpReply internal(const HttpRequest& request);
    // A body over the limit.
    HttpReply tooLong();

private:
    HttpReply reply(ProtocolReply reply, int status = 200);

    ServiceProtocol& protocol_;
    RefusedCalls* refused_;
};

}  // namespace pk10
