#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace pk10 {

// What a stream wakes on its I/O thread: the connection that sends it.
class StreamWakeTarget {
public:
    virtual ~StreamWakeTarget() = default;
    virtual void streamWoken() = 0;
};

// Wakes the event streams of one I/O thread. A push from any thread adds its stream's target to
// a list, and the first of a batch posts one handler that serves the whole list on the thread:
// a draw published to thousands of subscribers costs a post per thread, not one each.
class StreamWaker {
public:
    explicit StreamWaker(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    // From any thread. A target gone by the time the list is served is skipped.
    void wake(std::weak_ptr<StreamWakeTarget> target);

private:
    void serve();

    boost::asio::any_io_executor executor_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<StreamWakeTarget>> waiting_;
    std::vector<std::weak_ptr<StreamWakeTarget>> serving_;  // only on the I/O thread
    bool posted_ = false;
};

}  // namespace pk10
