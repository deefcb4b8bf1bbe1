#pragma once

#include <string>
#include <utility>

#include "base/event_pump.h"
#include "protocol/curl_transfer.h"
#include "protocol/tls_trust.h"
#include "protocol/transfer_limits.h"

namespace pk10 {

// Downloads files (a new program) over HTTP. Unlike a protocol call a download has no limit on
// its whole time, only on connecting and on stalling, and a size limit far above any program;
// a failure says what happened (refused, unreachable, stalled, too large, an HTTP status, a
// certificate `trust` does not vouch for).
class CurlDownloader {
public:
    explicit CurlDownloader(EventPump& pump, TransferLimits limits = TransferLimits::download(),
                            TlsTrust trust = {})
        : pump_(pump), limits_(limits), trust_(std::move(trust)) {}

    // `progress` (may be empty) hears how far the download is; returning false cancels it.
    TransferResult download(const std::string& url, const CurlTransfer::Progress& progress = {});

    const TransferLimits& limits() const { return limits_; }

private:
    EventPump& pump_;
    TransferLimits limits_;
    TlsTrust trust_;
};

}  // namespace pk10
