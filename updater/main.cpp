// The updater: `更新器 TITLE VERSION NEW_VERSION ADDRESS PROGRAM`, started by the program beside
// it just before the program ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "protocol/codec.h"
#include "updater/service_trust.h"
#include "updater/system_update_environment.h"
#include "updater/update_progress.h"
#include "updater/update_public_key.h"

#ifdef PK10_UPDATER_WINDOW
#include <QApplication>

#include "updater/update_window.h"
#endif

namespace {

// Runs the install with a log beside the updater, the download limits and the service trust. The
// exit code is 0 only when it installed.
int update(const std::filesystem::path& dir, const pk10::UpdateRequest& request,
           pk10::UpdateProgress& progress, pk10::EventPump& pump) {
    pk10::SystemUpdateEnvironment environment(
        dir / "更新器.log", progress, pump, pk10::TransferLimits::download(), pk10::serviceTrust());
    pk10::UpdateInstaller installer(dir, pk10::hexToBytes(pk10::kUpdatePublicKeyHex), environment);
    return installer.run(request).installed ? 0 : 1;
}

#ifdef PK10_UPDATER_WINDOW
bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: 更新器 TITLE VERSION NEW_VERSION ADDRESS PROGRAM\n";
        return 2;
    }
    std::error_code error;
    // The updater's own path comes from /proc/self/exe. If that cannot be read, argv[0] is taken
    // against the working directory instead.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        self = std::filesystem::absolute(argv[0]);
    }
    const std::filesystem::path dir = self.parent_path();
    // The arguments fill the request in the order of the usage line.
    const pk10::UpdateRequest request{argv[1], argv[2], argv[3], argv[4], argv[5]};
#ifdef PK10_UPDATER_WINDOW
    if (hasDisplay()) {
        // A display that cannot be opened must not end the updater: Qt then falls back to no
        // window at all, and the updater logs instead.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            // Listing offscreen last lets Qt start even without a usable display. Wayland is tried
            // first only when WAYLAND_DISPLAY is set.
            qputenv("QT_QPA_PLATFORM", std::getenv("WAYLAND_DISPLAY") != nullptr
                                           ? "wayland;xcb;offscreen"
                                           : "xcb;offscreen");
        }
        // Qt sees only the program name, so the update arguments are never read as Qt options.
        int qtArgc = 1;
        char* qtArgv[] = {argv[0], nullptr};
        QApplication application(qtArgc, qtArgv);
        // On the offscreen platform nothing would show, so the console log is used instead.
        if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
            pk10::UpdateWindow window(
                QString::fromStdString(request.title + " " + request.newVersion));
            window.show();
            // The window gets one round of events before the update begins, then serves as both
            // the progress display and the event pump.
            window.pumpOnce();
            return update(dir, request, window, window);
        }
    }
#endif
    // Without a window, progress goes to standard error and no events are pumped.
    pk10::LoggedUpdateProgress log(std::cerr);
    pk10::NoEventPump pump;
    return update(dir, request, log, pump);
}
