#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace pk10 {

// Follows the service's draw event stream (GET /api/v1/stream, Server-Sent Events) over
// libcurl, the project's HTTP client, so an https service is checked as every other request
// is. Prints "PERIOD NUMBERS" per draw as it comes; after a drop it reconnects by itself with
// Last-Event-ID, so no draw is missed or printed twice.
class DrawFollower {
public:
    struct Settings {
        std::string streamUrl;     // the stream's address
        std::string caFile;        // authorities for an https service; empty: the system's
        std::size_t maxDraws = 0;  // stop after this many; 0: until asked to stop
        std::chrono::milliseconds retry{5'000};  // the wait before reconnecting, until the
                                                 // stream names its own
    };

    // `stop` is read from the transfer's callbacks; setting it (from a signal handler too)
    // ends run() within a fraction of a second.
    DrawFollower(Settings settings, const std::atomic<bool>& stop);

    // 0 once stopped or maxDraws printed.
    int run(std::ostream& out, std::ostream& err);

    // The service's stream address from its draw URL (the "init" reply's drawurl): the same
    // scheme, host and port.
    static std::string streamUrlFor(const std::string& drawUrl);

private:
    Settings settings_;
    const std::atomic<bool>& stop_;
};

}  // namespace pk10
