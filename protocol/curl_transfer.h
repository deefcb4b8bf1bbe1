#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/event_pump.h"
#include "protocol/curl_connection.h"
#include "protocol/http_transport.h"
#include "protocol/tls_trust.h"
#include "protocol/transfer_limits.h"

namespace pk10 {

// Keeps "name=value" of a Set-Cookie header line (other lines are ignored), replacing a cookie
// of the same name; the attributes do not matter for cookies that live for one call to one URL.
void readSetCookieHeader(std::string_view line, HttpCookies& cookies);

// How a transfer ended.
enum class TransferFailure {
    none,
    refused,      // nothing listens at the address
    unreachable,  // no host of that name, no route, or no connection within the connect limit
    timedOut,     // the whole-transfer limit ran out
    stalled,      // slower than the stall limit allows
    tooLarge,     // the body passed its size limit
    brokenOff,    // the connection ended before the body was complete
    httpStatus,   // an HTTP error status (only when asked to treat one as a failure)
    cancelled,    // the progress callback asked to stop
    insecure,     // no TLS connection: the certificate or host name did not verify, or no TLS
    other,
};

struct TransferProgress {
    std::uint64_t received = 0;  // body bytes so far, decoded
    std::uint64_t expected = 0;  // the size the server announced; 0 when it did not
    double bytesPerSecond = 0;   // over the last few seconds
};

struct TransferResult {
    TransferFailure failure = TransferFailure::other;
    long status = 0;
    std::string body;
    std::string reason;  // what went wrong, for people; empty on success

    bool ok() const { return failure == TransferFailure::none; }
};

// One HTTP transfer on libcurl, held to `limits`: the body is checked as it arrives and the
// transfer ends the moment a limit is passed, so nothing beyond the limits is ever stored.
// While it waits the event pump runs about every 20 ms. An https peer must present a
// certificate for the URL's host that `trust` vouches for, over TLS 1.2 or later; nothing else
// is accepted and nothing is tried again without TLS. On `connection` (one transfer at a time)
// it reuses what earlier transfers left open; without one it opens its own.
class CurlTransfer {
public:
    // Returns false to cancel the transfer.
    using Progress = std::function<bool(const TransferProgress&)>;

    CurlTransfer(const std::string& url, const TransferLimits& limits, EventPump& pump,
                 const TlsTrust& trust = {}, CurlConnection* connection = nullptr);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // The handle, for options of the request itself (method, headers, body); null when libcurl
    // could not make one.
    CURL* handle() const;
    // Cookies the response sets are added to (or replace those of the same name in) `cookies`.
    void keepCookies(HttpCookies& cookies);
    // An HTTP status of 400 or more ends the transfer as a failure.
    void failOnHttpError();
    // Called about every 100 ms and once at the end.
    void onProgress(Progress progress);
    // Hands the body over as it arrives instead of keeping it (a stream that never ends):
    // `sink` gets each piece and returns false to end the transfer. The size limits then
    // bound what one piece may bring; the stall limit still ends a silent peer's transfer.
    using BodySink = std::function<bool(std::string_view piece)>;
    void streamBodyTo(BodySink sink);

    TransferResult run();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace pk10
