/*
 * Reads the command line into a CommandLine: the serve options, or one of the subcommands import,
 * keygen, sign and publish, or an exit code after help, the version or a usage error. CLI11 binds
 * each option straight to its field in ServiceOptions or CommandLine. Timeouts are taken in
 * seconds and turned into milliseconds once parsing succeeds. Checks that span several options,
 * and the default paths, are applied after the parse, and the default paths are derived from the
 * environment and the program's location.
 */
#include "server/service_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <thread>

#include "server/calls/call_key_sealer.h"

namespace pk10 {
namespace {

// Follows XDG_DATA_HOME when set and non-empty, then HOME, then the working folder.
std::string dataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) {
        return (std::filesystem::path(xdg) / "pk10-service").string();
    }
    const char* home = std::getenv("HOME");
    // With HOME unset or empty this is "./.local/share/pk10-service".
    return (std::filesystem::path(home && *home ? home : ".") / ".local/share/pk10-service")
        .string();
}

}  // namespace

int defaultThreads() {
    // hardware_concurrency may report 0; the max keeps at least one thread.
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

std::string defaultDbPath() {
    return (std::filesystem::path(dataDir()) / "draws.sqlite").string();
}
std::string defaultUpdatesDir() {
    return (std::filesystem::path(dataDir()) / "updates").string();
}

std::string defaultWebDir() {
    // Installed beside the program: /usr/bin/pk10-service reads /usr/share/pk10-service/web,
    // and a build tree's server/pk10-service the page built into share/pk10-service/web.
    std::error_code ec;
    // /proc/self/exe names the running program; when it cannot be read, the prefix falls back to
    // /usr.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path prefix =
        ec ? std::filesystem::path("/usr") : program.parent_path().parent_path();
    return (prefix / "share" / "pk10-service" / "web").string();
}

std::vector<std::string> gameFolders() {
    const std::filesystem::path web = defaultWebDir();
    // The system folder comes first, then share/pk10-service/games beside the web folder.
    return {"/etc/pk10-service/games", (web.parent_path() / "games").string()};
}

CommandLine parseCommandLine(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err) {
    CommandLine result;
    ServiceOptions& o = result.options;
    CLI::App app{"pk10-service: the draw service of the PK10 desktop program", "pk10-service"};
    // PK10_VERSION is taken from the build; it is not declared here.
    app.set_version_flag("--version", std::string("pk10-service ") + PK10_VERSION,
                         "Print the program's version and exit");
    app.add_option("--host", o.host, "Address to bind (loopback unless told otherwise)")
        ->capture_default_str();
    // The range admits 0, which ServiceOptions takes as any free port.
    app.add_option("--port", o.port,
                   "Draw port: /, /draw.php, /newphase.php, /advert.html, "
                   "/download/<file>")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--init-port", o.initPort, "Application-initialisation port: /appinit.php")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--public-host", o.publicHost,
                   "Host written into the URLs of the init reply (default: the bind host)");
    app.add_option("--public-scheme", o.publicScheme,
                   "Scheme of the URLs of the init reply: https behind a front that serves TLS")
        ->capture_default_str()
        ->check(CLI::IsMember({"http", "https"}));
    // There is no default here: 0 means the bound draw port.
    app.add_option("--public-port", o.publicPort,
                   "Draw port written into the URLs of the init reply, as behind a load "
                   "balancer (default: the bound draw port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--db", o.dbPath,
                   "Store of the draws: a SQLite file, or a postgresql:// URI shared by "
                   "replicas (default: " +
                       defaultDbPath() + ")");
    // The flag's value is never read, because simulating is what happens without --replay or
    // --upstream; the option exists so it can exclude them.
    bool simulateFlag = false;
    auto* simulate = app.add_flag("--simulate", simulateFlag,
                                  "Simulate a new random draw every interval "
                                  "(the default)");
    auto* replay = app.add_option("--replay", o.replayFile,
                                  "Publish the draws of a CSV one per interval, the first 500 as "
                                  "history")
                       ->check(CLI::ExistingFile);
    auto* upstream = app.add_option("--upstream", o.upstreams,
                                    "Follow a result feed instead of inventing draws (repeat for "
                                    "each feed; needs --game): [SHAPE:]URL[|HISTORY_URL], SHAPE "
                                    "one of service (another pk10-service, by its base address), "
                                    "rows, predraw; found from the reply when left out");
    // A source is one of simulate, replay or upstream: CLI11 refuses the command line when two are
    // given.
    simulate->excludes(replay);
    upstream->excludes(simulate)->excludes(replay);
    app.add_option("--game", o.game,
                   "The game's calendar: a TOML file, or the name of a shipped one (bjpk10); "
                   "periods and draw times follow it");
    // An upper bound of 64 on the quorum; whether it exceeds the upstreams given is checked after
    // the parse.
    app.add_option("--quorum", o.quorum,
                   "Upstreams that must report the same draw before it is published "
                   "(default: a majority of those given)")
        ->check(CLI::Range(1, 64));
    app.add_option("--upstream-ca", o.upstreamCaFile,
                   "Authority file vouching for https upstreams (default: the system's)")
        ->check(CLI::ExistingFile);
    app.add_option("--interval", o.intervalSeconds, "Seconds between draws")
        ->capture_default_str()
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{86400}));
    app.add_option("--offer-version", o.version,
                   "Version of the desktop program offered in the init reply")
        ->capture_default_str();
    app.add_option("--app-id", o.appId, "Application id the service accepts")
        ->capture_default_str();
    app.add_option("--secret-file", o.secretFile,
                   "File whose content is mixed into the key sealing the call-key cookies "
                   "(each start adds random bytes of its own)")
        ->check(CLI::ExistingFile);
    app.add_option("--replica-id", o.replicaId,
                   "Name of this replica behind a front, prefixing its call-key cookies "
                   "(\"NAME.<token>\") so the front sends each call to the replica that issued "
                   "its key; up to 16 of A-Z a-z 0-9 _ -")
        ->check([](const std::string& name) {
            // A CLI11 validator returns an empty string to accept and a message to refuse.
            return CallKeySealer::validReplicaName(name) ? std::string()
                                                         : "up to 16 of A-Z a-z 0-9 _ -";
        });
    app.add_option("--updates", o.updatesDir,
                   "Folder served under /download/ (default: " + defaultUpdatesDir() + ")");
    app.add_option("--update-file", o.updateFile, "File name written into proupurl")
        ->capture_default_str();
    app.add_option(
        "--web", o.webDir,
        "Folder of the browser page, served under /web/ (default: " + defaultWebDir() + ")");
    app.add_option("--admin-port", o.adminPort,
                   "Admin port serving GET /healthz (200 while serving fresh draws, else 503 "
                   "with the reason) and GET /metrics (Prometheus); none unless given")
        ->check(CLI::Range(0, 65535));
    app.add_option("--admin-host", o.adminHost, "Address the admin port binds")
        ->capture_default_str();
    app.add_option("--ports-file", o.portsFile,
                   "File the service writes once it listens: one \"name port\" line per port "
                   "(draw, init, admin), written whole (a temporary file renamed)");
    app.add_option("--threads", o.threads, "I/O threads for both ports (default: the cores)")
        ->check(CLI::Range(1, 256));
    HttpLimits& limits = o.limits;
    // The limits are held in milliseconds but offered in seconds, so each is copied to a double
    // here; capture_default_str then shows the default in seconds.
    double headSeconds = static_cast<double>(limits.headTimeout.count()) / 1000;
    double bodySeconds = static_cast<double>(limits.bodyTimeout.count()) / 1000;
    double idleSeconds = static_cast<double>(limits.idleTimeout.count()) / 1000;
    app.add_option("--head-timeout", headSeconds,
                   "Seconds a request head may take from its first byte")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 3600.0));
    app.add_option("--body-timeout", bodySeconds,
                   "Seconds a request body may take after its head, and a reply to be sent")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 3600.0));
    app.add_option("--idle-timeout", idleSeconds,
                   "Seconds a kept-alive connection may wait for its next request")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 3600.0));
    app.add_option("--max-head-bytes", limits.maxHeadBytes,
                   "Largest request head; larger ones get 431 and the connection closes")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{256}, std::size_t{1} << 20));
    app.add_option("--max-body-bytes", limits.maxBodyBytes,
                   "Largest request body; larger ones get the 1010 reply and the connection "
                   "closes")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{64}, std::size_t{1} << 26));
    app.add_option("--max-connections", limits.maxConnections,
                   "Open connections per port; past it new ones are closed at once")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
    app.add_option("--max-streams", o.maxStreams,
                   "Draw event streams (GET /api/v1/stream) open at once; past it 503. "
                   "0: half of --max-connections")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{0}, std::size_t{1} << 20));
    // The keep-alive is converted the same way and stored back after the parse.
    double keepAliveSeconds = static_cast<double>(o.streamKeepAlive.count()) / 1000;
    app.add_option("--stream-keep-alive", keepAliveSeconds,
                   "Seconds of silence after which a draw event stream gets a keep-alive comment")
        ->capture_default_str()
        ->check(CLI::Range(0.01, 3600.0));
    app.add_option("--stream-queue-bytes", o.streamQueueBytes,
                   "Bytes a draw event stream may have waiting for a client that does not read; "
                   "past it the stream is closed")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{256}, std::size_t{1} << 26));
    bool quiet = false;
    app.add_flag("--quiet", quiet, "No log line per request");

    // Subcommand options bind to the same fields as the top-level ones, so "import --db" fills
    // o.dbPath as "--db" does.
    auto* import = app.add_subcommand("import", "Load a draw CSV into the store");
    import->add_option("FILE", result.importFile, "CSV: period,numbers or period,draw_time,numbers")
        ->required()
        ->check(CLI::ExistingFile);
    import->add_option("--db", o.dbPath,
                       "Store of the draws: a SQLite file or a postgresql:// URI");
    import
        ->add_option("--interval", o.intervalSeconds,
                     "Spacing of the times given to rows without one")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{86400}));

    auto* keygen = app.add_subcommand("keygen", "Make an Ed25519 key pair for signing updates");
    // The public key is written beside the private key, as KEY.pub.
    keygen->add_option("--out", result.keyFile, "Private key file; the public key goes to KEY.pub")
        ->required();
    auto* sign = app.add_subcommand(
        "sign", "Sign a release of the program: writes FILE.manifest, which the updater checks");
    sign->add_option("--key", result.keyFile, "Private key file made by keygen")
        ->required()
        ->check(CLI::ExistingFile);
    sign->add_option("--product", result.releaseProduct,
                     "The product the release is of, as the program names itself "
                     "(its title)")
        ->required();
    sign->add_option("--release-version", result.releaseVersion,
                     "The release's version, with as many digits after the point as this "
                     "program's (1.42, 2.00), so the updater and dpkg order releases alike; the "
                     "updater installs only one newer than the running program")
        ->required();
    sign->add_option("FILE", result.signFile, "The release file")
        ->required()
        ->check(CLI::ExistingFile);

    auto* publish = app.add_subcommand(
        "publish",
        "Settle a held period by hand: stores its draw, which the running service "
        "then publishes (only the next period, and never over a published draw)");
    // The held period and its numbers are carried out in CommandLine; their checks are not made
    // here.
    publish->add_option("--period", result.publishPeriod, "The held period")->required();
    publish
        ->add_option("--numbers", result.publishNumbers,
                     "Its ten numbers in finishing order, e.g. 03,09,05,07,06,02,04,01,08,10")
        ->required();
    publish->add_option("--db", o.dbPath,
                        "Store of the draws: a SQLite file or a postgresql:// URI");
    publish->add_option("--game", o.game, "The game's calendar, as the service was given it")
        ->required();

    // "--version VALUE" once set the offered version: say so rather than print the version and
    // leave a script believing the service started.
    for (int i = 1; i + 1 < argc; ++i) {
        // Runs before CLI11 parses, so "--version 1.42" reports this mistake instead of printing
        // the version and exiting 0.
        if (std::string_view(argv[i]) == "--version" && argv[i + 1][0] != '-') {
            err << "pk10-service: --version takes no value; the version offered to programs is "
                   "set with --offer-version\n";
            result.action = CommandLine::Action::Exit;
            result.exitCode = static_cast<int>(CLI::ExitCodes::ExtrasError);
            return result;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        result.action = CommandLine::Action::Exit;
        // app.exit prints the help, version or error to `out` or `err` and returns the code to
        // exit with.
        result.exitCode = app.exit(e, out, err);
        return result;
    }
    o.log = !quiet;
    // Rounds to the nearest millisecond: 0.0015 s gives 1.5 + 0.5, cut to 2 ms; 2.5 s gives 2500
    // ms.
    const auto millis = [](double seconds) {
        return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
    };
    limits.headTimeout = millis(headSeconds);
    limits.bodyTimeout = millis(bodySeconds);
    limits.idleTimeout = millis(idleSeconds);
    o.streamKeepAlive = millis(keepAliveSeconds);
    // Only one subcommand can have been parsed; with none, the service serves.
    result.action = import->parsed()    ? CommandLine::Action::Import
                    : keygen->parsed()  ? CommandLine::Action::Keygen
                    : sign->parsed()    ? CommandLine::Action::Sign
                    : publish->parsed() ? CommandLine::Action::Publish
                                        : CommandLine::Action::Serve;
    // Checked after the parse because whether --game is needed depends on whether --upstream was
    // given.
    if (!o.upstreams.empty() && o.game.empty()) {
        err << "pk10-service: --upstream needs --game: the game's calendar says which period is "
               "due when\n";
        result.action = CommandLine::Action::Exit;
        result.exitCode = static_cast<int>(CLI::ExitCodes::RequiresError);
        return result;
    }
    // A quorum of 0 passes, as it stands for a majority; with no upstreams the quorum is not
    // checked.
    if (o.quorum > static_cast<int>(o.upstreams.size()) && !o.upstreams.empty()) {
        err << "pk10-service: --quorum " << o.quorum << " is more than the " << o.upstreams.size()
            << " upstreams given\n";
        result.action = CommandLine::Action::Exit;
        result.exitCode = static_cast<int>(CLI::ExitCodes::ValidationError);
        return result;
    }
    // Filled in after the parse, so an empty path given on the command line also falls back to the
    // default.
    if (o.dbPath.empty()) {
        o.dbPath = defaultDbPath();
    }
    if (o.updatesDir.empty()) {
        o.updatesDir = defaultUpdatesDir();
    }
    if (o.publicHost.empty()) {
        // Without --public-host the init reply names the bind host.
        o.publicHost = o.host;
    }
    return result;
}

}  // namespace pk10
