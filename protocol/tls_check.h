#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "protocol/tls_trust.h"

namespace pk10 {

// What a TLS handshake with the server of an https URL showed under a trust.
struct TlsPeerCheck {
    bool verified = false;  // the certificate and host name verified under the trust
    std::string leafPem;    // the server's own certificate as the handshake presented it
    std::string reason;     // why it did not verify, for people
};

// Connects to the URL's host and port and completes a TLS handshake with the same rules as
// every other transfer of the program (CurlTransfer), sending no request.
TlsPeerCheck checkTlsPeer(const std::string& url, const TlsTrust& trust,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

// True when both PEM texts hold the same first certificate; line breaks do not matter.
bool sameCertificatePem(std::string_view a, std::string_view b);

// Whether a certificate another TLS client was shown for `url` (its leaf, PEM) may be taken as
// vouched for: the server at the URL's host and port verifies under `trust` and presents that
// very certificate.
bool trustVouchesFor(const std::string& url, std::string_view leafPem, const TlsTrust& trust);

}  // namespace pk10
