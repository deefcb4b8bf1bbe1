/*
 * Routes the init port: only POST /appinit.php reaches the protocol, and answer turns any
 * exception from route into the internal envelope.
 */
#include "server/calls/init_port_routes.h"

#include <exception>

namespace pk10 {

InitPortRoutes::InitPortRoutes(ServiceProtocol& protocol, RefusedCalls* refused)
    : calls_(protocol, refused) {}

HttpReply InitPortRoutes::answer(const HttpRequest& request) {
    try {
        return route(request);
    } catch (const std::exception&) {
        return calls_.internal(request);
    }
}

HttpReply InitPortRoutes::bodyTooLong(const HttpRequest&) {
    return calls_.tooLong();
}

HttpReply InitPortRoutes::route(const HttpRequest& request) {
    // The method is checked before the path, so a GET of /appinit.php is a bare 404 too.
    if (request.method != "POST") {
        HttpReply reply;
        reply.status = 404;
        return reply;
    }
    if (request.path != "/appinit.php") {
        return calls_.failure(ServiceError::UnknownPath, 404);
    }
    return calls_.call(request);
}

}  // namespace pk10
