/*
 * Turns ServiceProtocol results into JSON HTTP replies. Every path ends in reply, which counts the
 * errcode on the refused counter when one is given and labels the reply by its function.
 */
#include "server/calls/protocol_calls.h"

#include <utility>

#include "server/calls/request_decoder.h"

namespace pk10 {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";

// The label of a protocol function; names a client made up count as "other".
std::size_t functionRoute(std::string_view function) {
    using Route = ProtocolCalls::Route;
    // Only the four protocol functions are matched, so a client naming a page label such as "api"
    // still counts as other.
    for (const Route route : {Route::GetRand, Route::Init, Route::NewestDraw, Route::SelectDraw}) {
        if (function == ProtocolCalls::kRouteLabels[route]) {
            return route;
        }
    }
    return Route::Other;
}

}  // namespace

ProtocolCalls::ProtocolCalls(ServiceProtocol& protocol, RefusedCalls* refused)
    : protocol_(protocol), refused_(refused) {}

HttpReply ProtocolCalls::call(const HttpRequest& request) {
    // The call key cookie's value goes to the protocol together with the body.
    return reply(protocol_.handle(request.body, cookieValue(request.cookie, kCallKeyCookie)));
}

HttpReply ProtocolCalls::failure(ServiceError error, int status) {
    return reply(ServiceProtocol::failure(error), status);
}

HttpReply ProtocolCalls::internal(const HttpRequest& request) {
    return failure(ServiceError::Internal, request.method == "POST" ? 200 : 500);
}

HttpReply ProtocolCalls::tooLong() {
    return reply(ServiceProtocol::tooLong());
}

HttpReply ProtocolCalls::reply(ProtocolReply reply, int status) {
    if (refused_) {
        refused_->count(reply.errcode);
    }
    HttpReply answer;
    answer.status = status;
    answer.contentType = kJson;
    answer.body = std::move(reply.body);
    answer.setCookie = std::move(reply.setCookie);
    answer.route = functionRoute(reply.function);
    // An empty function, as for calls refused before it is known, is logged as "-".
    answer.function = reply.function.empty() ? "-" : std::move(reply.function);
    answer.errcode = std::move(reply.errcode);
    return answer;
}

}  // namespace pk10
