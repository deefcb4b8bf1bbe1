#include "server/draw_service.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/secure_random.h"
#include "server/calls/call_key_sealer.h"
#include "server/calls/refused_calls.h"
#include "server/calls/service_protocol.h"
#include "server/calls/service_routes.h"
#include "server/http/admin_routes.h"
#include "server/http/http_server.h"
#include "server/http/log_buffer.h"
#include "server/service_health.h"
#include "server/store/draw_cache.h"
#include "server/store/draw_import.h"
#include "server/store/draw_source.h"
#include "server/store/draw_store.h"

namespace pk10 {
namespace {

// How long a stopping service lets replies already being answered go out.
constexpr std::chrono::milliseconds kStopGrace{1500};

// The admin port serves a few scrapers and probes; its own limits keep it small.
HttpLimits adminLimits() {
    HttpLimits limits;
    limits.maxConnections = 64;
    limits.maxBodyBytes = 1024;
    return limits;
}

std::string advertPage(const ProtocolSettings& settings) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<title>PK10 开奖服务</title></head>\n<body style=\"font-family:sans-serif\">\n"
           "<h3>PK10 开奖服务</h3>\n<ul>\n"
           "<li><a href=\"/newphase.php\">最新期号</a></li>\n"
           "<li><a href=\"/download/" +
           settings.updateFile + "\">下载最新版本 " + settings.version +
           "</a></li>\n"
           "<li><a href=\"https://www.sqlite.org/\">开奖数据由本服务保存</a></li>\n"
           "</ul>\n</body></html>\n";
}

// What the store records of the source that fills it.
std::string sourceName(const ServiceOptions& options) {
    if (options.replayFile.empty()) {
        return "simulate";
    }
    std::error_code ec;
    const auto path = std::filesystem::absolute(options.replayFile, ec);
    return "replay " + (ec ? options.replayFile : path.lexically_normal().string());
}

std::string sourceFlag(const std::string& source) {
    return source == "simulate" ? "--simulate" : "--" + source;
}

}  // namespace

struct DrawService::Impl {
    ServiceOptions options;
    SystemClock systemClock;
    const Clock* clock;
    std::unique_ptr<DrawStore> store;
    DrawCache cache;
    std::unique_ptr<CallKeySealer> sealer;
    std::unique_ptr<ServiceProtocol> protocol;
    std::unique_ptr<DrawPublisher> publisher;
    std::unique_ptr<ServiceRoutes> drawRoutes;
    std::unique_ptr<ServiceRoutes> initRoutes;
    std::unique_ptr<HttpServer> http;
    RefusedCalls refused;
    // A server of its own, so a draw port at its connection limit still answers probes.
    std::unique_ptr<AdminRoutes> adminRoutes;
    std::unique_ptr<HttpServer> admin;
    int drawPort = 0;
    int initPort = 0;
    int adminPort = 0;
    enum class State { Starting, Serving, Stopping };
    std::atomic<State> state{State::Starting};
    int failureCode = 1;
    LogBuffer logBuffer;
    bool running = false;
    std::atomic<bool> stopping{false};
    std::thread refresher;

    // Keeps the cache in step with draws other replicas publish; runs until `stopping`.
    void refreshCache();

    // What the admin port says, on its thread.
    AdminRoutes::Health health() const;
    void writeMetrics(PrometheusText& out) const;
    std::int64_t civilNow() const {
        const std::int64_t now = clock->unixNow();
        return now + clock->utcOffsetAt(now);
    }

    // False with a message when the store was filled by another source, or holds periods
    // past everything a replay could publish: it would publish nothing.
    bool acceptSource(const std::vector<CsvDraw>& replay, std::string& error);
};

bool DrawService::Impl::acceptSource(const std::vector<CsvDraw>& replay, std::string& error) {
    const std::string wanted = sourceName(options);
    const std::string recorded = store->source();
    const std::optional<std::int64_t> newest = cache.newestPeriod();
    if (newest && !recorded.empty() && recorded != wanted) {
        error = "the store " + options.dbPath + " holds the draws of " + sourceFlag(recorded) +
                "; start with that source or give another --db";
        return false;
    }
    if (newest && recorded.empty() && !options.replayFile.empty() && !replay.empty() &&
        *newest >= replay.back().period) {
        error = "the store " + options.dbPath + " already holds period " + std::to_string(*newest) +
                ", past the last draw of " + options.replayFile + "; give another --db";
        return false;
    }
    return recorded == wanted || store->setSource(wanted, error);
}

void DrawService::Impl::refreshCache() {
    // Announcements are the normal path; the periodic reload covers one lost with a
    // connection.
    constexpr auto kWait = std::chrono::milliseconds(250);
    constexpr auto kReloadEvery = std::chrono::seconds(30);
    auto lastReload = std::chrono::steady_clock::now();
    while (!stopping.load()) {
        const bool news = store->waitForNews(kWait);
        const auto now = std::chrono::steady_clock::now();
        if (news || now - lastReload >= kReloadEvery) {
            std::string error;
            if (!cache.refresh(*store, error)) {
                std::fprintf(stderr, "pk10-service: cannot read the store: %s\n", error.c_str());
            }
            lastReload = now;
        }
    }
}

AdminRoutes::Health DrawService::Impl::health() const {
    switch (state.load()) {
        case State::Starting:
            return {false, "starting"};
        case State::Stopping:
            return {false, "stopping"};
        case State::Serving:
            break;
    }
    return drawHealth(cache.newest(), civilNow(), options.intervalSeconds);
}

void DrawService::Impl::writeMetrics(PrometheusText& out) const {
    const bool serving = state.load() != State::Starting;
    if (serving) {
        // The ports' counters exist once they serve.
        http->writeMetrics(out);
    }
    refused.write(out);
    out.family("pk10_draws_published_total", "counter",
               "Draws this process published, one per interval (not the history put into an "
               "empty store).");
    out.sample("pk10_draws_published_total", {}, publisher->published());
    out.family("pk10_draw_source", "gauge",
               "1 while this replica is the draw source (holds the store's right to publish), "
               "else 0.");
    out.sample("pk10_draw_source", {}, std::uint64_t{publisher->publishing() ? 1U : 0U});
    const std::optional<StoredDraw> newest = cache.newest();
    const std::int64_t now = civilNow();
    out.family("pk10_newest_period", "gauge", "Period of the newest draw in memory.");
    if (newest) {
        out.sample("pk10_newest_period", {}, static_cast<double>(newest->period));
    }
    out.family("pk10_draw_cache_age_seconds", "gauge",
               "Seconds since the newest draw in memory was drawn, by the service's clock "
               "(not since the cache was last refreshed).");
    if (const std::optional<std::int64_t> age = drawAge(newest, now)) {
        out.sample("pk10_draw_cache_age_seconds", {}, static_cast<double>(*age));
    }
    out.family("pk10_healthy", "gauge", "1 while /healthz answers 200, else 0.");
    const bool healthy = health().ok;
    out.sample("pk10_healthy", {}, std::uint64_t{healthy ? 1U : 0U});
}

DrawService::DrawService(ServiceOptions options, const Clock* clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->clock = clock ? clock : &impl_->systemClock;
}

DrawService::~DrawService() {
    stop();
}

int DrawService::drawPort() const {
    return impl_->drawPort;
}
int DrawService::initPort() const {
    return impl_->initPort;
}
int DrawService::adminPort() const {
    return impl_->adminPort;
}
int DrawService::failureExitCode() const {
    return impl_->failureCode;
}

bool DrawService::start(std::string& error) {
    Impl& s = *impl_;
    const ServiceOptions& o = s.options;
    if (s.running) {
        return true;
    }
    s.failureCode = 1;

    DrawSourceSettings source;
    source.intervalSeconds = o.intervalSeconds;
    if (!o.replayFile.empty()) {
        source.mode = DrawSourceSettings::Mode::Replay;
        source.replayName = o.replayFile;
        if (!loadDrawFile(o.replayFile, source.replay, error)) {
            return false;
        }
    }

    std::string secret;
    if (!o.secretFile.empty()) {
        std::ifstream in(o.secretFile, std::ios::binary);
        secret.assign(std::istreambuf_iterator<char>(in), {});
        if (!in.good() && !in.eof()) {
            error = "cannot read " + o.secretFile;
            return false;
        }
        if (secret.size() < 16) {
            error = o.secretFile + " holds fewer than 16 bytes of secret";
            return false;
        }
    } else {
        secret = secureRandomBytes(32);
    }

    s.store = DrawStore::open(o.dbPath, error);
    if (!s.store) {
        return false;
    }
    if (!s.cache.refresh(*s.store, error)) {
        s.store.reset();
        return false;
    }
    if (!s.acceptSource(source.replay, error)) {
        s.store.reset();
        s.failureCode = 2;
        return false;
    }
    s.sealer = std::make_unique<CallKeySealer>(secret, *s.clock, o.replicaId);

    HttpServer::LogSink sink;
    if (o.log) {
        sink = [&s](std::string_view line) { s.logBuffer.add(line); };
    }
    s.http = std::make_unique<HttpServer>(o.limits, o.threads, std::move(sink));
    std::error_code ec;
    std::filesystem::create_directories(o.updatesDir, ec);
    s.drawRoutes = std::make_unique<ServiceRoutes>(true, s.cache, o.updatesDir, &s.refused);
    s.initRoutes = std::make_unique<ServiceRoutes>(false, s.cache, o.updatesDir, &s.refused);
    s.drawPort = s.http->listen(o.host, o.port, *s.drawRoutes, error, "draw");
    s.initPort =
        s.drawPort > 0 ? s.http->listen(o.host, o.initPort, *s.initRoutes, error, "init") : 0;
    s.adminPort = 0;
    bool adminBound = true;
    if (s.initPort > 0 && o.adminPort >= 0) {
        s.adminRoutes = std::make_unique<AdminRoutes>(
            [&s] { return s.health(); }, [&s](PrometheusText& out) { s.writeMetrics(out); });
        s.admin = std::make_unique<HttpServer>(adminLimits(), 1, HttpServer::LogSink{});
        s.adminPort = s.admin->listen(o.adminHost, o.adminPort, *s.adminRoutes, error, "admin");
        adminBound = s.adminPort > 0;
    }
    if (s.drawPort <= 0 || s.initPort <= 0 || !adminBound) {
        s.admin.reset();
        s.adminRoutes.reset();
        s.adminPort = 0;
        s.http.reset();
        s.drawRoutes.reset();
        s.initRoutes.reset();
        s.sealer.reset();
        s.store.reset();
        return false;
    }

    ProtocolSettings settings;
    settings.publicScheme = o.publicScheme;
    settings.publicHost = o.publicHost.empty() ? o.host : o.publicHost;
    settings.drawPort = o.publicPort > 0 ? o.publicPort : s.drawPort;
    settings.version = o.version;
    settings.appId = std::to_string(o.appId);
    settings.updateFile = o.updateFile;
    settings.intervalSeconds = o.intervalSeconds;
    settings.maxBodyBytes = o.limits.maxBodyBytes;
    s.protocol = std::make_unique<ServiceProtocol>(settings, *s.sealer, s.cache, *s.clock);
    s.drawRoutes->attach(*s.protocol, advertPage(settings));
    s.initRoutes->attach(*s.protocol, {});

    s.publisher = std::make_unique<DrawPublisher>(*s.store, s.cache, *s.clock, std::move(source));
    s.publisher->start();
    s.stopping = false;
    s.refresher = std::thread([&s] { s.refreshCache(); });

    s.logBuffer.start();
    s.state = Impl::State::Starting;
    if (s.admin) {
        s.admin->start();
    }
    s.http->start();
    s.state = Impl::State::Serving;
    s.running = true;
    return true;
}

void DrawService::stop() {
    Impl& s = *impl_;
    if (!s.running) {
        return;
    }
    s.running = false;
    // Probes see the stop while the replies in hand still go out.
    s.state = Impl::State::Stopping;
    // No new connections; replies in hand go out; idle and slow clients are closed.
    s.http->stop(kStopGrace);
    if (s.admin) {
        s.admin->stop(std::chrono::milliseconds(100));
        s.admin.reset();
        s.adminRoutes.reset();
    }
    s.http.reset();
    s.logBuffer.stop();
    s.publisher.reset();
    s.stopping = true;
    if (s.refresher.joinable()) {
        s.refresher.join();
    }
    s.drawRoutes.reset();
    s.initRoutes.reset();
    s.protocol.reset();
    s.sealer.reset();
    s.store.reset();
}

int importDraws(const ServiceOptions& options, const std::string& file, std::FILE* progress) {
    std::vector<CsvDraw> rows;
    std::string error;
    if (!loadDrawFile(file, rows, error)) {
        std::fprintf(progress, "\npk10-service import: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<DrawStore> store = DrawStore::open(options.dbPath, error);
    if (!store) {
        std::fprintf(progress, "\npk10-service import: %s\n", error.c_str());
        return 1;
    }
    SystemClock clock;
    const std::int64_t now = clock.unixNow();
    const std::vector<StoredDraw> draws =
        toStoredDraws(rows, now + clock.utcOffsetAt(now), options.intervalSeconds);
    const std::int64_t before = store->count();
    constexpr std::size_t kBatch = 1000;
    for (std::size_t i = 0; i < draws.size(); i += kBatch) {
        const std::vector<StoredDraw> batch(
            draws.begin() + static_cast<std::ptrdiff_t>(i),
            draws.begin() + static_cast<std::ptrdiff_t>(std::min(i + kBatch, draws.size())));
        if (!store->insert(batch, error)) {
            std::fprintf(progress, "\npk10-service import: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(progress, "\rimported %zu/%zu", std::min(i + kBatch, draws.size()),
                     draws.size());
        std::fflush(progress);
    }
    std::fprintf(progress, "\n%lld new draws in %s (%lld in all)\n",
                 static_cast<long long>(store->count() - before), options.dbPath.c_str(),
                 static_cast<long long>(store->count()));
    return 0;
}

}  // namespace pk10
