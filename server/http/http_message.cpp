/*
 * Turns a parsed request into an HttpRequest for the handler, and the handler's HttpReply into an
 * Answer: a head written out in full plus the body, file or stream that follows it. answerRequest
 * and answerFailure both end in fillAnswer, which picks the head writer: streamHead for streamed
 * bodies, otherwise head() with a Content-Length. Heads are written by hand in Beast's byte
 * layout, except for statuses that carry no length, which go through a Beast response and the
 * Response overload of head(). frameChunk and expectsContinue are small helpers for chunked
 * sending and the Expect field.
 */
#include "server/http/http_message.h"

#include <charconv>

namespace pk10 {

namespace http = boost::beast::http;

namespace http_message {
namespace {

std::string_view view(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

// Takes the body: a reply is not copied on its way out. A HEAD request gets the length of
// what a GET would get, without the body (and lets go of its file at once).
void fillAnswer(Answer& answer, HttpReply& reply, unsigned version, bool keepAlive, bool isHead) {
    answer.status = reply.status;
    if (reply.stream) {
        // HTTP/1.0 has no chunked coding, so a 1.0 client gets the stream unframed, ended only by
        // the close.
        answer.chunked = version >= 11 && reply.stream->framing() == HttpStream::Framing::Chunked;
        answer.head = streamHead(reply, version);
        // A streamed body carries no Content-Length, so the connection closes after it whether or
        // not keep-alive was asked for.
        answer.close = true;
        if (isHead) {
            reply.stream->detach();
        } else {
            answer.stream = std::move(reply.stream);
        }
        return;
    }
    // Content-Length comes from the file when there is one, else from the body string.
    answer.head =
        head(reply, version, keepAlive, reply.file ? reply.file->size() : reply.body.size());
    if (!isHead) {
        answer.body = std::move(reply.body);
        answer.file = std::move(reply.file);
    }
}

// "HTTP/X.Y ### reason\r\n", as Beast writes a status line.
void appendStatusLine(std::string& out, unsigned version, unsigned code, std::string_view reason) {
    out += "HTTP/";
    // Only two-digit versions fit here, as Beast stores them: 11 writes "1.1", 10 writes "1.0";
    // the code is written as exactly three digits, 404 as '4', '0', '4'.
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
}

// "Name: value" and its line end; nothing when there is no value.
void appendHeader(std::string& out, std::string_view name, std::string_view value) {
    if (value.empty()) {
        return;
    }
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

std::string_view pathOf(std::string_view target) {
    // With no '?', find gives npos and the whole target is the path: "/a?b=1" gives "/a", and "/a"
    // gives "/a".
    return target.substr(0, target.find('?'));
}

std::string_view queryOf(std::string_view target) {
    const std::size_t mark = target.find('?');
    // No '?' gives an empty query, and so does a trailing one: "/a?" gives "".
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

}  // namespace

void limit(Parser& parser, const HttpLimits& limits) {
    // Beast takes the header limit as 32 bits; eager parsing lets one read go on past the head
    // into the body instead of stopping after each part.
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    parser.body_limit(limits.maxBodyBytes);
    parser.eager(true);
}

Answer answerRequest(Parser& parser, HttpHandler& handler) {
    HttpRequest request;
    request.method = parser.methodString();
    request.path = pathOf(parser.target());
    request.query = queryOf(parser.target());
    request.cookie = parser.cookie();
    request.ifNoneMatch = parser.ifNoneMatch();
    request.lastEventId = parser.lastEventId();
    request.acceptEncoding = parser.acceptEncoding();
    request.body = parser.body();
    HttpReply reply = handler.answer(request);
    Answer answer;
    // A request that did not ask to stay open closes after its answer.
    answer.close = !parser.keep_alive();
    fillAnswer(answer, reply, parser.version(), !answer.close, parser.method() == http::verb::head);
    answer.method = request.method;
    answer.path = request.path;
    answer.function = std::move(reply.function);
    answer.errcode = std::move(reply.errcode);
    answer.route = reply.route;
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
        answer.method = request.method.empty() ? "-" : std::string(request.method);
        answer.path = request.path.empty() ? "-" : std::string(request.path);
    } else if (error == http::error::header_limit) {
        // Before the request line is through, the line itself is too long.
        reply.status = parser.target().empty() ? 414 : 431;
    } else {
        // Every other parse error is a plain 400, with method and path logged as "-".
        reply.status = 400;
    }
    // Failures always answer as HTTP/1.1 with keep-alive off, so the head says Connection: close.
    fillAnswer(answer, reply, 11, false, false);
    answer.function = std::move(reply.function);
    answer.errcode = std::move(reply.errcode);
    answer.route = reply.route;
    return answer;
}

std::string head(const Response& response) {
    const unsigned version = response.version();
    const unsigned code = response.result_int();
    const std::string_view reason = view(response.reason());
    // 17 covers "HTTP/1.1 ", three digits and a space (13), the status line's CRLF and the blank
    // line's CRLF (2 each); each field adds ": " and CRLF, 4 bytes, so the string is allocated
    // once.
    std::size_t size = 17 + reason.size();
    for (const auto& field : response) {
        size += field.name_string().size() + field.value().size() + 4;
    }
    std::string out;
    out.reserve(size);
    appendStatusLine(out, version, code, reason);
    for (const auto& field : response) {
        out += view(field.name_string());
        out += ": ";
        out += view(field.value());
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::string head(const HttpReply& reply, unsigned version, bool keepAlive,
                 std::uint64_t contentLength) {
    const int code = reply.status;
    // 1xx, 204 and 304 go through a Beast response, so it writes the Connection field and no
    // Content-Length is added; every other status takes the hand-written path below.
    if (code / 100 == 1 || code == 204 || code == 304) {
        // These carry no length (nor body); only a 304 is answered with one.
        Response response{static_cast<http::status>(code), version};
        if (!reply.contentType.empty()) {
            response.set(http::field::content_type, reply.contentType);
        }
        if (!reply.setCookie.empty()) {
            response.set(http::field::set_cookie, reply.setCookie);
        }
        if (!reply.etag.empty()) {
            response.set(http::field::etag, reply.etag);
        }
        if (!reply.cacheControl.empty()) {
            response.set(http::field::cache_control, reply.cacheControl);
        }
        if (!reply.vary.empty()) {
            response.set(http::field::vary, reply.vary);
        }
        response.keep_alive(keepAlive);
        return head(response);
    }
    const std::string_view reason = view(http::obsolete_reason(static_cast<http::status>(code)));
    char length[24];
    // 24 bytes hold the 20 digits of the largest 64-bit length; 1234 writes "1234".
    const std::string_view lengthText(
        length, static_cast<std::size_t>(
                    std::to_chars(length, length + sizeof length, contentLength).ptr - length));
    std::string out;
    out.reserve(100 + reason.size() + reply.contentType.size() + reply.setCookie.size() +
                reply.etag.size() + reply.cacheControl.size() + reply.allow.size() +
                reply.retryAfter.size() + reply.contentEncoding.size() + reply.vary.size() +
                reply.location.size());
    appendStatusLine(out, version, static_cast<unsigned>(code), reason);
    appendHeader(out, "Content-Type", reply.contentType);
    appendHeader(out, "Set-Cookie", reply.setCookie);
    appendHeader(out, "ETag", reply.etag);
    appendHeader(out, "Cache-Control", reply.cacheControl);
    appendHeader(out, "Allow", reply.allow);
    appendHeader(out, "Retry-After", reply.retryAfter);
    appendHeader(out, "Content-Encoding", reply.contentEncoding);
    appendHeader(out, "Vary", reply.vary);
    appendHeader(out, "Location", reply.location);
    // HTTP/1.1 stays open unless told and 1.0 closes unless told, so the field is written only
    // against the version's default: a closing 1.1 reply says close, a lasting 1.0 reply says
    // keep-alive.
    if (version >= 11 && !keepAlive) {
        out += "Connection: close\r\n";
    } else if (version < 11 && keepAlive) {
        out += "Connection: keep-alive\r\n";
    }
    out += "Content-Length: ";
    out += lengthText;
    out += "\r\n\r\n";
    return out;
}

std::string streamHead(const HttpReply& reply, unsigned version) {
    const int code = reply.status;
    const std::string_view reason = view(http::obsolete_reason(static_cast<http::status>(code)));
    std::string out;
    appendStatusLine(out, version, static_cast<unsigned>(code), reason);
    appendHeader(out, "Content-Type", reply.contentType);
    appendHeader(out, "Content-Disposition", reply.contentDisposition);
    appendHeader(out, "ETag", reply.etag);
    appendHeader(out, "Cache-Control", reply.cacheControl);
    appendHeader(out, "Content-Encoding", reply.contentEncoding);
    appendHeader(out, "Vary", reply.vary);
    // Only HTTP/1.1 gets Transfer-Encoding and Connection: close; a 1.0 reply closes by default
    // and its body runs to the close.
    if (version >= 11) {
        if (reply.stream && reply.stream->framing() == HttpStream::Framing::Chunked) {
            out += "Transfer-Encoding: chunked\r\n";
        }
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    return out;
}

void frameChunk(std::string& bytes) {
    char size[20];
    // The size line is hex with no leading zeros: 300 bytes give "12c\r\n", then the bytes, then
    // CRLF. 20 bytes hold the 16 hex digits of any 64-bit size. An empty string would frame as
    // "0\r\n\r\n", which ends a chunked body.
    const auto end = std::to_chars(size, size + sizeof size, bytes.size(), 16).ptr;
    std::string framed;
    framed.reserve(bytes.size() + 24);
    framed.append(size, end);
    framed += "\r\n";
    framed += bytes;
    framed += "\r\n";
    bytes = std::move(framed);
}

bool expectsContinue(const Parser& parser) {
    // The compare ignores case, so "100-Continue" counts too.
    return boost::beast::iequals(parser.expect(), "100-continue");
}

}  // namespace http_message

}  // namespace pk10
