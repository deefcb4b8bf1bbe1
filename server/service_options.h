#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "server/http/http_exchange.h"

namespace pk10 {

// The number of cores.
int defaultThreads();

// Everything the service can be told on its command line.
struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 19200;                   // 0: any free port (tests)
    int initPort = 19300;               // 0: any free port (tests)
    std::string publicHost;             // written into the URLs of the "init" reply; "" = host
    std::string publicScheme = "http";  // "https" behind a TLS front
    int publicPort = 0;                 // the draw port written there; 0 = the bound one
    std::string dbPath;                 // "" = defaultDbPath()
    std::string replayFile;             // "" = simulate
    std::int64_t intervalSeconds = 300;
    // The game's calendar (a file, or the name of a shipped one); "" = one draw per interval.
    std::string game;
    // Result feeds followed instead of simulating ("[SHAPE:]URL[|HISTORY_URL]"); needs a game.
    std::vector<std::string> upstreams;
    int quorum = 0;                      // upstreams that must agree on a draw; 0 = a majority
    std::string upstreamCaFile;          // "" = the system's authorities
    std::string version = PK10_VERSION;  // --offer-version: the desktop program version offered
    int appId = 1112;
    std::string secretFile;  // "" = a random secret per run
    std::string replicaId;   // prefixes the call-key cookies; "" = none
    std::string updatesDir;  // "" = defaultUpdatesDir()
    std::string updateFile = "pk10-update.exe";
    // The browser page, served under /web/; "" = defaultWebDir() when that folder is there.
    std::string webDir;
    std::string adminHost = "127.0.0.1";
    int adminPort = -1;  // /healthz and /metrics; -1: none, 0: any free port (tests)
    // Written once the service listens: a "name port" line per port (see PortsFile); "" = none.
    std::string portsFile;
    int threads = defaultThreads();  // I/O threads shared by both ports
    HttpLimits limits;
    // Draw event streams open at once (each is a connection too); 0: half of
    // limits.maxConnections, so streams never take every connection from the protocol.
    std::size_t maxStreams = 0;
    // Silence after which a stream gets a keep-alive comment.
    std::chrono::milliseconds streamKeepAlive{15'000};
    // Bytes a stream may have waiting for a client that does not read; past it, it is closed.
    std::size_t streamQueueBytes = 64 * 1024;
    bool log = true;
};

// $XDG_DATA_HOME/pk10-service (or ~/.local/share/pk10-service) plus the file name.
std::string defaultDbPath();
std::string defaultUpdatesDir();
// share/pk10-service/web beside the program's folder (/usr/share/pk10-service/web installed).
std::string defaultWebDir();
// Where a game's calendar is looked up by name: /etc/pk10-service/games, then
// share/pk10-service/games beside the program.
std::vector<std::string> gameFolders();

// What the command line asks for.
struct CommandLine {
    enum class Action { Serve, Import, Keygen, Sign, Publish, Exit };
    Action action = Action::Serve;
    ServiceOptions options;
    std::string importFile;
    std::string keyFile;             // Keygen: where the key pair goes; Sign: the private key
    std::string signFile;            // Sign: the release file whose FILE.manifest is written
    std::string releaseProduct;      // Sign: the product the release is of (the program's title)
    std::string releaseVersion;      // Sign: the release's version
    std::int64_t publishPeriod = 0;  // Publish: the held period the operator settles
    std::string publishNumbers;      // Publish: its ten numbers
    int exitCode = 0;  // Action::Exit: after --help or a usage error (already printed)
};

CommandLine parseCommandLine(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err);

}  // namespace pk10
