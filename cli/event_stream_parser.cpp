/*
 * Splits incoming bytes into lines and keeps an unfinished line in partial_ between feed calls. It
 * builds the current event in event_ one field at a time until a blank line dispatches it.
 */
#include "cli/event_stream_parser.h"

#include <charconv>

namespace pk10 {

std::vector<EventStreamParser::Event> EventStreamParser::feed(std::string_view bytes) {
    std::vector<Event> events;
    partial_ += bytes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = partial_.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        std::string_view text(partial_.data() + start, end - start);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        line(text, events);
        start = end + 1;
    }
    partial_.erase(0, start);
    // The cap covers the unfinished line plus the data gathered so far. Past 64 KiB the pending
    // event and line are both discarded, so an oversized event is dropped instead of growing.
    if (partial_.size() + event_.data.size() > kMaxEventBytes) {
        partial_.clear();
        event_ = {};
        haveData_ = false;
    }
    return events;
}

// Feeding "data: a\n" and then "\n" yields one event named "message" with data "a". The id is not
// reset here, so it carries over to later events.
void EventStreamParser::line(std::string_view text, std::vector<Event>& events) {
    if (text.empty()) {
        // A blank line with no data line since the last dispatch yields nothing, but it still
        // resets the name and data.
        if (haveData_) {
            events.push_back(event_);
        }
        event_.name = "message";
        event_.data.clear();
        haveData_ = false;
        return;
    }
    if (text.front() == ':') {
        return;  // a comment: the service's keep-alive
    }
    const std::size_t colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    if (field == "data") {
        if (haveData_) {
            event_.data += '\n';
        }
        event_.data += value;
        haveData_ = true;
    } else if (field == "event") {
        event_.name = value;
    } else if (field == "id") {
        event_.id = value;
    } else if (field == "retry") {
        long long millis = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), millis);
        // A retry is kept only when the whole value parses as an integer; otherwise the previous
        // one stays.
        if (error == std::errc() && end == value.data() + value.size()) {
            retry_ = std::chrono::milliseconds(millis);
        }
    }
}

}  // namespace pk10
