/*
 * Checks three things. First, preferredCoding picks a coding from an Accept-Encoding value.
 * Second, codedEtag marks an entity tag with the chosen coding. Third, EncodedText answers
 * requests: it compresses a long text for concurrent clients, sends 304 only when the held tag
 * matches the chosen coding, and sends a text at kCompressAbove unchanged.
 */
#include "server/http/content_coding.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "server/http/encoded_text.h"
#include "tests/support/decompressed.h"

namespace pk10 {
namespace {

TEST(ContentCoding, TheCodingFollowsTheClientsQValues) {
    struct Case {
        std::string_view acceptEncoding;
        ContentCoding coding;
    };
    using enum ContentCoding;
    // Names match without regard to case, and x-gzip counts as gzip. Deflate and zstd are never
    // chosen, so "deflate, zstd" falls back to Identity. When q-values tie, Brotli wins over Gzip
    // and a coding wins over identity, but identity at q=1 beats gzip at q=0.5.
    constexpr std::array cases = {
        Case{"", Identity},
        Case{"gzip, deflate, br, zstd", Brotli},
        Case{"gzip", Gzip},
        Case{"br", Brotli},
        Case{"GZip ;Q=1.000", Gzip},
        Case{"x-gzip", Gzip},
        Case{"deflate, zstd", Identity},
        Case{"gzip;q=0, br;q=0", Identity},
        Case{"br;q=0.000, gzip;q=0.001", Gzip},
        Case{"gzip;q=0.8, br;q=0.5", Gzip},
        Case{"gzip;q=0.5, br;q=0.5", Brotli},
        Case{"br;level=1;q=0.2, gzip;q=0.1", Brotli},
        // "*" stands for what is not named; a name settles its own coding.
        Case{"*", Brotli},
        Case{"*;q=0", Identity},
        Case{"br;q=0, *", Gzip},
        Case{"*;q=0, gzip", Gzip},
        Case{"identity;q=0", Identity},
        Case{"identity;q=0, gzip", Gzip},
        Case{"identity, gzip;q=0.5", Identity},
        Case{"identity;q=0.5, gzip;q=0.5", Gzip},
        // The first mention counts; a q-value that is none leaves the item out.
        Case{"br;q=0, br", Identity},
        Case{"br;q=2, gzip", Gzip},
        Case{"br;q=0.1234, gzip", Gzip},
        Case{"br;q=, gzip;q=0.5", Gzip},
        Case{" , ,br", Brotli},
    };
    for (const auto& [acceptEncoding, coding] : cases) {
        EXPECT_EQ(preferredCoding(acceptEncoding), coding) << acceptEncoding;
    }
}

// The suffix goes inside the closing quote and a weak W/ prefix is kept, so each coding's
// representation has its own tag.
TEST(ContentCoding, EachCodingHasItsOwnTag) {
    EXPECT_EQ(codedEtag("\"0123abcd\"", ContentCoding::Brotli), "\"0123abcd-br\"");
    EXPECT_EQ(codedEtag("\"0123abcd\"", ContentCoding::Gzip), "\"0123abcd-gz\"");
    EXPECT_EQ(codedEtag("W/\"574-500\"", ContentCoding::Gzip), "W/\"574-500-gz\"");
    EXPECT_EQ(codedEtag("\"0123abcd\"", ContentCoding::Identity), "\"0123abcd\"");
}

// A text over the limit, sent in each coding to clients on several threads at once, and one at
// the limit, never compressed.
TEST(EncodedText, LongTextsGoOutCompressedOnceAndComeBackWhole) {
    // Each entry is 10 + 6 + 20 = 36 bytes, so the text is 1 + 100 × 36 = 3601 bytes.
    std::string json = "[";
    for (int i = 0; i < 100; ++i) {
        json += R"({"period":)" + std::to_string(700000 + i) + R"(,"numbers":[3,1,2]},)";
    }
    // The comma after the last entry becomes the closing bracket, which keeps the JSON valid.
    json.back() = ']';
    ASSERT_GT(json.size(), kCompressAbove);
    const EncodedText text(json);
    struct Case {
        std::string_view acceptEncoding;
        std::string_view encoding;
        std::string_view etag;
    };
    constexpr std::array cases = {
        Case{"br, gzip", "br", "\"t-br\""},
        Case{"gzip", "gzip", "\"t-gz\""},
        Case{"gzip;q=0, br;q=0", "", "\"t\""},
        Case{"", "", "\"t\""},
    };
    for (const auto& [acceptEncoding, encoding, etag] : cases) {
        // The four reply slots exist before any thread starts, so the reference each thread writes
        // through stays valid. Each thread writes only its own slot.
        std::vector<HttpReply> replies(4);
        std::vector<std::thread> clients;
        for (HttpReply& reply : replies) {
            clients.emplace_back([&, acceptEncoding = acceptEncoding] {
                HttpRequest request;
                request.acceptEncoding = acceptEncoding;
                text.answer(request, "\"t\"", reply);
            });
        }
        for (std::thread& client : clients) {
            client.join();
        }
        for (const HttpReply& reply : replies) {
            EXPECT_EQ(reply.contentEncoding, encoding) << acceptEncoding;
            EXPECT_EQ(reply.vary, "Accept-Encoding") << acceptEncoding;
            EXPECT_EQ(reply.etag, etag) << acceptEncoding;
            // All four concurrent replies must carry identical bytes, not four separate
            // compressions.
            EXPECT_EQ(reply.body, replies.front().body) << acceptEncoding;
            // The body is decoded by its stated encoding; an empty optional means decoding failed.
            const std::optional<std::string> plain =
                encoding == "br"     ? testing::unbrotlied(reply.body)
                : encoding == "gzip" ? testing::gunzipped(reply.body)
                                     : std::optional<std::string>(reply.body);
            ASSERT_TRUE(plain) << acceptEncoding;
            EXPECT_EQ(*plain, json) << acceptEncoding;
        }
        // The client holding this representation is told so, and only this one.
        HttpRequest again;
        again.acceptEncoding = acceptEncoding;
        again.ifNoneMatch = etag;
        HttpReply held;
        text.answer(again, "\"t\"", held);
        EXPECT_EQ(held.status, 304) << acceptEncoding;
        EXPECT_EQ(held.body, "");
        EXPECT_EQ(held.etag, etag);
        EXPECT_EQ(held.vary, "Accept-Encoding");
        // The If-None-Match is kept but the coding is switched. With br when the case was
        // identity, or identity otherwise, the tag no longer matches and a full 200 must come
        // back.
        again.acceptEncoding = encoding.empty() ? "br" : "";
        HttpReply other;
        text.answer(again, "\"t\"", other);
        EXPECT_EQ(other.status, 200) << acceptEncoding;
    }
    // Made once: every reply in br is copied from the same bytes.
    EXPECT_EQ(text.in(ContentCoding::Brotli), text.in(ContentCoding::Brotli));

    // A text exactly kCompressAbove long stays plain even for "br, gzip": it gets no Vary and its
    // tag is unchanged, so only longer texts are compressed.
    const EncodedText shorter(json.substr(0, kCompressAbove));
    HttpRequest request;
    request.acceptEncoding = "br, gzip";
    HttpReply reply;
    shorter.answer(request, "\"s\"", reply);
    EXPECT_EQ(reply.contentEncoding, "");
    EXPECT_EQ(reply.vary, "");
    EXPECT_EQ(reply.etag, "\"s\"");
    EXPECT_EQ(reply.body, json.substr(0, kCompressAbove));
}

}  // namespace
}  // namespace pk10
