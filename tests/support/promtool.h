#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pk10::testing {

// Whether Prometheus's promtool is installed (Debian package prometheus).
inline bool havePromtool() {
    return std::system("command -v promtool >/dev/null 2>&1") == 0;
}

// What `promtool check WHAT` says of `file` ("rules" or "metrics"); "" when it passes silently.
inline std::string promtoolFinds(const std::string& what, const std::filesystem::path& file) {
    const std::string command =
        "promtool check " + what + " " + (what == "metrics" ? "< " : "") + file.string() + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run promtool";
    }
    std::string said;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe)) {
        said += chunk;
    }
    const int status = ::pclose(pipe);
    if (what == "rules") {
        return status == 0 ? "" : said;  // it names the file it checked on success
    }
    return status == 0 ? said : "exit " + std::to_string(status) + ": " + said;
}

}  // namespace pk10::testing
