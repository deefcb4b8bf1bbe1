// pk10-service: the draw service the desktop program talks to.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "server/calls/release_signing.h"
#include "server/draw_service.h"
#include "server/service_options.h"

namespace {

// The store as the log shows it: a password in a postgresql:// URI is left out.
std::string shownStore(const std::string& where) {
    const std::size_t scheme = where.find("://");
    const std::size_t at = where.find('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme) {
        return where;
    }
    const std::size_t colon = where.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) {
        return where;
    }
    return where.substr(0, colon) + ":***" + where.substr(at);
}

// Every open connection takes a descriptor: the soft limit (often 1,024) is raised as far as
// the hard one allows, so --max-connections on both ports can be reached.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const pk10::CommandLine command = pk10::parseCommandLine(argc, argv, std::cout, std::cerr);
    switch (command.action) {
        case pk10::CommandLine::Action::Exit:
            return command.exitCode;
        case pk10::CommandLine::Action::Publish:
            return pk10::publishByHand(command.options, command.publishPeriod,
                                       command.publishNumbers, stderr);
        case pk10::CommandLine::Action::Import:
            return pk10::importDraws(command.options, command.importFile, stderr);
        case pk10::CommandLine::Action::Keygen:
        case pk10::CommandLine::Action::Sign: {
            std::string error;
            const bool keygen = command.action == pk10::CommandLine::Action::Keygen;
            const bool ok = keygen ? pk10::ReleaseSigning::generateKey(command.keyFile, error)
                                   : pk10::ReleaseSigning::signRelease(
                                         command.keyFile, command.signFile, command.releaseProduct,
                                         command.releaseVersion, error);
            if (!ok) {
                std::fprintf(stderr, "pk10-service: %s\n", error.c_str());
                return 1;
            }
            return 0;
        }
        case pk10::CommandLine::Action::Serve:
            break;
    }

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    pk10::DrawService service(command.options);
    if (const pk10::Result<void> started = service.start(); !started) {
        std::fprintf(stderr, "pk10-service: %s\n", started.error().c_str());
        return service.failureExitCode();
    }
    // For people reading the log; programs read --ports-file.
    if (service.adminPort() > 0) {
        std::fprintf(stderr, "pk10-service: /healthz and /metrics on http://%s:%d/\n",
                     command.options.adminHost.c_str(), service.adminPort());
    }
    std::fprintf(stderr,
                 "pk10-service: draws on http://%s:%d/, init on http://%s:%d/appinit.php, "
                 "store %s\n",
                 command.options.host.c_str(), service.drawPort(), command.options.host.c_str(),
                 service.initPort(), shownStore(command.options.dbPath).c_str());

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "pk10-service: stopping (signal %d)\n", signal);
    service.stop();
    return 0;
}
