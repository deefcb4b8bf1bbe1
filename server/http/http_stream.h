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
    // Failed: ended by the producer without its whole body; what was queued still goes out.
    enum class State { Open, Ended, Failed, Dropped };
    // How the body's end is told. Close: by closing the connection, which a client cannot tell
    // from a cut (events need no more). Chunked: chunked transfer coding (HTTP/1.1), whose
    // last chunk is sent only when the body ended whole, so a failure shows as one.
    enum class Framing { Close, Chunked };

    // `first` goes out first, beside up to `maxPending` bytes pushed later. `heartbeat`, unless
    // empty, is sent after `heartbeatEvery` without anything else, so proxies keep the
    // connection.
    HttpStream(std::string first, std::size_t maxPending, std::string heartbeat,
               std::chrono::milliseconds heartbeatEvery, Framing framing = Framing::Close);
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // Queues `bytes`. Full: the queue had no room and the stream is now dropped; Ended: it had
    // already ended.
    Push push(std::string_view bytes);
    // Ends the stream from the producing side: what is queued still goes out.
    void end();
    // Ends the stream as cut short: the client is not told the body is whole.
    void fail();
    bool ended() const;
    // Ended because the queue was full.
    bool dropped() const;
    // Runs `ready` once at most half the queue's room is taken, or the stream has ended: at
    // once when that is so, else when the connection next takes the queue. A producer that
    // pushes only then never fills the queue and never waits. One at a time.
    void whenRoom(std::function<void()> ready);

    // The connection's side. `wake` runs, on the pushing thread, after each push or end.
    void attach(std::function<void()> wake);
    // The connection is done with the stream: it has ended, and no wake follows.
    void detach();
    // Moves the bytes waiting into `out`.
    State take(std::string& out);
    const std::string& heartbeat() const { return heartbeat_; }
    std::chrono::milliseconds heartbeatEvery() const { return heartbeatEvery_; }
    std::size_t maxPending() const { return maxPending_; }
    Framing framing() const { return framing_; }

private:
    mutable std::mutex mutex_;
    std::string pending_;
    const std::size_t maxPending_;
    std::size_t limit_;
    State state_ = State::Open;
    std::function<void()> wake_;
    std::function<void()> room_;
    const std::string heartbeat_;
    const std::chrono::milliseconds heartbeatEvery_;
    const Framing framing_;
};

}  // namespace pk10
