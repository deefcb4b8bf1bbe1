#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "server/service_options.h"

namespace pk10 {

// The whole pk10-service: the store, the draw source, the two HTTP ports and, when asked
// for, the admin port. Runs on its own threads between start() and stop(), so a test can run
// it in-process.
class DrawService {
public:
    // `clock` must outlive the service; the system clock when null.
    explicit DrawService(ServiceOptions options, const Clock* clock = nullptr);
    ~DrawService();
    DrawService(const DrawService&) = delete;
    DrawService& operator=(const DrawService&) = delete;

    // Opens the store, publishes the history if it is empty, binds both ports and starts
    // serving, then writes the ports file when asked for one; why it did not, when any of that
    // fails.
    Result<void> start();
    // The exit code for a failed start: 2 when the store belongs to another draw source,
    // else 1.
    int failureExitCode() const;
    // Stops accepting, lets requests in flight finish, stops the draw source and closes the
    // store. Safe to call twice.
    void stop();

    // The bound ports (meaningful after a successful start; a port of 0 was replaced).
    int drawPort() const;
    int initPort() const;
    // The admin port's, 0 without one.
    int adminPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Stores the draw of a held period as the operator gives it (the running service publishes
// it at its next round), in order and never over a published draw; the exit code.
int publishByHand(const ServiceOptions& options, std::int64_t period, const std::string& numbers,
                  std::FILE* log);

// Loads a draw CSV into the store at `options.dbPath`, printing progress to `progress`.
// Returns the process exit code.
int importDraws(const ServiceOptions& options, const std::string& file, std::FILE* progress);

}  // namespace pk10
