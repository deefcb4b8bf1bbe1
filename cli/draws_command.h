#pragma once

#include <CLI/CLI.hpp>

#include <atomic>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "base/event_pump.h"
#include "protocol/http_transport.h"

namespace pk10 {

struct DrawsOptions {
    std::string service;   // init URL
    std::string fallback;  // tried when the service fails; empty for none
    int count = 50;
    std::string caFile;  // certificate authorities for an https service; empty: the system's
    // Follow the draw event stream instead: each draw as it comes, `count` of them when it was
    // given, else until stopped.
    bool follow = false;
    bool countGiven = false;
};

// The application id the product connects with.
inline constexpr std::int32_t kDrawsAppId = 1112;

// Connects to the service (never falling back from an https address to a plain one) and prints
// "newest PERIOD NUMBERS NEXT_DRAW_TIME" (or "newest -"), then "PERIOD NUMBERS" per recent draw,
// newest first. On a failed init or draw list prints the client's failure text on `err` and
// returns 1.
int runDraws(const DrawsOptions& options, HttpTransport& transport, const Clock& clock,
             const Uptime& uptime, EventPump& pump, std::ostream& out, std::ostream& err);

// With `follow`: connects as runDraws does, then prints "PERIOD NUMBERS" per draw from the
// service's draw event stream as it comes (the newest first), reconnecting after a drop, until
// `stop` is set. 1 when the service could not be initialised.
int runDrawsFollow(const DrawsOptions& options, HttpTransport& transport, const Clock& clock,
                   const Uptime& uptime, EventPump& pump, const std::atomic<bool>& stop,
                   std::ostream& out, std::ostream& err);

void addDrawsCommand(CLI::App& app, std::ostream& out, std::ostream& err, int& exitCode);

}  // namespace pk10
