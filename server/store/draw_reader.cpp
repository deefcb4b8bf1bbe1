#include "server/store/draw_reader.h"

#include <utility>

namespace pk10 {

DrawReader::DrawReader(std::unique_ptr<DrawStore> store)
    : store_(std::move(store)), thread_([this] { run(); }) {}

DrawReader::~DrawReader() {
    stop();
}

std::shared_ptr<void> DrawReader::admit() {
    std::lock_guard lock(mutex_);
    if (stopping_ || running_ >= kMaxReads) {
        return nullptr;
    }
    ++running_;
    // The reader outlives every read: stop() waits for the thread, and reads hold no more
    // than their place once it has gone.
    return std::shared_ptr<void>(this, [](DrawReader* reader) {
        std::lock_guard released(reader->mutex_);
        --reader->running_;
    });
}

void DrawReader::post(Step step) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        steps_.push_back(std::move(step));
    }
    wake_.notify_one();
}

void DrawReader::stop() {
    std::deque<Step> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(steps_);
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Outside the lock: a step's captures may give back their place as they go.
    dropped.clear();
}

void DrawReader::run() {
    for (;;) {
        Step step;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !steps_.empty(); });
            if (stopping_) {
                return;
            }
            step = std::move(steps_.front());
            steps_.pop_front();
        }
        step(*store_);
    }
}

}  // namespace pk10
