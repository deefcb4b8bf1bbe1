#include "ui/app_init_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/text_rules.h"
#include "protocol/app_settings.h"
#include "protocol/service_client.h"
#include "ui/shell_texts.h"

namespace pk10 {

bool AppInitTask::run(MainWindow& /*window*/, PlanBox& planBox) {
    if (!connect()) {
        return false;
    }
    if (!checkVersion(context_->appSettings->version, context_->appSettings->proupurl)) {
        return false;
    }
    context_->plans->bind(planBox, context_->state->product.planName);
    return true;
}

bool AppInitTask::connect() {
    ServiceOperations& service = *context_->service;
    const std::int32_t appId = context_->state->product.appId;
    if (!service.init(context_->initUrl, appId) &&
        (!fallbackAllowed(context_->initUrl, context_->fallbackUrl) ||
         !service.init(context_->fallbackUrl, appId))) {
        context_->splash->closeStatus();
        context_->messages->showMessage(service.lastError());
        return false;
    }
    service.copySettings(*context_->appSettings);
    return true;
}

bool AppInitTask::checkVersion(std::string_view newVersion, std::string_view updateAddress) {
    const ProductSettings& product = context_->state->product;
    // After a failed update the updater starts this program again. Offering the same version
    // once more would only lead to the same failure, for ever; the user learns why instead and
    // goes on with this version.
    if (context_->updateFailures != nullptr) {
        if (const auto failure = context_->updateFailures->takeFailure()) {
            context_->splash->closeStatus();
            context_->pump->pumpOnce();
            context_->messages->showMessage(updateFailedText(*failure));
            return true;
        }
    }
    if (!(versionNumber(newVersion) > versionNumber(product.version))) {
        return true;
    }
    context_->splash->closeStatus();
    context_->pump->pumpOnce();
    if (context_->updatesByPackageManager) {
        context_->messages->showMessage(updatedToText(product.title, newVersion) + "\r\n" +
                                        std::string(kPackageManagerHint));
        return true;
    }
    const std::string prompt =
        updatedToText(product.title, newVersion) + "\r\n" + std::string(kUpdateNowQuestion);
    if (!context_->messages->askOkCancel(prompt)) {
        return false;
    }
    launchUpdater(product.title, product.version, newVersion, updateAddress,
                  product.exeBaseName + ".exe");
    return false;
}

bool AppInitTask::launchUpdater(std::string_view title, std::string_view version,
                                std::string_view newVersion, std::string_view address,
                                std::string_view programFile) {
    const std::string& updaterPath = context_->state->updaterPath;
    if (updaterPath.empty() || context_->starter == nullptr) {
        return false;
    }
    const std::filesystem::path updater(updaterPath);
    // An updater already there is started as it is. A failed write needs no handling of its
    // own: starting then fails too, and the program ends all the same.
    writeNewExecutable(updater, context_->updaterBytes);
    return context_->starter->start(
        updater, {std::string(title), std::string(version), std::string(newVersion),
                  std::string(address), std::string(programFile)});
}

bool writeNewExecutable(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL also refuses a link, so nothing is written through one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, 0755) == 0;
    std::size_t written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
    }
    return ok;
}

}  // namespace pk10
