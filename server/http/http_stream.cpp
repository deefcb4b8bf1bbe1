/*
 * Bounded queue between a producer writing a streamed reply body and the connection that sends it.
 * One mutex guards the bytes, the state and both callbacks. push, end and fail change them and
 * then call the connection's wake, which runs while that mutex is held. The state leaves Open at
 * most once, and a push past the limit turns it to Dropped and frees what was queued. take drains
 * the queue, then runs any waiting whenRoom callback after unlocking.
 */
#include "server/http/http_stream.h"

#include <utility>

namespace pk10 {

// Example: a 5000-byte replay with maxPending 1000 gives a limit of 6000 until the first take.
HttpStream::HttpStream(std::string first, std::size_t maxPending, std::string heartbeat,
                       std::chrono::milliseconds heartbeatEvery, Framing framing)
    : pending_(std::move(first)),
      maxPending_(maxPending),
      // What is given at the start (a replay of missed events) is not held against the bound.
      limit_(pending_.size() + maxPending),
      heartbeat_(std::move(heartbeat)),
      heartbeatEvery_(heartbeatEvery),
      framing_(framing) {}

HttpStream::Push HttpStream::push(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Open) {
        return Push::Ended;
    }
    if (pending_.size() + bytes.size() > limit_) {
        // A slow client's backlog is freed at once, and take then returns Dropped with nothing to
        // send.
        state_ = State::Dropped;
        pending_.clear();
        pending_.shrink_to_fit();
        if (wake_) {
            wake_();
        }
        return Push::Full;
    }
    pending_ += bytes;
    if (wake_) {
        wake_();
    }
    return Push::Queued;
}

void HttpStream::end() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Open) {
        state_ = State::Ended;
    }
    if (wake_) {
        wake_();
    }
}

void HttpStream::fail() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Open) {
        state_ = State::Failed;
    }
    if (wake_) {
        wake_();
    }
}

bool HttpStream::ended() const {
    std::lock_guard lock(mutex_);
    return state_ != State::Open;
}

bool HttpStream::dropped() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Dropped;
}

void HttpStream::whenRoom(std::function<void()> ready) {
    {
        std::lock_guard lock(mutex_);
        // With maxPending 1000, 600 bytes waiting stores ready for the next take, while 500 runs
        // it now. A stored callback replaces any earlier one.
        if (state_ == State::Open && pending_.size() > maxPending_ / 2) {
            room_ = std::move(ready);
            return;
        }
    }
    ready();
}

void HttpStream::attach(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void HttpStream::detach() {
    std::function<void()> room;
    {
        std::lock_guard lock(mutex_);
        wake_ = nullptr;
        if (state_ == State::Open) {
            state_ = State::Ended;
        }
        pending_.clear();
        room = std::move(room_);
    }
    // The producer learns the stream has ended.
    if (room) {
        room();
    }
}

HttpStream::State HttpStream::take(std::string& out) {
    std::function<void()> room;
    State state;
    {
        std::lock_guard lock(mutex_);
        state = state_;
        if (state_ == State::Dropped) {
            return state;
        }
        out += pending_;
        pending_.clear();
        // The replay allowance lasts only until the first take.
        limit_ = maxPending_;
        room = std::move(room_);
    }
    if (room) {
        room();
    }
    return state;
}

}  // namespace pk10
