/*
 * Runs a DrawServiceFixture behind a TlsFront with two TLS sites that proxy to the service's init
 * and draw ports. The service announces https on the front's draw port.
 */
#pragma once

#include <string>

#include "support/draw_service_fixture.h"
#include "support/test_certificates.h"
#include "support/tls_front.h"

namespace pk10::testing {

// The real pk10-service behind real nginx speaking TLS with `certificate` on both its ports;
// the service hands out https addresses of the front. Link the test with pk10_server.
class TlsDrawService {
public:
    // Members initialise in declaration order: drawPort_ first so the service can announce it,
    // front_ last so sites() can read the ports the running service took.
    explicit TlsDrawService(const TestCertificates::Pair& certificate,
                            DrawServiceSettings settings = {})
        : drawPort_(freeLoopbackPort()),
          service_(publicAt(std::move(settings), drawPort_)),
          front_(sites(certificate)) {}

    bool ok() const { return service_.ok() && front_.ok(); }
    std::string error() const { return service_.error() + front_.error(); }

    std::string initUrl() const { return front_.baseUrl(0) + "/appinit.php"; }
    std::string drawBaseUrl() const { return front_.baseUrl(1); }
    DrawServiceFixture& service() { return service_; }

private:
    static DrawServiceSettings publicAt(DrawServiceSettings settings, int port) {
        settings.publicScheme = "https";
        settings.publicPort = port;
        return settings;
    }

    std::vector<TlsFrontSite> sites(const TestCertificates::Pair& certificate) const {
        TlsFrontSite init =
            TlsFrontSite::proxy(certificate, "127.0.0.1:" + std::to_string(service_.initPort()));
        TlsFrontSite draws =
            TlsFrontSite::proxy(certificate, "127.0.0.1:" + std::to_string(service_.drawPort()));
        // The init site keeps port 0 and gets a free one from TlsFront. Only the draws site must
        // listen where the service says it is.
        draws.port = drawPort_;
        return {init, draws};
    }

    int drawPort_;
    DrawServiceFixture service_;
    TlsFront front_;
};

}  // namespace pk10::testing
