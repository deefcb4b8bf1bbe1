#include "server/http/http_exchange.h"

#include "server/http/http_message.h"

namespace pk10 {

namespace http = boost::beast::http;

std::string answerRequestBytes(std::string_view received, HttpHandler& handler,
                               const HttpLimits& limits) {
    std::string sent;
    for (;;) {
        http_message::Parser parser;
        http_message::limit(parser, limits);
        boost::beast::error_code error;
        while (!parser.is_done()) {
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
        http_message::Answer answer = error ? http_message::answerFailure(error, parser, handler)
                                            : http_message::answerRequest(parser, handler);
        sent += answer.head;
        sent += answer.body;
        if (answer.stream) {
            // Whatever the stream holds now, then the connection ends, as a client that left;
            // chunked, the last chunk only when the stream has ended whole.
            std::string held;
            const HttpStream::State state = answer.stream->take(held);
            answer.stream->detach();
            if (!answer.chunked) {
                sent += held;
            } else {
                if (!held.empty()) {
                    http_message::frameChunk(held);
                    sent += held;
                }
                if (state == HttpStream::State::Ended) {
                    sent += "0\r\n\r\n";
                }
            }
        }
        if (answer.file && !answer.file->appendTo(sent)) {
            return sent;  // a file cut short ends the connection, as on a socket
        }
        if (answer.close) {
            return sent;
        }
    }
}

}  // namespace pk10
