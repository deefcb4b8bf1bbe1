#pragma once

#include <functional>
#include <string>

#include "server/http/http_exchange.h"
#include "server/http/prometheus_text.h"

namespace pk10 {

// The admin port: GET /healthz and GET /metrics, answered from memory by what the service
// hands in. Kept off the public ports so a full draw port never hides the service's state.
class AdminRoutes final : public HttpHandler {
public:
    // Whether the service should get traffic; the reason is said when not.
    struct Health {
        bool ok = false;
        std::string reason;
    };
    using HealthCheck = std::function<Health()>;
    using MetricsWriter = std::function<void(PrometheusText&)>;

    AdminRoutes(HealthCheck health, MetricsWriter metrics);

    HttpReply answer(const HttpRequest& request) override;
    HttpReply bodyTooLong(const HttpRequest& request) override;

private:
    HealthCheck health_;
    MetricsWriter metrics_;
};

}  // namespace pk10
