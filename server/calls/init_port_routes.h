#pragma once

#include <span>
#include <string_view>

#include "server/calls/protocol_calls.h"
#include "server/http/http_exchange.h"

namespace pk10 {

// The application-initialisation port: the protocol on POST /appinit.php only. A POST anywhere
// else gets the "unknown path" envelope with a 404, any other request a bare 404.
class InitPortRoutes final : public HttpHandler {
public:
    // `refused`, when given, counts the error envelopes; it and `protocol` must outlive this.
    explicit InitPortRoutes(ServiceProtocol& protocol, RefusedCalls* refused = nullptr);

    HttpReply answer(const HttpRequest& request) override;
    HttpReply bodyTooLong(const HttpRequest& request) override;
    std::span<const std::string_view> routeLabels() const override {
        return ProtocolCalls::kRouteLabels;
    }

private:
    HttpReply route(const HttpRequest& request);

    ProtocolCalls calls_;
};

}  // namespace pk10
