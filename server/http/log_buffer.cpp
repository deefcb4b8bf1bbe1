/*
 * Request log lines gather in pending_. The writer thread swaps the whole buffer out and writes it
 * to stderr every kInterval or once kWakeBytes are waiting, and add writes on the caller's thread
 * past kMaxBytes. writeMutex_ spans both the swap and the write, so chunks keep their order.
 */
#include "server/http/log_buffer.h"

#include <cstdio>

namespace pk10 {

void LogBuffer::start() {
    std::lock_guard lock(mutex_);
    if (writer_.joinable()) {
        return;
    }
    // Cleared so that a start after stop runs a new writer.
    stopping_ = false;
    writer_ = std::thread([this] { run(); });
}

void LogBuffer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) {
        writer_.join();
    }
    // Writes lines added after the writer's last pass.
    flush();
}

void LogBuffer::add(std::string_view line) {
    std::size_t size = 0;
    {
        std::lock_guard lock(mutex_);
        pending_.append(line);
        size = pending_.size();
    }
    if (size >= kMaxBytes) {
        // The writer cannot keep up: this request waits rather than the memory grow.
        flush();
    } else if (size >= kWakeBytes) {
        wake_.notify_one();
    }
}

void LogBuffer::flush() {
    std::lock_guard writing(writeMutex_);
    std::string chunk;
    {
        std::lock_guard lock(mutex_);
        chunk.swap(pending_);
    }
    if (!chunk.empty()) {
        std::fwrite(chunk.data(), 1, chunk.size(), stderr);
        std::fflush(stderr);
    }
}

void LogBuffer::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, kInterval,
                       [this] { return stopping_ || pending_.size() >= kWakeBytes; });
        lock.unlock();
        flush();
        lock.lock();
    }
}

}  // namespace pk10
