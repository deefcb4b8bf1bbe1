#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "server/draw_service.h"

namespace pk10::testing {

// What a test may choose of the service it starts.
struct DrawServiceSettings {
    std::string dbPath;  // "" = a temporary store removed with the fixture
    std::int64_t intervalSeconds = 300;
    std::string version = "1.41";
    std::string replayFile;  // "" simulates
    int appId = 1112;
    HttpLimits limits;             // make the time limits small in tests that wait for them
    bool log = false;              // request log lines on stderr
    int adminPort = -1;            // 0: an admin port on any free port
    const Clock* clock = nullptr;  // the system clock when null; must outlive the fixture
    // How the addresses of the "init" reply begin, for a service behind a front: the scheme,
    // and the draw port of the front; 0: the service's own.
    std::string publicScheme = "http";
    int publicPort = 0;
    // The draw and init ports; 0: free ones. Given, with the same dbPath, a new fixture stands
    // in for one that was stopped (the service coming back).
    int port = 0;
    int initPort = 0;
    // The draw event streams' limits (see ServiceOptions); 0 streams: the default.
    std::size_t maxStreams = 0;
    std::chrono::milliseconds streamKeepAlive{15'000};
    std::size_t streamQueueBytes = 64 * 1024;
    // The browser page's folder; "": one that is not there (no page).
    std::string webDir;
    // The game's calendar (a file or a shipped name), the upstream feeds followed and their
    // quorum (0: a majority); see ServiceOptions.
    std::string game;
    std::vector<std::string> upstreams;
    int quorum = 0;
    std::string upstreamCaFile;
};

// The real pk10-service running in this process on free 127.0.0.1 ports, for integration
// tests. Link the test with pk10_server.
//
//   DrawServiceFixture service({.intervalSeconds = 300});
//   ASSERT_TRUE(service.ok()) << service.error();
//   client.init(service.initUrl(), 1112);
//
// With an empty dbPath the store lives in a fresh temporary folder that goes with the fixture;
// give a path to keep the store across fixtures (a restart).
class DrawServiceFixture {
public:
    using Settings = DrawServiceSettings;

    explicit DrawServiceFixture(Settings settings = {}) {
        ServiceOptions options;
        options.port = settings.port;
        options.initPort = settings.initPort;
        options.intervalSeconds = settings.intervalSeconds;
        options.version = settings.version;
        options.replayFile = settings.replayFile;
        options.appId = settings.appId;
        options.threads = 2;
        options.limits = settings.limits;
        options.log = settings.log;
        options.publicScheme = settings.publicScheme;
        options.publicPort = settings.publicPort;
        options.adminPort = settings.adminPort;
        options.maxStreams = settings.maxStreams;
        options.streamKeepAlive = settings.streamKeepAlive;
        options.streamQueueBytes = settings.streamQueueBytes;
        options.webDir = settings.webDir;
        options.game = settings.game;
        options.upstreams = settings.upstreams;
        options.quorum = settings.quorum;
        options.upstreamCaFile = settings.upstreamCaFile;
        if (settings.dbPath.empty()) {
            folder_ = std::filesystem::temp_directory_path() /
                      ("pk10-service-test-" + std::to_string(::getpid()) + "-" +
                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
            std::filesystem::create_directories(folder_);
            settings.dbPath = (folder_ / "draws.sqlite").string();
        }
        options.dbPath = settings.dbPath;
        dbPath_ = settings.dbPath;
        options.updatesDir =
            (std::filesystem::path(settings.dbPath).parent_path() / "updates").string();
        service_ = std::make_unique<DrawService>(options, settings.clock);
        const Result<void> started = service_->start();
        ok_ = started.ok();
        if (!ok_) {
            error_ = started.error();
        }
    }
    ~DrawServiceFixture() {
        stop();
        if (!folder_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    DrawServiceFixture(const DrawServiceFixture&) = delete;
    DrawServiceFixture& operator=(const DrawServiceFixture&) = delete;

    bool ok() const { return ok_; }
    const std::string& dbPath() const { return dbPath_; }
    const std::string& error() const { return error_; }

    // "http://127.0.0.1:<port>", no trailing slash.
    std::string initBaseUrl() const { return base(service_->initPort()); }
    std::string drawBaseUrl() const { return base(service_->drawPort()); }
    int drawPort() const { return service_->drawPort(); }
    int initPort() const { return service_->initPort(); }
    int adminPort() const { return service_->adminPort(); }
    // The application-initialisation address, and the fallback init address.
    std::string initUrl() const { return initBaseUrl() + "/appinit.php"; }
    std::string fallbackInitUrl() const { return drawBaseUrl() + "/"; }

    // Finishes the requests in hand and closes the store; the fixture is then spent.
    void stop() { service_->stop(); }

private:
    static std::string base(int port) { return "http://127.0.0.1:" + std::to_string(port); }

    std::filesystem::path folder_;
    std::string dbPath_;
    std::unique_ptr<DrawService> service_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace pk10::testing
