#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pk10 {

struct SseEvent {
    // The last event id the stream gave, at this event or before it (as an EventSource has it).
    std::string id;
    // "message" when the event names no type.
    std::string event;
    // The event's data lines joined by "\n".
    std::string data;
    bool operator==(const SseEvent&) const = default;
};

// Reads a text/event-stream as it arrives, in chunks cut anywhere, by the rules an EventSource
// follows. Every line and every event is bounded: a longer one fails the parser, which then reads
// nothing more, and the caller drops the connection (an upstream that sends one has gone wrong,
// and waiting for its end would hold unbounded memory).
class SseParser {
public:
    static constexpr std::size_t kDefaultMaxBytes = 64 * 1024;

    explicit SseParser(std::size_t maxBytes = kDefaultMaxBytes);

    void feed(std::string_view bytes);
    // The events completed since the last take, oldest first.
    std::vector<SseEvent> take();

    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // The id to resume from (Last-Event-ID), "" while the stream has given none.
    const std::string& lastEventId() const { return lastEventId_; }
    // The reconnection delay the stream asked for, in milliseconds.
    std::optional<std::int64_t> retryMillis() const { return retryMillis_; }

private:
    void feedLines(std::string_view bytes);
    void line(std::string_view text);
    void field(std::string_view name, std::string_view value);
    void dispatch();

    std::size_t maxBytes_;
    // The start of the stream, where a byte order mark is dropped: how much of one has come.
    std::size_t bomBytes_ = 0;
    bool bomPassed_ = false;
    // The last chunk ended in CR: an LF starting the next one ends no second line.
    bool afterCr_ = false;
    std::string pendingLine_;
    std::string data_;
    std::string type_;
    std::string lastEventId_;
    std::optional<std::int64_t> retryMillis_;
    std::vector<SseEvent> events_;
    std::string failure_;
};

}  // namespace pk10
