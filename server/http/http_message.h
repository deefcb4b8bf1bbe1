#pragma once

// Between Beast's messages and the routes: shared by the server and answerRequestBytes, so a
// request is answered the same way on a socket and in a fuzz run.
#include <boost/beast/http.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/http/file_body.h"
#include "server/http/http_exchange.h"
#include "server/http/request_parser.h"

namespace pk10::http_message {

using Parser = RequestParser;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// One reply ready to go (its head, then its body: `body`, or the file when there is one),
// with what the request log says of it.
struct Answer {
    int status = 200;
    std::string head;
    std::string body;
    std::shared_ptr<const FileBody> file;
    std::shared_ptr<HttpStream> stream;  // sent after the head, until it ends
    std::string method = "-";
    std::string path = "-";
    std::string function = "-";
    std::string errcode = "-";
    std::size_t route = 0;
    bool close = false;    // the connection closes after this reply
    bool chunked = false;  // the stream goes out in chunked transfer coding
};

// A fresh parser for one request under `limits`.
void limit(Parser& parser, const HttpLimits& limits);

// The answer to a complete request.
Answer answerRequest(Parser& parser, HttpHandler& handler);

// The answer when the parser stopped with `error`. Always closes the connection.
Answer answerFailure(boost::beast::error_code error, Parser& parser, HttpHandler& handler);

// The status line and header fields of a response, byte for byte as Beast's serializer writes
// them; the body follows them as it is. Lets a reply go out in one gather write.
std::string head(const Response& response);

// The head of the response Beast makes of `reply` (Content-Type, Set-Cookie, the Connection
// field `keepAlive` calls for under `version`, Content-Length), written without building it.
std::string head(const HttpReply& reply, unsigned version, bool keepAlive,
                 std::uint64_t contentLength);

// The head of a reply whose body is a stream: no length, the body ends when the connection
// closes.
std::string streamHead(const HttpReply& reply, unsigned version);

// True when the client asked to be told to go on before it sends the body.
// Wraps `bytes` (not empty) as one chunk of chunked transfer coding.
void frameChunk(std::string& bytes);

bool expectsContinue(const Parser& parser);

}  // namespace pk10::http_message
