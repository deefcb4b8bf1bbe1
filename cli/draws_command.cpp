/*
 * Wires up the draws subcommand. Its callback builds a curl transport and system clocks, then runs
 * either a one-shot listing or a follow loop. Both paths first init a ServiceClient through
 * initClient, which tries the fallback URL only when one was given and fallbackAllowed agrees. The
 * listing asks for the newest draw and then a table of recent draws, and reads both through
 * draw.h. The follow path copies the client's settings to get the draw stream URL and hands
 * control to DrawFollower until the stop flag is set.
 */
#include "cli/draws_command.h"

#include <csignal>
#include <vector>

#include "cli/draw_follower.h"
#include "draws/draw.h"
#include "protocol/app_settings.h"
#include "protocol/curl_transport.h"
#include "protocol/service_client.h"

namespace pk10 {
namespace {

// Init at the service, else at the fallback where one may be used; false after saying why.
bool initClient(ServiceClient& client, const DrawsOptions& options, std::ostream& err) {
    // The fallback is tried only after the main init fails, and the short-circuit keeps
    // fallbackAllowed from being asked when no fallback was given.
    if (client.init(options.service, kDrawsAppId) ||
        (!options.fallback.empty() && fallbackAllowed(options.service, options.fallback) &&
         client.init(options.fallback, kDrawsAppId))) {
        return true;
    }
    // The text is from the last init attempted, which is the fallback's when one was tried.
    err << client.lastError() << '\n';
    return false;
}

}  // namespace

int runDraws(const DrawsOptions& options, HttpTransport& transport, const Clock& clock,
             const Uptime& uptime, EventPump& pump, std::ostream& out, std::ostream& err) {
    ServiceClient client(transport, clock, uptime, pump);
    if (!initClient(client, options, err)) {
        return 1;
    }

    std::vector<std::string> fields;
    // A missing or unreadable newest draw is not fatal: the line becomes "newest -" and the table
    // is still fetched.
    const std::optional<NewestDraw> newest =
        client.newestDraw(fields) ? readNewestDraw(fields) : std::nullopt;
    if (newest) {
        out << "newest " << newest->draw.period << ' ' << newest->draw.numbers << ' '
            << newest->nextDrawTime << '\n';
    } else {
        out << "newest -\n";
    }

    DrawTable table;
    // Unlike the newest draw, a failed table request fails the command with exit 1.
    if (!client.selectDraw(options.count, table)) {
        err << client.lastError() << '\n';
        return 1;
    }
    // A table of fewer than five columns prints no rows and still exits 0, and readDraws skips
    // rows whose period does not parse.
    if (const auto draws = readDraws(table)) {
        for (const Draw& draw : *draws) {
            out << draw.period << ' ' << draw.numbers << '\n';
        }
    }
    return 0;
}

namespace {

// Set by SIGINT while a stream is followed.
std::atomic<bool> interrupted{false};

// Only sets the flag, which runDrawsFollow receives as its stop signal.
extern "C" void onInterrupt(int) {
    interrupted = true;
}

}  // namespace

int runDrawsFollow(const DrawsOptions& options, HttpTransport& transport, const Clock& clock,
                   const Uptime& uptime, EventPump& pump, const std::atomic<bool>& stop,
                   std::ostream& out, std::ostream& err) {
    ServiceClient client(transport, clock, uptime, pump);
    if (!initClient(client, options, err)) {
        return 1;
    }
    AppSettings settings;
    client.copySettings(settings);
    DrawFollower::Settings follow;
    follow.streamUrl = DrawFollower::streamUrlFor(settings.drawurl);
    follow.caFile = options.caFile;
    // This is 0 when --count was absent, so the default of 50 does not cap the stream.
    follow.maxDraws = options.countGiven ? static_cast<std::size_t>(options.count) : 0;
    return DrawFollower(follow, stop).run(out, err);
}

void addDrawsCommand(CLI::App& app, std::ostream& out, std::ostream& err, int& exitCode) {
    // Shared so the options outlive this function: CLI11 writes into them while parsing, and the
    // callback reads them afterwards.
    auto options = std::make_shared<DrawsOptions>();
    CLI::App* command = app.add_subcommand("draws", "Print the newest and the recent draws");
    command->add_option("--service", options->service, "Initialisation URL of the draw service")
        ->required();
    command->add_option("--fallback", options->fallback, "URL tried when the service fails");
    auto* count = command->add_option("--count", options->count, "Number of recent draws")
                      ->check(CLI::Range(1, 100000));
    command->add_flag("--follow", options->follow,
                      "Print each new draw as it comes (the newest first) until Ctrl+C, "
                      "reconnecting by itself; with --count, stop after that many");
    command
        ->add_option("--cacert", options->caFile,
                     "PEM file of the certificate authorities an https service must be vouched "
                     "for by (default: the system's)")
        ->check(CLI::ExistingFile);
    command->callback([options, count, &out, &err, &exitCode] {
        SystemClock clock;
        SystemUptime uptime;
        NoEventPump pump;
        CurlTransport transport(pump, TransferLimits::protocolCall(),
                                TlsTrust{{}, options->caFile});
        transport.logFailuresTo(
            [&err](const std::string& reason) { err << "pk10-plan: " << reason << '\n'; });
        if (options->follow) {
            // count() tells whether --count appeared on the command line, which the value alone
            // cannot, since it defaults to 50.
            options->countGiven = count->count() > 0;
            // The handler is installed only around the follow loop and set back to the default
            // after it, so Ctrl+C acts as usual elsewhere.
            std::signal(SIGINT, onInterrupt);
            exitCode =
                runDrawsFollow(*options, transport, clock, uptime, pump, interrupted, out, err);
            std::signal(SIGINT, SIG_DFL);
            return;
        }
        exitCode = runDraws(*options, transport, clock, uptime, pump, out, err);
    });
}

}  // namespace pk10
