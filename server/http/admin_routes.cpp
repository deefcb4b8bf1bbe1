/*
 * Answers the admin port's two paths from the callbacks handed in at construction. Each request
 * calls the health check or the metrics writer afresh, so every reply shows the service at that
 * moment. Every reply is short plain text except the metrics page, which carries the Prometheus
 * content type.
 */
#include "server/http/admin_routes.h"

#include <utility>

namespace pk10 {
namespace {

constexpr std::string_view kText = "text/plain; charset=utf-8";

HttpReply plain(int status, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = kText;
    reply.body = std::move(body);
    return reply;
}

}  // namespace

AdminRoutes::AdminRoutes(HealthCheck health, MetricsWriter metrics)
    : health_(std::move(health)), metrics_(std::move(metrics)) {}

HttpReply AdminRoutes::answer(const HttpRequest& request) {
    // The path is checked before the method, so a POST to an unknown path gets 404 while a POST to
    // /healthz gets 405.
    const bool known = request.path == "/healthz" || request.path == "/metrics";
    if (!known) {
        return plain(404, "not found\n");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return plain(405, "GET only\n");
    }
    if (request.path == "/healthz") {
        const Health health = health_();
        return health.ok ? plain(200, "ok\n") : plain(503, health.reason + "\n");
    }
    PrometheusText text;
    metrics_(text);
    HttpReply reply = plain(200, text.text());
    reply.contentType = PrometheusText::kContentType;
    return reply;
}

HttpReply AdminRoutes::bodyTooLong(const HttpRequest&) {
    return plain(413, "too long\n");
}

}  // namespace pk10
