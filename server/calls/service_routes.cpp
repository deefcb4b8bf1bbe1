/*
 * Routes HTTP requests. POSTs to the protocol path go to the attached ServiceProtocol, and
 * fromProtocol turns its reply into a JSON HttpReply with a route label. GETs and HEADs on the
 * draw port serve the newest period, the advert text or an update file. Until attach is called,
 * every POST gets UnknownPath with a 404. answer wraps route so that an escaping std::exception
 * becomes an Internal envelope.
 */
#include "server/calls/service_routes.h"

#include <exception>

#include "server/calls/request_decoder.h"
#include "server/http/file_body.h"

namespace pk10 {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kDownload = "/download/";

// Indices into ServiceRoutes::kRouteLabels, in its order.
enum Route : std::size_t {
    Other,
    GetRand,
    Init,
    NewestDraw,
    SelectDraw,
    NewPhase,
    Advert,
    Download
};

// The label of a protocol function; names a client made up count as "other".
std::size_t functionRoute(std::string_view function) {
    // Only the four protocol functions are matched. A POST refused before its function is known
    // carries an empty name and lands on Other.
    for (const Route route : {GetRand, Init, NewestDraw, SelectDraw}) {
        if (function == ServiceRoutes::kRouteLabels[route]) {
            return route;
        }
    }
    return Other;
}

}  // namespace

ServiceRoutes::ServiceRoutes(bool drawPort, const DrawCache& draws,
                             std::filesystem::path updatesDir, RefusedCalls* refused)
    : drawPort_(drawPort), draws_(draws), updatesDir_(std::move(updatesDir)), refused_(refused) {}

HttpReply ServiceRoutes::fromProtocol(ProtocolReply reply, int status) {
    // With a null refused_ nothing is counted. Otherwise every reply is passed on, including
    // successes with errcode "0".
    if (refused_) {
        refused_->count(reply.errcode);
    }
    HttpReply answer;
    answer.status = status;
    answer.contentType = kJson;
    answer.body = std::move(reply.body);
    answer.setCookie = std::move(reply.setCookie);
    answer.route = functionRoute(reply.function);
    // "-" fills the log field when the failure happened before a function name was decoded.
    answer.function = reply.function.empty() ? "-" : std::move(reply.function);
    answer.errcode = std::move(reply.errcode);
    return answer;
}

void ServiceRoutes::attach(ServiceProtocol& protocol, std::string advert) {
    protocol_ = &protocol;
    advert_ = std::move(advert);
}

HttpReply ServiceRoutes::answer(const HttpRequest& request) {
    try {
        return route(request);
    } catch (const std::exception&) {
        // POST callers read failures from the envelope, so they keep status 200; any other method
        // gets 500 with the same body.
        return fromProtocol(ServiceProtocol::failure(ServiceError::Internal),
                            request.method == "POST" ? 200 : 500);
    }
}

HttpReply ServiceRoutes::bodyTooLong(const HttpRequest&) {
    return fromProtocol(ServiceProtocol::tooLong());
}

HttpReply ServiceRoutes::route(const HttpRequest& request) {
    const std::string_view path = request.path;
    if (request.method == "POST") {
        // The draw port takes the protocol at "/" and "/draw.php"; the other port takes it only at
        // "/appinit.php".
        const bool protocolPath =
            drawPort_ ? path == "/" || path == "/draw.php" : path == "/appinit.php";
        if (!protocolPath || !protocol_) {
            return fromProtocol(ServiceProtocol::failure(ServiceError::UnknownPath), 404);
        }
        return fromProtocol(
            protocol_->handle(request.body, cookieValue(request.cookie, kCallKeyCookie)));
    }
    HttpReply reply;
    // Other methods, and any GET on the non-draw port, get a bare 404 with no content type.
    if ((request.method != "GET" && request.method != "HEAD") || !drawPort_) {
        reply.status = 404;
        return reply;
    }
    if (path == "/newphase.php") {
        // Asked for by every client every few seconds.
        const std::optional<std::int64_t> period = draws_.newestPeriod();
        reply.contentType = "text/plain; charset=utf-8";
        // The body is empty until the store holds a draw.
        reply.body = period ? std::to_string(*period) : std::string();
        reply.route = NewPhase;
    } else if (path == "/advert.html") {
        reply.contentType = "text/html; charset=utf-8";
        reply.body = advert_;
        reply.route = Advert;
    } else if (path.starts_with(kDownload)) {
        reply.route = Download;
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

bool ServiceRoutes::download(std::string_view name, HttpReply& reply) const {
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos) {
        return false;
    }
    const std::filesystem::path relative(name);
    // Every component is checked so the name cannot leave updatesDir_. For example, "a/../b" fails
    // on "..", "a/" fails on its empty last part, and "/x" fails on its root "/", which operator/
    // would otherwise let replace updatesDir_.
    for (const auto& part : relative) {
        if (part == ".." || part == "." || part.empty() || part == "/") {
            return false;
        }
    }
    // Sent from the open file: an update is megabytes, and hundreds of programs may fetch it
    // at once.
    reply.file = FileBody::open(updatesDir_ / relative);
    // A file that cannot be opened yields false, which route answers with a 404.
    return reply.file != nullptr;
}

}  // namespace pk10
