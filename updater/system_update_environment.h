#pragma once

#include <sys/types.h>

#include <filesystem>

#include "base/event_pump.h"
#include "protocol/curl_downloader.h"
#include "protocol/tls_trust.h"
#include "updater/update_installer.h"
#include "updater/update_progress.h"

namespace pk10 {

// The real world of the updater: downloads over HTTP or HTTPS vouched for by `trust` (shown by
// `progress`, which may cancel them), its parent process as the program to wait for, posix_spawn to
// start programs, and stderr plus a log file beside the program for reports; a report of a failed
// update is also left as a note for the program started next. `pump` keeps a window painting while
// the updater waits.
class SystemUpdateEnvironment final : public UpdateEnvironment {
public:
    SystemUpdateEnvironment(std::filesystem::path logFile, UpdateProgress& progress,
                            EventPump& pump, TransferLimits limits = TransferLimits::download(),
                            TlsTrust trust = {});

    TransferResult download(const std::string& url) override;
    void waitForProgramExit() override;
    bool startProgram(const std::filesystem::path& program) override;
    void report(const std::string& message) override;

private:
    void log(const std::string& message);

    std::filesystem::path logFile_;
    pid_t parent_;
    UpdateProgress& progress_;
    EventPump& pump_;
    CurlDownloader downloader_;
};

}  // namespace pk10
