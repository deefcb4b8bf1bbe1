/*
 * Turns parsed Beast requests into replies. answerRequest copies the method, path, cookie and body
 * into an HttpRequest for the handler, answerFailure maps a parse error to a reply that closes the
 * connection, and head writes a response's status line and fields by hand. answerRequestBytes runs
 * the same steps over a buffer of received bytes: it parses request after request until one closes
 * the connection or the bytes run out, and returns everything that would have been sent.
 */
#include "server/http_exchange.h"

#include "server/http_message.h"

namespace pk10 {

namespace http = boost::beast::http;

namespace http_message {
namespace {

std::string_view view(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

// Takes the body: a reply is not copied on its way out.
Response toResponse(HttpReply& reply, unsigned version, bool keepAlive) {
    // reply.status is a plain HTTP code, so it is cast straight to Beast's status enum.
    Response response{static_cast<http::status>(reply.status), version};
    if (!reply.contentType.empty()) {
        response.set(http::field::content_type, reply.contentType);
    }
    if (!reply.setCookie.empty()) {
        response.set(http::field::set_cookie, reply.setCookie);
    }
    response.body() = std::move(reply.body);
    response.keep_alive(keepAlive);
    // prepare_payload sets Content-Length from the moved-in body; answerRequest reads that body
    // size again when it strips the body from a HEAD reply.
    response.prepare_payload();
    return response;
}

std::string_view pathOf(std::string_view target) {
    // Drops the query: "/a?b=1" gives "/a". With no '?', find returns npos and the whole target is
    // kept.
    return target.substr(0, target.find('?'));
}

}  // namespace

void limit(Parser& parser, const HttpLimits& limits) {
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    parser.body_limit(limits.maxBodyBytes);
    // Eager parsing lets one put call read the body along with the head, so answerRequestBytes
    // needs no second pass for the body.
    parser.eager(true);
}

Answer answerRequest(Parser& parser, HttpHandler& handler) {
    HttpRequest request;
    request.method = parser.methodString();
    request.path = pathOf(parser.target());
    request.cookie = parser.cookie();
    request.body = parser.body();
    HttpReply reply = handler.answer(request);
    Answer answer;
    // close follows the request's keep-alive, and toResponse sets the reply's Connection handling
    // to match.
    answer.close = !parser.keep_alive();
    answer.response = toResponse(reply, parser.version(), !answer.close);
    if (parser.method() == http::verb::head) {
        // The length of what a GET would get, without the body.
        const std::size_t length = answer.response.body().size();
        answer.response.body().clear();
        answer.response.content_length(length);
    }
    answer.method = request.method;
    answer.path = request.path;
    answer.function = std::move(reply.function);
    answer.errcode = std::move(reply.errcode);
    return answer;
}

Answer answerFailure(boost::beast::error_code error, Parser& parser, HttpHandler& handler) {
    Answer answer;
    answer.close = true;
    HttpReply reply;
    if (error == http::error::body_limit) {
        // The head is read: the method and target are known, the body is left unread.
        HttpRequest request;
        request.method = parser.methodString();
        request.path = pathOf(parser.target());
        reply = handler.bodyTooLong(request);
        // An empty method or path is logged as "-" so the log line keeps its fields.
        answer.method = request.method.empty() ? "-" : std::string(request.method);
        answer.path = request.path.empty() ? "-" : std::string(request.path);
    } else if (error == http::error::header_limit) {
        // Before the request line is through, the line itself is too long.
        reply.status = parser.target().empty() ? 414 : 431;
    } else {
        reply.status = 400;
    }
    // Every failure is answered as HTTP/1.1 with keep-alive off, whatever version the request
    // named.
    answer.response = toResponse(reply, 11, false);
    answer.function = std::move(reply.function);
    answer.errcode = std::move(reply.errcode);
    return answer;
}

std::string head(const Response& response) {
    const unsigned version = response.version();
    const unsigned code = response.result_int();
    const std::string_view reason = view(response.reason());
    // The 17 bytes are "HTTP/x.y NNN " (13) plus the CRLF after the status line and the final
    // empty line (4). Each field adds ": " and a CRLF, which is another 4.
    std::size_t size = 17 + reason.size();
    for (const auto& field : response) {
        size += field.name_string().size() + field.value().size() + 4;
    }
    std::string out;
    out.reserve(size);
    out += "HTTP/";
    // Beast stores the version as 10*major+minor, so 11 gives "1.1". The code is written as three
    // digits: 404 becomes '4','0','4'.
    out += static_cast<char>('0' + version / 10);
    out += '.';
    out += static_cast<char>('0' + version % 10);
    out += ' ';
    out += static_cast<char>('0' + code / 100);
    out += static_cast<char>('0' + code / 10 % 10);
    out += static_cast<char>('0' + code % 10);
    out += ' ';
    out += reason;
    out += "\r\n";
    for (const auto& field : response) {
        out += view(field.name_string());
        out += ": ";
        out += view(field.value());
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

bool expectsContinue(const Parser& parser) {
    return boost::beast::iequals(parser.expect(), "100-continue");
}

}  // namespace http_message

std::string answerRequestBytes(std::string_view received, HttpHandler& handler,
                               const HttpLimits& limits) {
    std::string sent;
    for (;;) {
        // Each pass gives what is left of received to a fresh parser, so pipelined requests are
        // answered in order.
        http_message::Parser parser;
        http_message::limit(parser, limits);
        boost::beast::error_code error;
        while (!parser.is_done()) {
            // put consumes what it can. need_more with bytes used means it took a piece and wants
            // the rest, while need_more with none used means the remaining bytes cannot complete
            // the request.
            const std::size_t used =
                parser.put(boost::asio::buffer(received.data(), received.size()), error);
            received.remove_prefix(used);
            if (error == http::error::need_more) {
                if (used == 0) {
                    break;
                }
                error = {};
                continue;
            }
            if (error) {
                break;
            }
        }
        if (error == http::error::need_more) {
            return sent;  // the peer has not finished this request
        }
        // A parse error still produces a reply, and that reply always closes the exchange.
        http_message::Answer answer = error ? http_message::answerFailure(error, parser, handler)
                                            : http_message::answerRequest(parser, handler);
        sent += http_message::head(answer.response);
        sent += answer.response.body();
        // Bytes after a closing request are ignored. Without a close, the loop ends only when an
        // empty or partial remainder reports need_more.
        if (answer.close) {
            return sent;
        }
    }
}

}  // namespace pk10
