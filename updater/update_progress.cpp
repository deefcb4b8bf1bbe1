/*
 * Formats transfer progress as text and throttles how often the logging variant writes it.
 */
#include "updater/update_progress.h"

#include <cmath>

namespace pk10 {

std::string progressText(const TransferProgress& progress) {
    std::string text = byteSizeText(progress.received);
    if (progress.expected > 0) {
        text += " / " + byteSizeText(progress.expected);
    }
    // A NaN, infinite or negative rate is shown as zero.
    const double rate = std::isfinite(progress.bytesPerSecond) && progress.bytesPerSecond > 0
                            ? progress.bytesPerSecond
                            : 0.0;
    return text + ", " + byteSizeText(static_cast<std::uint64_t>(std::llround(rate))) + "/s";
}

bool LoggedUpdateProgress::downloading(const std::string& url, const TransferProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    // A new url resets the throttling. A line is written for that url's first report, when the
    // announced total is reached, or once interval_ has passed, and nothing more after the
    // finished line.
    const bool first = url != url_;
    const bool done = progress.expected > 0 && progress.received >= progress.expected;
    if (first) {
        finished_ = false;
    }
    if (!finished_ && (first || done || now - last_ >= interval_)) {
        url_ = url;
        last_ = now;
        finished_ = done;
        log_ << "更新器: 正在下载新版本 … " << url << ": " << progressText(progress) << std::endl;
    }
    return true;
}

}  // namespace pk10
