#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "protocol/curl_transfer.h"

namespace pk10 {

// Where the updater shows how its download goes: a window, or a log when there is no display.
class UpdateProgress {
public:
    virtual ~UpdateProgress() = default;
    // Hears how far the download of `url` is; false once the user has cancelled.
    virtual bool downloading(const std::string& url, const TransferProgress& progress) = 0;
};

// "3.2 MB / 13.0 MB, 400 KB/s" (without the total when the server did not announce one).
std::string progressText(const TransferProgress& progress);

// The progress as lines in a log: the first report, then one every `interval`, and the last.
class LoggedUpdateProgress final : public UpdateProgress {
public:
    explicit LoggedUpdateProgress(std::ostream& log,
                                  std::chrono::milliseconds interval = std::chrono::seconds(2))
        : log_(log), interval_(interval) {}

    bool downloading(const std::string& url, const TransferProgress& progress) override;

private:
    std::ostream& log_;
    std::chrono::milliseconds interval_;
    std::string url_;
    std::chrono::steady_clock::time_point last_{};
    bool finished_ = false;
};

}  // namespace pk10
