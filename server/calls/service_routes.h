#pragma once

#include <filesystem>
#include <string>

#include "server/calls/service_protocol.h"
#include "server/http/http_exchange.h"
#include "server/store/draw_cache.h"

namespace pk10 {

// The routes of both ports: the draw port answers the protocol on / and /draw.php, the newest
// period, the advert page and the downloads; the init port only /appinit.php. A POST anywhere
// else gets the "unknown path" envelope with a 404.
class ServiceRoutes final : public HttpHandler {
public:
    ServiceRoutes(bool drawPort, const DrawCache& draws, std::filesystem::path updatesDir);

    // The protocol needs the bound draw port, so it comes after binding and before serving.
    void attach(ServiceProtocol& protocol, std::string advert);

    HttpReply answer(const HttpRequest& request) override;
    HttpReply bodyTooLong(const HttpRequest& request) override;

private:
    HttpReply route(const HttpRequest& request);
    // A file of the updates folder, opened for the reply to be sent from; names that could
    // leave the folder are not served.
    bool download(std::string_view name, HttpReply& reply) const;

    bool drawPort_;
    ServiceProtocol* protocol_ = nullptr;
    const DrawCache& draws_;
    std::string advert_;
    std::filesystem::path updatesDir_;
};

}  // namespace pk10
