#include "server/game/sse_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pk10 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::string_literals;

// A stream as this service starts one (retry, a keep-alive comment, a draw), then every line end
// and field form the rules allow: a byte order mark first, CRLF, CR alone, no space after the
// colon, two spaces, a field without a colon, unknown fields, an id and a type with no data
// (no event, and the type is not kept for the next).
const std::string kStream =
    "\xEF\xBB\xBF"
    "retry: 5000\n\n"
    ": keep-alive\n\n"
    "id: 700511\nevent: draw\ndata: {\"period\":700511,\"numbers\":[3,1,2]}\n\n"
    "id: 700512\r\nevent: draw\r\ndata: line one\r\ndata:line two\r\r"
    "data:  two spaces\rdata\r\nfoo: bar\n\n"
    "event: ping\nid: 700513\n\n"
    "data: last\r\n\r\n"
    "data: never ended\n";

const std::vector<SseEvent> kStreamEvents = {
    {"700511", "draw", "{\"period\":700511,\"numbers\":[3,1,2]}"},
    {"700512", "draw", "line one\nline two"},
    {"700512", "message", " two spaces\n"},
    {"700513", "message", "last"},
};

std::vector<SseEvent> readInPieces(const std::vector<std::string>& pieces) {
    SseParser parser;
    std::vector<SseEvent> events;
    for (const std::string& piece : pieces) {
        parser.feed(piece);
        for (SseEvent& event : parser.take()) {
            events.push_back(std::move(event));
        }
    }
    EXPECT_FALSE(parser.failed()) << parser.failure();
    EXPECT_EQ(parser.lastEventId(), "700513");
    EXPECT_EQ(parser.retryMillis(), 5000);
    return events;
}

TEST(SseParser, AStreamInOneChunk) {
    EXPECT_EQ(readInPieces({kStream}), kStreamEvents);
}

// The same events wherever the chunks are cut: in two at every byte, and byte by byte.
TEST(SseParser, AStreamCutAnywhere) {
    for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(readInPieces({kStream.substr(0, cut), kStream.substr(cut)}), kStreamEvents);
    }
    std::vector<std::string> bytes;
    for (const char byte : kStream) {
        bytes.emplace_back(1, byte);
    }
    EXPECT_EQ(readInPieces(bytes), kStreamEvents);
}

// A CR ending one chunk and an LF starting the next are one line end, not a line end and a
// blank line (which would end the event early); a CR followed by anything else ends the line.
TEST(SseParser, ACarriageReturnAtTheEndOfAChunk) {
    SseParser parser;
    parser.feed("data: a\r");
    parser.feed("\ndata: b\r");
    parser.feed("data: c\r");
    parser.feed("\r");
    EXPECT_THAT(parser.take(), ElementsAre(SseEvent{"", "message", "a\nb\nc"}));
}

// The last id stays for resuming, across events without one; an id holding NUL is ignored.
TEST(SseParser, TheLastEventIdIsKept) {
    SseParser parser;
    parser.feed("id: 7\ndata: a\n\ndata: b\n\n");
    parser.feed("id: 8\0x\ndata: c\n\n"s);
    EXPECT_THAT(parser.take(),
                ElementsAre(SseEvent{"7", "message", "a"}, SseEvent{"7", "message", "b"},
                            SseEvent{"7", "message", "c"}));
    parser.feed("id\n\n");
    EXPECT_EQ(parser.lastEventId(), "");
    EXPECT_THAT(parser.take(), IsEmpty());
}

TEST(SseParser, OnlyAWholeNumberIsARetry) {
    for (const std::string_view line : {"retry: 5s\n", "retry: -1\n", "retry:\n",
                                        "retry: 99999999999999999999\n", "retry: 1 \n"}) {
        SseParser parser;
        parser.feed(line);
        EXPECT_EQ(parser.retryMillis(), std::nullopt) << line;
    }
}

// A line or an event beyond the bound fails the parser, which then reads nothing more; what was
// complete before stays to be taken. Up to the bound is read.
TEST(SseParser, LinesAndEventsAreBounded) {
    struct Case {
        std::vector<std::string> chunks;
        std::string failure;
    };
    const std::string sixteen = "data: 0123456789";
    const std::vector<Case> cases = {
        {{sixteen + "\n\n"}, ""},
        {{sixteen + "x\n\n"}, "a line of the event stream is longer than 16 bytes"},
        {{sixteen, "x"}, "a line of the event stream is longer than 16 bytes"},
        {{": comment 01234567\n"}, "a line of the event stream is longer than 16 bytes"},
        {{"data: 0123456\n", "data: 0123456\n\n"}, ""},
        {{"data: 0123456\n", "data: 01234567\n"},
         "an event of the event stream is longer than 16 bytes"},
        {{"event: 012345678\n", "data: 0123456\n"},
         "an event of the event stream is longer than 16 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunks.front());
        SseParser parser(16);
        parser.feed("data: ok\n\n");
        for (const std::string& chunk : c.chunks) {
            parser.feed(chunk);
        }
        parser.feed("data: after\n\n");
        EXPECT_EQ(parser.failed(), !c.failure.empty());
        EXPECT_EQ(parser.failure(), c.failure);
        const std::vector<SseEvent> events = parser.take();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().data, "ok");
        EXPECT_EQ(events.size(), c.failure.empty() ? 3U : 1U);
    }
}

TEST(SseParser, ABoundOfTheDefaultSize) {
    SseParser parser;
    parser.feed(std::string(SseParser::kDefaultMaxBytes, 'x'));
    EXPECT_FALSE(parser.failed());
    parser.feed("x");
    EXPECT_TRUE(parser.failed());
    EXPECT_THAT(parser.failure(), HasSubstr("65536 bytes"));
}

}  // namespace
}  // namespace pk10
