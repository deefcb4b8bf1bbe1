#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/ports_file.h"
#include "tests/support/temporary_folder.h"

namespace pk10::testing {

// A whole deployment on loopback for integration tests: a throw-away PostgreSQL cluster
// (initdb in a temporary folder, run as the unprivileged user "postgres" when the tests run as
// root), `replicas` pk10-service processes sharing it, and nginx in front with a generated
// configuration (over TLS when given a certificate and its key), on free ports. Started and stopped
// by scripts/cluster.sh, so the tests run the deployment the script makes.
//
//   ServiceCluster cluster({.replicas = 3, .intervalSeconds = 2});
//   ASSERT_TRUE(cluster.ok()) << cluster.error();
//   client.init(cluster.initUrl(), 1112);
class ServiceCluster {
public:
    struct Settings {
        int replicas = 3;
        int intervalSeconds = 300;
        // PEM files: nginx serves the front over TLS, "init" hands out https://publicHost:port/.
        std::string tlsCert = {};
        std::string tlsKey = {};
        std::string publicHost = {};
        // Given to every replica after the script's own (as a restarted one is too), e.g.
        // {"--game", FILE, "--upstream", URL}. Started as root, the replicas run as another
        // user, who must be able to read the files these name.
        std::vector<std::string> serviceArguments = {};
    };

    explicit ServiceCluster(Settings settings) : settings_(settings) {
        // Another test may still bind a port picked here before nginx does; only then is the
        // start tried again, on other ports and from an empty folder.
        for (int attempt = 1; attempt <= 3 && !ok_; ++attempt) {
            clearFolder();
            port_ = freePort();
            initPort_ = freePort();
            const std::string command =
                "PK10_CLUSTER_THROWAWAY=1 PK10_SERVICE='" + std::string(PK10_SERVICE_BINARY) +
                "' '" + script() + "' start --dir '" + dir() + "' --replicas " +
                std::to_string(settings.replicas) + " --port " + std::to_string(port_) +
                " --init-port " + std::to_string(initPort_) + " --interval " +
                std::to_string(settings.intervalSeconds) + tlsArguments() + serviceArguments() +
                " > '" + dir() + "/cluster.out' 2>&1";
            ok_ = std::system(command.c_str()) == 0;
            if (!ok_) {
                const std::string nginxLog = readFile(folder_.path / "nginx-error.log");
                error_ = "cluster.sh start failed: " + readFile(folder_.path / "cluster.out") +
                         (nginxLog.empty() ? "" : "nginx: " + nginxLog);
                if (nginxLog.find("Address already in use") == std::string::npos) {
                    break;
                }
            }
        }
    }
    ~ServiceCluster() {
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for `"'" + script()`.
        std::string command = "'";
        command.append(script())
            .append("' stop --dir '")
            .append(dir())
            .append("' > /dev/null 2>&1");
        [[maybe_unused]] const int ignored = std::system(command.c_str());
    }
    ServiceCluster(const ServiceCluster&) = delete;
    ServiceCluster& operator=(const ServiceCluster&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    int replicas() const { return settings_.replicas; }
    // The store the replicas share: a postgresql:// URI.
    std::string dbUri() const {
        std::string uri = readFile(folder_.path / "db-uri");
        while (!uri.empty() && uri.back() == '\n') {
            uri.pop_back();
        }
        return uri;
    }
    // The same server as its bootstrap superuser, which the replicas never are.
    std::string adminDbUri() const {
        std::string port = readFile(folder_.path / "pg-port");
        while (!port.empty() && port.back() == '\n') {
            port.pop_back();
        }
        return "postgresql://postgres@127.0.0.1:" + port +
               "/postgres?passfile=" + (folder_.path / "pg-admin-pass").string();
    }
    const std::filesystem::path& folder() const { return folder_.path; }

    // The front: "http://127.0.0.1:<port>" (https://publicHost:<port> over TLS), no trailing
    // slash.
    std::string drawBaseUrl() const { return frontBase(port_); }
    std::string initUrl() const { return frontBase(initPort_) + "/appinit.php"; }
    int drawPort() const { return port_; }
    int initPort() const { return initPort_; }
    // One replica (K from 1) directly, past the front.
    std::string replicaDrawBaseUrl(int k) const { return base(replicaPort(k, "draw")); }
    std::string replicaInitUrl(int k) const {
        return base(replicaPort(k, "init")) + "/appinit.php";
    }
    // Replica K's admin port (/healthz, /metrics), on loopback.
    int replicaAdminPort(int k) const { return replicaPort(k, "admin"); }
    pid_t replicaPid(int k) const {
        return static_cast<pid_t>(std::stol(readFile(folder_.path / replicaFile(k, ".pid"))));
    }
    std::string replicaLog(int k) const { return readFile(folder_.path / replicaFile(k, ".log")); }

    // The replica that says it publishes the draws now (its last such line), 0 if none.
    int sourceReplica() const {
        int source = 0;
        for (int k = 1; k <= settings_.replicas; ++k) {
            if (alive(k) && replicaLog(k).find("publishing the draws") != std::string::npos) {
                source = k;
            }
        }
        return source;
    }
    bool alive(int k) const { return running(replicaPid(k)); }

    // Stops PostgreSQL, leaving the replicas and nginx running; starts it again on its port.
    bool stopStore() const { return runScript("stop-store"); }
    bool startStore() const { return runScript("start-store"); }
    // Stops replica K and starts it again on the same ports (a new process, its memory new).
    bool restartReplica(int k) const {
        return runScript("restart-replica", " --replica " + std::to_string(k));
    }

    // Kills a replica at once (no stop of its own) and returns once it is gone: none of its
    // threads left, its ports refusing connections and no connection to them left open (nginx
    // has let go of those it kept), so what follows meets a dead replica, never a dying one.
    // True when that came within ten seconds.
    bool killReplica(int k) const {
        const pid_t pid = replicaPid(k);
        std::set<int> ports;
        for (const char* name : {"draw", "init", "admin"}) {
            ports.insert(replicaPort(k, name));
        }
        ports.erase(0);
        ::kill(pid, SIGKILL);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (running(pid) || accepting(ports) || connected(ports)) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    // Any thread of the process still alive. The replicas are no children of the test: a
    // killed one may stay a zombie until whoever adopted it reaps it, and its main thread is a
    // zombie while the others are still on their way out.
    static bool running(pid_t pid) {
        std::error_code ec;
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            const std::string stat = readFile(task.path() / "stat");
            const std::size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
                stat[close + 2] != 'X') {
                return true;
            }
        }
        return false;
    }
    // Whether any of the loopback ports still takes a connection.
    static bool accepting(const std::set<int>& ports) {
        for (const int port : ports) {
            const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            const bool connects =
                ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(sock);
            if (connects) {
                return true;
            }
        }
        return false;
    }
    // Whether a connection to one of the ports is still established, or closed by the replica
    // and not yet by the other side (CLOSE_WAIT), by the kernel's table (/proc/net/tcp).
    static bool connected(const std::set<int>& ports) {
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::istringstream lines(readFile(table));
            std::string line;
            std::getline(lines, line);  // the header
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state;
                fields >> slot >> local >> remote >> state;
                const std::size_t colon = remote.rfind(':');
                if (colon == std::string::npos || (state != "01" && state != "08")) {
                    continue;
                }
                if (ports.count(std::stoi(remote.substr(colon + 1), nullptr, 16))) {
                    return true;
                }
            }
        }
        return false;
    }
    bool runScript(const std::string& action, const std::string& arguments = {}) const {
        std::string command = "'";
        command.append(script())
            .append("' ")
            .append(action)
            .append(" --dir '")
            .append(dir())
            .append("'")
            .append(arguments)
            .append(" >> '")
            .append(dir())
            .append("/cluster.out' 2>&1");
        return std::system(command.c_str()) == 0;
    }
    std::string tlsArguments() const {
        if (settings_.tlsCert.empty()) {
            return {};
        }
        std::string arguments =
            " --tls-cert '" + settings_.tlsCert + "' --tls-key '" + settings_.tlsKey + "'";
        if (!settings_.publicHost.empty()) {
            arguments += " --public-host '" + settings_.publicHost + "'";
        }
        return arguments;
    }
    std::string serviceArguments() const {
        if (settings_.serviceArguments.empty()) {
            return {};
        }
        std::string arguments = " --";
        for (const std::string& argument : settings_.serviceArguments) {
            arguments += " " + shellQuoted(argument);
        }
        return arguments;
    }
    // One word for sh, whatever it holds.
    static std::string shellQuoted(const std::string& text) {
        std::string quoted = "'";
        for (const char c : text) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
    std::string frontBase(int port) const {
        if (settings_.tlsCert.empty()) {
            return base(port);
        }
        const std::string host =
            settings_.publicHost.empty() ? std::string("127.0.0.1") : settings_.publicHost;
        return "https://" + host + ":" + std::to_string(port);
    }
    static std::string base(int port) { return "http://127.0.0.1:" + std::to_string(port); }
    static std::string script() { return std::string(PK10_SOURCE_DIR) + "/scripts/cluster.sh"; }
    std::string dir() const { return folder_.path.string(); }
    static std::string replicaFile(int k, const char* suffix) {
        return "replica-" + std::to_string(k) + suffix;
    }
    // A port replica K reported in its ports file ("draw", "init", "admin"), 0 if none.
    int replicaPort(int k, std::string_view name) const {
        const Result<PortsFile> ports = PortsFile::read(folder_.path / replicaFile(k, ".ports"));
        return ports ? ports->port(name) : 0;
    }
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // A port free now, which the cluster binds a moment later. It is taken below the range the
    // kernel hands out to bind(0) and to outgoing connections, so none of the many connections
    // other tests open at the same time takes it first.
    static int freePort() {
        int ephemeralLow = 32768;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<int> pick(10000, std::max(10001, ephemeralLow - 1));
        for (int tries = 0; tries < 200; ++tries) {
            const int port = pick(random);
            if (bindable(port)) {
                return port;
            }
        }
        return 0;
    }
    static bool bindable(int port) {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(sock);
        return free;
    }
    // Everything a failed start left (its processes are stopped by then).
    void clearFolder() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path, ignored)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }

    Settings settings_;
    TemporaryFolder folder_;
    int port_ = 0;
    int initPort_ = 0;
    bool ok_ = false;
    std::string error_;
};

}  // namespace pk10::testing
