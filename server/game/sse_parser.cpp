/*
 * An incremental parser for a server-sent event stream. feed takes chunks cut anywhere, strips one
 * leading UTF-8 byte order mark and splits lines on CR, LF or CRLF even across chunks. line and
 * field build up the event type, data, last id and retry value, and dispatch queues each finished
 * event until take. Once a line or an event grows past maxBytes, failure_ is set and feedLines
 * takes no further input.
 */
#include "server/game/sse_parser.h"

#include <charconv>
#include <utility>

namespace pk10 {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

SseParser::SseParser(std::size_t maxBytes) : maxBytes_(maxBytes) {}

void SseParser::feed(std::string_view bytes) {
    // The mark may itself arrive cut between chunks.
    while (!bomPassed_ && !bytes.empty()) {
        if (bytes.front() == kByteOrderMark[bomBytes_]) {
            bytes.remove_prefix(1);
            if (++bomBytes_ == kByteOrderMark.size()) {
                bomPassed_ = true;
            }
        } else {
            bomPassed_ = true;
            feedLines(kByteOrderMark.substr(0, bomBytes_));
        }
    }
    if (bomPassed_) {
        feedLines(bytes);
    }
}

void SseParser::feedLines(std::string_view bytes) {
    while (!bytes.empty() && !failed()) {
        // A CR ended the previous line, so an LF right after it, even at the start of the next
        // chunk, belongs to the same break. Without this skip it would read as a blank line and
        // dispatch an event.
        if (afterCr_) {
            afterCr_ = false;
            if (bytes.front() == '\n') {
                bytes.remove_prefix(1);
                continue;
            }
        }
        const std::size_t end = bytes.find_first_of("\r\n");
        const std::string_view piece = bytes.substr(0, end);
        // The limit counts the buffered part plus this piece, so a line split across chunks is
        // measured whole.
        if (pendingLine_.size() + piece.size() > maxBytes_) {
            failure_ =
                "a line of the event stream is longer than " + std::to_string(maxBytes_) + " bytes";
            pendingLine_.clear();
            return;
        }
        if (end == std::string_view::npos) {
            pendingLine_ += piece;
            return;
        }
        afterCr_ = bytes[end] == '\r';
        bytes.remove_prefix(end + 1);
        // With nothing buffered, the piece goes straight to line as a view into the input.
        if (pendingLine_.empty()) {
            line(piece);
        } else {
            pendingLine_ += piece;
            line(std::exchange(pendingLine_, {}));
        }
    }
}

void SseParser::line(std::string_view text) {
    if (text.empty()) {
        dispatch();
        return;
    }
    if (text.front() == ':') {
        return;
    }
    const std::size_t colon = text.find(':');
    // A line without a colon is a field name with an empty value; only one space after the colon
    // is stripped.
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (value.starts_with(' ')) {
        value.remove_prefix(1);
    }
    field(text.substr(0, colon), value);
}

void SseParser::field(std::string_view name, std::string_view value) {
    if (name == "event") {
        type_ = value;
    } else if (name == "data") {
        data_ += value;
        // Every data line ends in a newline and dispatch removes the last one, so data lines "a"
        // and "b" give "a\nb".
        data_ += '\n';
    } else if (name == "id") {
        // An id holding NUL is ignored, as an EventSource ignores it.
        if (value.find('\0') == std::string_view::npos) {
            lastEventId_ = value;
        }
    } else if (name == "retry") {
        std::int64_t millis = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), millis);
        // The whole value must be digits: "1500" sets 1500, while "15s", "" and "-1" leave the old
        // value. The minus check is needed because from_chars accepts a sign for a signed type.
        if (!value.empty() && value.front() != '-' && ec == std::errc() &&
            end == value.data() + value.size()) {
            retryMillis_ = millis;
        }
    }
    // The size is checked after every field, so an event fails as soon as it grows too long,
    // before its blank line arrives.
    if (data_.size() + type_.size() > maxBytes_) {
        failure_ =
            "an event of the event stream is longer than " + std::to_string(maxBytes_) + " bytes";
        data_.clear();
        type_.clear();
    }
}

void SseParser::dispatch() {
    // A blank line after no data (after "retry:" alone, say) ends no event.
    if (data_.empty()) {
        type_.clear();
        return;
    }
    data_.pop_back();
    events_.push_back(
        SseEvent{lastEventId_, type_.empty() ? "message" : std::move(type_), std::move(data_)});
    data_.clear();
    type_.clear();
}

std::vector<SseEvent> SseParser::take() {
    // Hands over the queued events and leaves the queue empty.
    return std::exchange(events_, {});
}

}  // namespace pk10
