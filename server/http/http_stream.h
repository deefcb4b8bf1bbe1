#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace pk10 {

// A reply body that goes on after its head: bytes pushed from any thread, sent by the
// connection as they come, until either side ends it. The bytes waiting are bounded: a client
// that stops reading is cut off once its queue is full, never buffered without end, and a push
// never waits for a client.
class HttpStream {
public:
    enum class Push { Queued, Full, Ended };
    enum class State { Open, Ended, Dropped };

    // `first` goes out first, beside up to `maxPending` bytes pushed later. `heartbeat` is sent
    // after `heartbeatEvery` without anything else, so proxies keep the connection.
    HttpStream(std::string first, std::size_t maxPending, std::string heartbeat,
               std::chrono::milliseconds heartbeatEvery);
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // Queues `bytes`. Full: the queue had no room and the stream is now dropped; Ended: it had
    // already ended.
    Push push(std::string_view bytes);
    // Ends the stream from the producing side: what is queued still goes out.
    void end();
    bool ended() const;
    // Ended because the queue was full.
    bool dropped() const;

    // The connection's side. `wake` runs, on the pushing thread, after each push or end.
    void attach(std::function<void()> wake);
    // The connection is done with the stream: it has ended, and no wake follows.
    void detach();
    // Moves the bytes waiting into `out`.
    State take(std::string& out);
    const std::string& heartbeat() const { return heartbeat_; }
    std::chrono::milliseconds heartbeatEvery() const { return heartbeatEvery_; }
    std::size_t maxPending() const { return maxPending_; }

private:
    mutable std::mutex mutex_;
    std::string pending_;
    const std::size_t maxPending_;
    std::size_t limit_;
    State state_ = State::Open;
    std::function<void()> wake_;
    const std::string heartbeat_;
    const std::chrono::milliseconds heartbeatEvery_;
};

}  // namespace pk10
