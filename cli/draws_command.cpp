#include "cli/draws_command.h"

#include <vector>

#include "draws/draw.h"
#include "protocol/curl_transport.h"
#include "protocol/service_client.h"

namespace pk10 {

int runDraws(const DrawsOptions& options, HttpTransport& transport, const Clock& clock,
             const Uptime& uptime, EventPump& pump, std::ostream& out, std::ostream& err) {
    ServiceClient client(transport, clock, uptime, pump);
    if (!client.init(options.service, kDrawsAppId) &&
        (options.fallback.empty() || !fallbackAllowed(options.service, options.fallback) ||
         !client.init(options.fallback, kDrawsAppId))) {
        err << client.lastError() << '\n';
        return 1;
    }

    std::vector<std::string> fields;
    const std::optional<NewestDraw> newest =
        client.newestDraw(fields) ? readNewestDraw(fields) : std::nullopt;
    if (newest) {
        out << "newest " << newest->draw.period << ' ' << newest->draw.numbers << ' '
            << newest->nextDrawTime << '\n';
    } else {
        out << "newest -\n";
    }

    DrawTable table;
    if (!client.selectDraw(options.count, table)) {
        err << client.lastError() << '\n';
        return 1;
    }
    if (const auto draws = readDraws(table)) {
        for (const Draw& draw : *draws) {
            out << draw.period << ' ' << draw.numbers << '\n';
        }
    }
    return 0;
}

void addDrawsCommand(CLI::App& app, std::ostream& out, std::ostream& err, int& exitCode) {
    auto options = std::make_shared<DrawsOptions>();
    CLI::App* command = app.add_subcommand("draws", "Print the newest and the recent draws");
    command->add_option("--service", options->service, "Initialisation URL of the draw service")
        ->required();
    command->add_option("--fallback", options->fallback, "URL tried when the service fails");
    command->add_option("--count", options->count, "Number of recent draws")
        ->check(CLI::Range(1, 100000));
    command
        ->add_option("--cacert", options->caFile,
                     "PEM file of the certificate authorities an https service must be vouched "
                     "for by (default: the system's)")
        ->check(CLI::ExistingFile);
    command->callback([options, &out, &err, &exitCode] {
        SystemClock clock;
        SystemUptime uptime;
        NoEventPump pump;
        CurlTransport transport(pump, TransferLimits::protocolCall(),
                                TlsTrust{{}, options->caFile});
        transport.logFailuresTo(
            [&err](const std::string& reason) { err << "pk10-plan: " << reason << '\n'; });
        exitCode = runDraws(*options, transport, clock, uptime, pump, out, err);
    });
}

}  // namespace pk10
