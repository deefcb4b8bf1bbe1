#pragma once

#include "base/event_pump.h"
#include "protocol/http_transport.h"
#include "protocol/transfer_limits.h"

namespace pk10 {

// HttpTransport over libcurl. While a request is in flight it lets the event pump run about
// every 20 ms, so a window keeps painting; the caller gets control back when the request ends.
// Every call is held to `limits`: a reply that takes too long or brings too much is no reply.
class CurlTransport final : public HttpTransport {
public:
    explicit CurlTransport(EventPump& pump, TransferLimits limits = TransferLimits::protocolCall());

    HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                      std::string_view body, HttpCookies& cookies) override;
    HttpResponse get(const std::string& url) override;

private:
    EventPump& pump_;
    TransferLimits limits_;
};

}  // namespace pk10
