#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pk10 {

// The ports a running service listens on, as it reports them with --ports-file: one
// "name port" line per listener ("draw", "init", "admin"), so whoever started it on ports the
// kernel picked reads them from a file rather than from a log sentence.
class PortsFile {
public:
    struct Listener {
        std::string name;
        int port = 0;
        bool operator==(const Listener&) const = default;
    };

    explicit PortsFile(std::vector<Listener> listeners) : listeners_(std::move(listeners)) {}

    static Result<PortsFile> parse(std::string_view text);
    static Result<PortsFile> read(const std::filesystem::path& path);

    const std::vector<Listener>& listeners() const { return listeners_; }
    // The port of the listener named so, 0 without one.
    int port(std::string_view name) const;
    std::string text() const;
    // Written beside `path` and renamed over it: a reader sees the whole file or none.
    Result<void> write(const std::filesystem::path& path) const;

private:
    std::vector<Listener> listeners_;
};

}  // namespace pk10
