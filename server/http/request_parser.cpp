/*
 * Callbacks that Beast's request parser calls as it reads one request. Each copies what the
 * getters return into owned strings. Fields other than the five kept are read and dropped without
 * storing. An object holds the values of a single request, and no callback resets them.
 */
#include "server/http/request_parser.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>

namespace pk10 {

void RequestParser::on_request_impl(verb method, string_view methodString, string_view target,
                                    int version, error_code& /*ec*/) {
    method_ = method;
    methodString_.assign(methodString.data(), methodString.size());
    target_.assign(target.data(), target.size());
    version_ = static_cast<unsigned>(version);
}

void RequestParser::on_response_impl(int /*code*/, string_view /*reason*/, int /*version*/,
                                     error_code& /*ec*/) {}

void RequestParser::on_field_impl(boost::beast::http::field name, string_view nameString,
                                  string_view value, error_code& /*ec*/) {
    using boost::beast::http::field;
    // Each have flag keeps the first field of its name, so repeats are ignored even when they
    // carry another value.
    if (name == field::cookie && !haveCookie_) {
        haveCookie_ = true;
        cookie_.assign(value.data(), value.size());
    } else if (name == field::expect && !haveExpect_) {
        haveExpect_ = true;
        expect_.assign(value.data(), value.size());
    } else if (name == field::if_none_match && !haveIfNoneMatch_) {
        haveIfNoneMatch_ = true;
        ifNoneMatch_.assign(value.data(), value.size());
    } else if (name == field::accept_encoding && !haveAcceptEncoding_) {
        haveAcceptEncoding_ = true;
        acceptEncoding_.assign(value.data(), value.size());
    } else if (name == field::unknown && !haveLastEventId_ &&
               boost::beast::iequals(nameString, "Last-Event-ID")) {
        haveLastEventId_ = true;
        lastEventId_.assign(value.data(), value.size());
    }
}

void RequestParser::on_header_impl(error_code& /*ec*/) {}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& contentLength,
                                      error_code& /*ec*/) {
    // The base parser has already held the length to the body limit.
    if (contentLength) {
        // Reserving once avoids regrowth while the body arrives in pieces.
        body_.reserve(static_cast<std::size_t>(*contentLength));
    }
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& /*ec*/) {
    body_.append(body.data(), body.size());
    // Returning the whole size tells the parser every byte was taken.
    return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t /*size*/, string_view /*extensions*/,
                                         error_code& /*ec*/) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t /*remain*/, string_view body,
                                              error_code& /*ec*/) {
    // Chunk data is appended like a plain body, so body() holds the decoded bytes without chunk
    // framing.
    body_.append(body.data(), body.size());
    return body.size();
}

void RequestParser::on_finish_impl(error_code& /*ec*/) {}

}  // namespace pk10
