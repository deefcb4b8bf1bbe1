#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "server/store/draw_store.h"

namespace pk10 {

// Reads the store for requests that want more than the cache holds (the history by the day,
// pages past the newest draws), on a thread and a connection of its own: no I/O thread ever
// waits for the store. A read is a series of short steps, so one long history does not hold
// up a page asked for after it, and at most kMaxReads run at a time.
class DrawReader {
public:
    using Step = std::function<void(DrawStore& store)>;
    static constexpr std::size_t kMaxReads = 16;

    explicit DrawReader(std::unique_ptr<DrawStore> store);
    ~DrawReader();
    DrawReader(const DrawReader&) = delete;
    DrawReader& operator=(const DrawReader&) = delete;

    // A place among the reads running, held until the read lets it go; null when kMaxReads
    // are running already.
    std::shared_ptr<void> admit();
    // Runs `step` on the reader's thread after those before it; dropped once stopped.
    void post(Step step);
    // Ends the thread; steps still waiting are dropped.
    void stop();

private:
    void run();

    std::unique_ptr<DrawStore> store_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Step> steps_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pk10
