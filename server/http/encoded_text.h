#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/content_coding.h"
#include "server/http/http_exchange.h"

namespace pk10 {

// A reply text with its compressed forms, each made the first time a client takes that coding
// and kept beside it: a text many clients are sent is compressed once for all of them. Texts
// of at most kCompressAbove bytes are always sent as they are. Safe to share between threads.
class EncodedText {
public:
    explicit EncodedText(std::string text);
    EncodedText(const EncodedText&) = delete;
    EncodedText& operator=(const EncodedText&) = delete;

    const std::string& text() const { return text_; }
    // Long enough to be compressed: its replies depend on the client's Accept-Encoding.
    bool compressible() const { return text_.size() > kCompressAbove; }
    // The text in `coding`, compressed at the first call; null for identity, for a text that
    // is not compressible, and when compressing failed or made it no smaller.
    const std::string* in(ContentCoding coding) const;

    // Fills `reply` (its status, content type and caching advice already set) with the text
    // as `request`'s Accept-Encoding takes it, tagged with `etag` (quotes included) suffixed
    // for the coding sent, and with Vary: Accept-Encoding when compressible. A 304 without a
    // body when If-None-Match names that tag.
    void answer(const HttpRequest& request, std::string_view etag, HttpReply& reply) const;

private:
    struct Form {
        std::once_flag made;
        std::optional<std::string> bytes;
    };

    std::string text_;
    mutable std::array<Form, 2> forms_;  // br, gzip
};

}  // namespace pk10
