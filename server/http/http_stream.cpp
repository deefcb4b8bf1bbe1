#include "server/http/http_stream.h"

#include <utility>

namespace pk10 {

HttpStream::HttpStream(std::string first, std::size_t maxPending, std::string heartbeat,
                       std::chrono::milliseconds heartbeatEvery)
    : pending_(std::move(first)),
      maxPending_(maxPending),
      // What is given at the start (a replay of missed events) is not held against the bound.
      limit_(pending_.size() + maxPending),
      heartbeat_(std::move(heartbeat)),
      heartbeatEvery_(heartbeatEvery) {}

HttpStream::Push HttpStream::push(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Open) {
        return Push::Ended;
    }
    if (pending_.size() + bytes.size() > limit_) {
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

bool HttpStream::ended() const {
    std::lock_guard lock(mutex_);
    return state_ != State::Open;
}

bool HttpStream::dropped() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Dropped;
}

void HttpStream::attach(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void HttpStream::detach() {
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
    if (state_ == State::Open) {
        state_ = State::Ended;
    }
    pending_.clear();
}

HttpStream::State HttpStream::take(std::string& out) {
    std::lock_guard lock(mutex_);
    if (state_ == State::Dropped) {
        return state_;
    }
    out += pending_;
    pending_.clear();
    limit_ = maxPending_;
    return state_;
}

}  // namespace pk10
