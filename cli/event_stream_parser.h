#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pk10 {

// Server-Sent Events as they arrive: bytes in, whole events out (the WHATWG rules for
// `text/event-stream`, the fields this tool reads: id, event, data, retry; comments skipped).
class EventStreamParser {
public:
    struct Event {
        std::string id;
        std::string name = "message";
        std::string data;
    };

    // The most bytes of one event held; a longer one is dropped.
    static constexpr std::size_t kMaxEventBytes = 64 * 1024;

    // The events that `bytes` complete.
    std::vector<Event> feed(std::string_view bytes);
    // The last retry the stream asked for.
    std::optional<std::chrono::milliseconds> retry() const { return retry_; }

private:
    void line(std::string_view text, std::vector<Event>& events);

    std::string partial_;
    Event event_;
    bool haveData_ = false;
    std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace pk10
