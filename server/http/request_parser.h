#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace pk10 {

// Parses one request, keeping only what the service reads of it: the request line, the first
// Cookie, Expect, If-None-Match and Last-Event-ID fields and the body. Beast's own request
// parser stores every field, with an allocation each, and the service answers every client in
// the same second.
class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    using verb = boost::beast::http::verb;

    verb method() const { return method_; }
    // As the request spells it, for methods Beast does not know too.
    std::string_view methodString() const { return methodString_; }
    // Empty until the request line is read.
    std::string_view target() const { return target_; }
    // 10 for HTTP/1.0, 11 for HTTP/1.1.
    unsigned version() const { return version_; }
    // The value of the first Cookie field ("" without one).
    std::string_view cookie() const { return cookie_; }
    // The value of the first Expect field ("" without one).
    std::string_view expect() const { return expect_; }
    // The value of the first If-None-Match field ("" without one).
    std::string_view ifNoneMatch() const { return ifNoneMatch_; }
    // The value of the first Last-Event-ID field ("" without one).
    std::string_view lastEventId() const { return lastEventId_; }
    // The value of the first Accept-Encoding field ("" without one).
    std::string_view acceptEncoding() const { return acceptEncoding_; }
    const std::string& body() const { return body_; }

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;

    void on_request_impl(verb method, string_view methodString, string_view target, int version,
                         error_code& ec) override;
    void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
    void on_field_impl(boost::beast::http::field name, string_view nameString, string_view value,
                       error_code& ec) override;
    void on_header_impl(error_code& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>& contentLength,
                           error_code& ec) override;
    std::size_t on_body_impl(string_view body, error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
    void on_finish_impl(error_code& ec) override;

    verb method_ = verb::unknown;
    std::string methodString_;
    std::string target_;
    unsigned version_ = 11;
    std::string cookie_;
    std::string expect_;
    bool haveCookie_ = false;
    bool haveExpect_ = false;
    std::string ifNoneMatch_;
    std::string lastEventId_;
    bool haveIfNoneMatch_ = false;
    bool haveLastEventId_ = false;
    std::string acceptEncoding_;
    bool haveAcceptEncoding_ = false;
    std::string body_;
};

}  // namespace pk10
