#pragma once

#include <functional>
#include <string>

#include "base/event_pump.h"
#include "protocol/curl_connection.h"
#include "protocol/http_transport.h"
#include "protocol/tls_trust.h"
#include "protocol/transfer_limits.h"

namespace pk10 {

// HttpTransport over libcurl. While a request is in flight it lets the event pump run about
// every 20 ms, so a window keeps painting; the caller gets control back when the request ends.
// Every call is held to `limits`: a reply that takes too long or brings too much is no reply.
// An https peer must be vouched for by `trust`. The calls share one kept connection, so a call
// key and the call that follows, and the next poll, go over the same one while the service
// keeps it open.
class CurlTransport final : public HttpTransport {
public:
    explicit CurlTransport(EventPump& pump, TransferLimits limits = TransferLimits::protocolCall(),
                           TlsTrust trust = {});

    // Why a request got no response (an unverified certificate, a refused connection...) goes
    // to `log`: the caller's message stays the protocol's own text.
    using FailureLog = std::function<void(const std::string& reason)>;
    void logFailuresTo(FailureLog log) { log_ = std::move(log); }

    HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                      std::string_view body, HttpCookies& cookies) override;
    HttpResponse get(const std::string& url) override;

private:
    EventPump& pump_;
    TransferLimits limits_;
    TlsTrust trust_;
    CurlConnection connection_;
    FailureLog log_;

    HttpResponse logged(HttpResponse response) const;
};

}  // namespace pk10
