#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "server/calls/draw_api_routes.h"
#include "server/calls/draw_stream_route.h"
#include "server/calls/protocol_calls.h"
#include "server/http/http_exchange.h"
#include "server/http/static_files.h"
#include "server/store/draw_cache.h"

namespace pk10 {

// The draw port: the protocol on POST / and /draw.php, and GET /newphase.php (the newest
// period), /advert.html and /download/<file> from the updates folder; the JSON API under
// /api/. A POST anywhere else gets the "unknown path" envelope with a 404.
class DrawPortRoutes final : public HttpHandler {
public:
    // `refused`, when given, counts the error envelopes; it, `protocol` and `draws` must
    // outlive this.
    DrawPortRoutes(ServiceProtocol& protocol, const DrawCache& draws,
                   std::filesystem::path updatesDir, std::string advert,
                   RefusedCalls* refused = nullptr);

    // Serves the draw event stream from `route`, which must outlive this.
    void serveStream(const DrawStreamRoute& route) { stream_ = &route; }
    // Serves `files` (the browser page) under /web/; they must outlive this.
    void serveWeb(const StaticFiles& files) { web_ = &files; }
    // Reads pages past the cache and the history through `reader`, which must outlive this.
    void readStoreThrough(DrawReader& reader) { api_.readStoreThrough(reader); }

    HttpReply answer(const HttpRequest& request) override;
    HttpReply bodyTooLong(const HttpRequest& request) override;
    std::span<const std::string_view> routeLabels() const override {
        return ProtocolCalls::kRouteLabels;
    }

private:
    HttpReply route(const HttpRequest& request);
    // A file of the updates folder, opened for the reply to be sent from; names that could
    // leave the folder are not served.
    bool download(std::string_view name, HttpReply& reply) const;

    ProtocolCalls calls_;
    const DrawCache& draws_;
    DrawApiRoutes api_;
    const DrawStreamRoute* stream_ = nullptr;
    const StaticFiles* web_ = nullptr;
    std::filesystem::path updatesDir_;
    std::string advert_;
};

}  // namespace pk10
