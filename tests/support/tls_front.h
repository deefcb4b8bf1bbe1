#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temporary_folder.h"
#include "support/test_certificates.h"

namespace pk10::testing {

// A free port on 127.0.0.1 at the moment of asking.
inline int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// One port of the front: TLS with `certificate` (or plain HTTP when `tls` is off), passing
// requests to `upstream` ("127.0.0.1:PORT"), serving the files under `root` or redirecting
// every request to `redirect`.
struct TlsFrontSite {
    int port = 0;  // 0: a free one
    TestCertificates::Pair certificate;
    std::string upstream;
    std::filesystem::path root;
    std::string redirect;  // an address every request is sent on to with 302 Found
    bool tls = true;
    int keepaliveRequests = 1000;  // requests on one connection before nginx closes it

    static TlsFrontSite proxy(TestCertificates::Pair certificate, std::string upstream) {
        TlsFrontSite site;
        site.certificate = std::move(certificate);
        site.upstream = std::move(upstream);
        return site;
    }
    static TlsFrontSite files(TestCertificates::Pair certificate, std::filesystem::path root) {
        TlsFrontSite site;
        site.certificate = std::move(certificate);
        site.root = std::move(root);
        return site;
    }
};

// Real nginx on loopback ports in front of a test's servers, with its own temporary prefix;
// TLS 1.2 and 1.3, sessions cached so clients can resume them. Its access log tells how many
// connections were opened and which resumed a TLS session.
class TlsFront {
public:
    explicit TlsFront(std::vector<TlsFrontSite> sites) : sites_(std::move(sites)) {
        for (TlsFrontSite& site : sites_) {
            if (site.port == 0) {
                site.port = freeLoopbackPort();
            }
        }
        // Workers may run as another user when the test runs as root: they need to reach the
        // temporary paths.
        ::chmod(folder_.path.c_str(), 0755);
        std::filesystem::create_directories(folder_.path / "tmp");
        ::chmod((folder_.path / "tmp").c_str(), 0777);
        writeConfiguration();
        const std::string nginx =
            std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
        const std::string command = nginx + " -p '" + folder_.path.string() + "' -c '" +
                                    (folder_.path / "nginx.conf").string() + "' -e '" +
                                    (folder_.path / "error.log").string() + "' 2>>'" +
                                    (folder_.path / "error.log").string() + "'";
        if (std::system(command.c_str()) != 0) {
            error_ = "nginx did not start: " + readAll(folder_.path / "error.log");
            return;
        }
        started_ = true;
        ok_ = waitForPorts();
        if (!ok_) {
            error_ = "nginx did not listen: " + readAll(folder_.path / "error.log");
        }
    }
    ~TlsFront() {
        if (!started_) {
            return;
        }
        const pid_t pid = masterPid();
        if (pid > 0 && ::kill(pid, SIGTERM) == 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    int port(std::size_t site = 0) const { return sites_.at(site).port; }
    // "https://127.0.0.1:PORT" (http:// for a plain site), no trailing slash.
    std::string baseUrl(std::size_t site = 0) const {
        return std::string(sites_.at(site).tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port(site));
    }

    // One request as the access log tells it.
    struct Entry {
        int port = 0;
        long connection = 0;
        bool resumed = false;  // over a TLS session resumed rather than negotiated anew
    };
    // nginx logs a request just after answering it: waits until `count` are logged.
    std::vector<Entry> entriesOnceLogged(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<Entry> logged = entries();
        while (logged.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            logged = entries();
        }
        return logged;
    }

    // What the access log says of the requests so far: one entry per request.
    std::vector<Entry> entries() const {
        std::vector<Entry> result;
        std::istringstream log(readAll(folder_.path / "access.log"));
        std::string line;
        while (std::getline(log, line)) {
            std::istringstream fields(line);
            Entry entry;
            std::string reused;
            fields >> entry.port >> entry.connection >> reused;
            entry.resumed = reused == "r";
            result.push_back(entry);
        }
        return result;
    }
    // The connections the logged requests came over.
    static std::size_t connections(const std::vector<Entry>& logged) {
        std::set<long> seen;
        for (const Entry& entry : logged) {
            seen.insert(entry.connection);
        }
        return seen.size();
    }

private:
    static std::string readAll(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    pid_t masterPid() const {
        return static_cast<pid_t>(std::atol(readAll(folder_.path / "nginx.pid").c_str()));
    }

    void writeConfiguration() const {
        const std::string dir = folder_.path.string();
        std::ofstream conf(folder_.path / "nginx.conf");
        conf << "worker_processes 1;\n"
             << "pid " << dir << "/nginx.pid;\n"
             << "error_log " << dir << "/error.log;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n"
             << "  log_format pk10 '$server_port $connection $ssl_session_reused';\n"
             << "  access_log " << dir << "/access.log pk10;\n"
             << "  client_body_temp_path " << dir << "/tmp/body;\n"
             << "  proxy_temp_path " << dir << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n"
             << "  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
             << "  ssl_protocols TLSv1.2 TLSv1.3;\n"
             << "  ssl_session_cache shared:pk10:1m;\n"
             << "  proxy_http_version 1.1;\n"
             << "  proxy_set_header Connection \"\";\n"
             << "  proxy_set_header Host $host;\n";
        for (const TlsFrontSite& site : sites_) {
            conf << "  server {\n"
                 << "    listen 127.0.0.1:" << site.port << (site.tls ? " ssl" : "") << ";\n"
                 << "    keepalive_requests " << site.keepaliveRequests << ";\n";
            if (site.tls) {
                conf << "    ssl_certificate " << site.certificate.certificate.string() << ";\n"
                     << "    ssl_certificate_key " << site.certificate.key.string() << ";\n";
            }
            if (!site.redirect.empty()) {
                conf << "    location / { return 302 " << site.redirect << "; }\n";
            } else if (!site.upstream.empty()) {
                conf << "    location / { proxy_pass http://" << site.upstream << "; }\n";
            } else {
                conf << "    location / { root " << site.root.string() << "; }\n";
            }
            conf << "  }\n";
        }
        conf << "}\n";
    }

    bool waitForPorts() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const TlsFrontSite& site : sites_) {
            while (!accepts(site.port)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return true;
    }

    static bool accepts(int port) {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool connected =
            ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        return connected;
    }

    TemporaryFolder folder_;
    std::vector<TlsFrontSite> sites_;
    bool started_ = false;
    bool ok_ = false;
    std::string error_;
};

}  // namespace pk10::testing
