/*
 * Dispatches each request of the draw port by path and method. The stream route and the JSON API
 * are tried first, protocol POSTs go through ProtocolCalls, and plain GET or HEAD pages are built
 * here. answer wraps route so that any exception becomes the internal envelope. download keeps
 * update file names inside the updates folder before opening them.
 */
#include "server/calls/draw_port_routes.h"

#include <exception>
#include <utility>

#include "server/http/file_body.h"

namespace pk10 {
namespace {

constexpr std::string_view kDownload = "/download/";
constexpr std::string_view kWebFolder = "/web/";

}  // namespace

DrawPortRoutes::DrawPortRoutes(ServiceProtocol& protocol, const DrawCache& draws,
                               std::filesystem::path updatesDir, std::string advert,
                               RefusedCalls* refused)
    : calls_(protocol, refused),
      draws_(draws),
      api_(draws, protocol.clock(), *protocol.settings().schedule),
      updatesDir_(std::move(updatesDir)),
      advert_(std::move(advert)) {}

HttpReply DrawPortRoutes::answer(const HttpRequest& request) {
    try {
        return route(request);
    } catch (const std::exception&) {
        return calls_.internal(request);
    }
}

HttpReply DrawPortRoutes::bodyTooLong(const HttpRequest&) {
    return calls_.tooLong();
}

HttpReply DrawPortRoutes::route(const HttpRequest& request) {
    const std::string_view path = request.path;
    // Tested before the API prefix so the stream path reaches the feed; with no stream route set,
    // it falls through to the API like any other path.
    if (path == DrawStreamRoute::kPath && stream_ != nullptr) {
        return stream_->answer(request);
    }
    if (path.starts_with(DrawApiRoutes::kPrefix)) {
        return api_.answer(request);
    }
    if (request.method == "POST") {
        if (path != "/" && path != "/draw.php") {
            return calls_.failure(ServiceError::UnknownPath, 404);
        }
        return calls_.call(request);
    }
    HttpReply reply;
    // Other methods get a bare 404 with no envelope, so nothing is counted as refused.
    if (request.method != "GET" && request.method != "HEAD") {
        reply.status = 404;
        return reply;
    }
    if (path == "/newphase.php") {
        // Asked for by every client every few seconds.
        const std::optional<std::int64_t> period = draws_.newestPeriod();
        reply.contentType = "text/plain; charset=utf-8";
        // The body is empty when the cache holds no draw yet.
        reply.body = period ? std::to_string(*period) : std::string();
        reply.route = ProtocolCalls::NewPhase;
    } else if (path == "/advert.html") {
        reply.contentType = "text/html; charset=utf-8";
        reply.body = advert_;
        reply.route = ProtocolCalls::Advert;
    } else if (web_ != nullptr && (path == "/" || path == kWebFolder.substr(0, 4))) {
        // The page's address, however it is typed.
        reply.status = 301;
        reply.location = kWebFolder;
        reply.route = ProtocolCalls::Web;
    } else if (web_ != nullptr && path.starts_with(kWebFolder)) {
        // The web files see the path with "/web/" removed, so "/web/app.js" asks them for
        // "app.js".
        reply = web_->answer(path.substr(kWebFolder.size()), request);
        reply.route = ProtocolCalls::Web;
    } else if (path.starts_with(kDownload)) {
        reply.route = ProtocolCalls::Download;
        if (download(path.substr(kDownload.size()), reply)) {
            reply.contentType = "application/octet-stream";
        } else {
            reply.status = 404;
        }
    } else {
        reply.status = 404;
    }
    return reply;
}

bool DrawPortRoutes::download(std::string_view name, HttpReply& reply) const {
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos) {
        return false;
    }
    // Each component is checked rather than the text. "a/../b" yields a ".." part. A leading "/"
    // yields a "/" root part, which would make updatesDir_ / relative an absolute path outside the
    // folder. "a/" yields a trailing empty part.
    const std::filesystem::path relative(name);
    for (const auto& part : relative) {
        if (part == ".." || part == "." || part.empty() || part == "/") {
            return false;
        }
    }
    // Sent from the open file: an update is megabytes, and hundreds of programs may fetch it
    // at once.
    reply.file = FileBody::open(updatesDir_ / relative);
    return reply.file != nullptr;
}

}  // namespace pk10
