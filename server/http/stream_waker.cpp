/*
 * Batches wakeups for one I/O thread: wake queues targets under the mutex and posts serve only
 * when none is pending, and serve swaps the queue out and clears the flag before calling each
 * target still alive, so a wake during those calls posts a fresh serve.
 */
#include "server/http/stream_waker.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace pk10 {

void StreamWaker::wake(std::weak_ptr<StreamWakeTarget> target) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(target));
        post = !std::exchange(posted_, true);
    }
    if (post) {
        boost::asio::post(executor_, [this] { serve(); });
    }
}

void StreamWaker::serve() {
    {
        std::lock_guard lock(mutex_);
        serving_.swap(waiting_);
        posted_ = false;
    }
    for (const auto& weak : serving_) {
        if (const auto target = weak.lock()) {
            target->streamWoken();
        }
    }
    serving_.clear();
}

}  // namespace pk10
