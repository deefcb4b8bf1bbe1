#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/calls/refused_calls.h"
#include "server/calls/service_protocol.h"
#include "server/http/http_exchange.h"
#include "server/store/draw_cache.h"

namespace pk10 {

// The routes of both ports: the draw port answers the protocol on / and /draw.php, the newest
// period, the advert page and the downloads; the init port only /appinit.php. A POST anywhere
// else gets the "unknown path" envelope with a 404.
class ServiceRoutes final : public HttpHandler {
public:
    // What the metrics count requests under: the protocol's functions, the pages of the draw
    // port, and "other" for the rest (unknown functions, calls refused before their function
    // is known, unknown paths).
    static constexpr std::array<std::string_view, 8> kRouteLabels{
        "other", "GETRAND", "init", "newestdraw", "select_draw", "newphase", "advert", "download"};

    // `refused`, when given, counts the error envelopes of both ports; it must outlive this.
    ServiceRoutes(bool drawPort, const DrawCache& draws, std::filesystem::path updatesDir,
                  RefusedCalls* refused = nullptr);

    // The protocol needs the bound draw port, so it comes after binding and before serving.
    void attach(ServiceProtocol& protocol, std::string advert);

    HttpReply answer(const HttpRequest& request) override;
    HttpReply bodyTooLong(const HttpRequest& request) override;
    std::span<const std::string_view> routeLabels() const override { return kRouteLabels; }

private:
    HttpReply route(const HttpRequest& request);
    HttpReply fromProtocol(ProtocolReply reply, int status = 200);
    // A file of the updates folder, opened for the reply to be sent from; names that could
    // leave the folder are not served.
    bool download(std::string_view name, HttpReply& reply) const;

    bool drawPort_;
    ServiceProtocol* protocol_ = nullptr;
    const DrawCache& draws_;
    std::string advert_;
    std::filesystem::path updatesDir_;
    RefusedCalls* refused_;
};

}  // namespace pk10
