/*
 * Assembles and runs the draw service. start() loads the optional game calendar and picks a draw
 * source (upstream followers, a replay file or simulation). It then opens the SQLite store, fills
 * the in-memory cache and checks that the store belongs to that source. Next it binds the draw,
 * init and optional admin listeners and wires the protocol, routes, stream feed and publisher
 * around the one shared cache before starting the servers. stop() takes the same pieces down in an
 * order where nothing still running points at a piece already freed. publishByHand and importDraws
 * are one-shot commands that open the store themselves, with no running service.
 */
#include "server/draw_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "base/secure_random.h"
#include "server/calls/call_key_sealer.h"
#include "server/calls/draw_feed.h"
#include "server/calls/draw_port_routes.h"
#include "server/calls/draw_stream_route.h"
#include "server/calls/init_port_routes.h"
#include "server/calls/refused_calls.h"
#include "server/calls/service_protocol.h"
#include "server/game/game_calendar.h"
#include "server/game/game_clock.h"
#include "server/game/upstream_follower.h"
#include "server/http/admin_routes.h"
#include "server/http/http_listener.h"
#include "server/http/http_server.h"
#include "server/http/log_buffer.h"
#include "server/http/metric_names.h"
#include "server/http/static_files.h"
#include "server/ports_file.h"
#include "server/service_health.h"
#include "server/service_metrics.h"
#include "server/store/draw_cache.h"
#include "server/store/draw_import.h"
#include "server/store/draw_reader.h"
#include "server/store/draw_source.h"
#include "server/store/draw_store.h"

namespace pk10 {
namespace {

// How long a stopping service lets replies already being answered go out.
constexpr std::chrono::milliseconds kStopGrace{1500};

// The admin port serves a few scrapers and probes; its own limits keep it small.
HttpLimits adminLimits() {
    // Only the connection count and the body size are set; every other limit keeps HttpLimits'
    // defaults.
    HttpLimits limits;
    limits.maxConnections = 64;
    limits.maxBodyBytes = 1024;
    return limits;
}

// The advert page links to the newest period and to /download/ followed by settings.updateFile,
// labelled with settings.version; the text is concatenated as given.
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
std::string sourceName(const ServiceOptions& options, const GameCalendar* calendar) {
    // Priority decides the name: any upstream gives "upstream", else no replay file gives
    // "simulate", else "replay" plus the file's absolute, normalized path. With a calendar, "
    // --game " and its name are appended, so a replay of draws.csv run from /srv becomes "replay
    // /srv/draws.csv".
    const std::string game = calendar != nullptr ? " --game " + calendar->name() : "";
    if (!options.upstreams.empty()) {
        return "upstream" + game;
    }
    if (options.replayFile.empty()) {
        return "simulate" + game;
    }
    std::error_code ec;
    // When absolute() fails, the path as given is recorded instead.
    const auto path = std::filesystem::absolute(options.replayFile, ec);
    return "replay " + (ec ? options.replayFile : path.lexically_normal().string()) + game;
}

// Turns a recorded source back into the flag that selects it, e.g. "simulate" into "--simulate",
// for the refusal message.
std::string sourceFlag(const std::string& source) {
    return "--" + source;
}

}  // namespace

// State shared by start(), stop(), the admin callbacks, the log sink and the refresher thread; the
// lambdas capture it by reference.
struct DrawService::Impl {
    ServiceOptions options;
    SystemClock systemClock;
    SystemUptime uptime;     // the call keys' time
    const Clock* baseClock;  // the one given, or the system's
    const Clock* clock;      // baseClock, in the game's zone when one is followed
    // The game followed, and the clock in its zone; none without --game.
    std::unique_ptr<GameCalendar> calendar;
    std::unique_ptr<GameClock> gameClock;
    // Names the next draw: the calendar, or one interval on.
    std::shared_ptr<const DrawSchedule> schedule;
    std::unique_ptr<DrawStore> store;
    // Reads for requests past the cache, on a connection of its own.
    std::unique_ptr<DrawReader> reader;
    std::unique_ptr<StaticFiles> web;  // the browser page, when its folder is there
    DrawCache cache;
    std::unique_ptr<CallKeySealer> sealer;
    std::unique_ptr<ServiceProtocol> protocol;
    std::unique_ptr<UpstreamFollower> follower;  // with --upstream
    std::unique_ptr<DrawPublisher> publisher;
    std::unique_ptr<DrawFeed> feed;
    std::unique_ptr<DrawStreamRoute> streamRoute;
    std::unique_ptr<DrawPortRoutes> drawRoutes;
    std::unique_ptr<InitPortRoutes> initRoutes;
    std::unique_ptr<HttpServer> http;
    RefusedCalls refused;
    // A server of its own, so a draw port at its connection limit still answers probes.
    std::unique_ptr<AdminRoutes> adminRoutes;
    std::unique_ptr<HttpServer> admin;
    int drawPort = 0;
    int initPort = 0;
    int adminPort = 0;
    enum class State { Starting, Serving, Stopping };
    // Atomic because the admin server reads it on its own thread for health and metrics.
    std::atomic<State> state{State::Starting};
    // Set to 2 only when acceptSource refuses the store; every start resets it to 1.
    int failureCode = 1;
    LogBuffer logBuffer;
    // Touched only by start() and stop(); makes a second start or a second stop do nothing.
    bool running = false;
    // Read by the refresher loop; stop() sets it just before joining that thread.
    std::atomic<bool> stopping{false};
    std::thread refresher;

    // Keeps the cache in step with draws other replicas publish; runs until `stopping`.
    void refreshCache();

    // What the admin port says, on its thread.
    AdminRoutes::Health health() const;
    void writeMetrics(PrometheusText& out) const;
    // Local wall-clock seconds of the clock's zone: unix time plus its UTC offset, so an offset of
    // 28800 adds eight hours.
    std::int64_t civilNow() const {
        const std::int64_t now = clock->unixNow();
        return now + clock->utcOffsetAt(now);
    }

    // Fails when the store was filled by another source, or holds periods past everything a
    // replay could publish: it would publish nothing.
    Result<void> acceptSource(const std::vector<CsvDraw>& replay);
    // The ports bound, by the names the metrics and the ports file give them.
    PortsFile ports() const;
};

// Three cases in order. A filled store recorded under another source is refused. A filled store
// with no recorded source, used for a replay without a calendar, is refused when its newest period
// is at or past the replay's last row. Otherwise the wanted source is recorded whenever it
// differs, which also tags a store used for the first time.
Result<void> DrawService::Impl::acceptSource(const std::vector<CsvDraw>& replay) {
    const std::string wanted = sourceName(options, calendar.get());
    const std::string recorded = store->source();
    const std::optional<std::int64_t> newest = cache.newestPeriod();
    if (newest && !recorded.empty() && recorded != wanted) {
        return Error{"the store " + options.dbPath + " holds the draws of " + sourceFlag(recorded) +
                     "; start with that source or give another --db"};
    }
    // replay.back() is taken as the replay's highest period: a newest of 500 against a last row of
    // 500 is refused.
    if (newest && recorded.empty() && !calendar && !options.replayFile.empty() && !replay.empty() &&
        *newest >= replay.back().period) {
        return Error{"the store " + options.dbPath + " already holds period " +
                     std::to_string(*newest) + ", past the last draw of " + options.replayFile +
                     "; give another --db"};
    }
    std::string error;
    if (recorded != wanted && !store->setSource(wanted, error)) {
        return Error{error};
    }
    return {};
}

PortsFile DrawService::Impl::ports() const {
    // Draw and init are always listed; admin only when one was bound, since its port stays 0
    // otherwise.
    std::vector<PortsFile::Listener> listeners{{"draw", drawPort}, {"init", initPort}};
    if (adminPort > 0) {
        listeners.push_back({"admin", adminPort});
    }
    return PortsFile(std::move(listeners));
}

// Each pass waits at most 250 ms for the store's news, so stop() is seen within about that time. A
// failed refresh is only printed: lastReload moves on either way, and the next try comes with the
// next news or 30 seconds later.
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

// Not ready while starting or stopping. When serving, a publisher holding a period reports its
// reason; otherwise drawHealth judges the newest cached draw against local time and the schedule.
AdminRoutes::Health DrawService::Impl::health() const {
    switch (state.load()) {
        case State::Starting:
            return {false, "starting"};
        case State::Stopping:
            return {false, "stopping"};
        case State::Serving:
            break;
    }
    if (publisher) {
        if (DrawPublisher::Held held = publisher->held(); held.period != 0) {
            return {false, std::move(held.reason)};
        }
    }
    return drawHealth(cache.newest(), civilNow(), *schedule);
}

void DrawService::Impl::writeMetrics(PrometheusText& out) const {
    // True while stopping as well; stop() stops and frees the admin server before it resets http,
    // so this never reaches a freed server.
    const bool serving = state.load() != State::Starting;
    if (serving) {
        // The ports' counters exist once they serve.
        http->writeMetrics(out);
    }
    writeRefusedCalls(out, refused);
    const std::optional<StoredDraw> newest = cache.newest();
    DrawFigures figures;
    // The admin server starts after the publisher and feed exist and stops before they are freed,
    // so neither is null here.
    figures.published = publisher->published();
    figures.source = publisher->publishing();
    if (newest) {
        figures.newestPeriod = newest->period;
    }
    figures.ageSeconds = drawAge(newest, civilNow());
    figures.healthy = health().ok;
    writeDrawFigures(out, figures);
    const DrawFeed::Figures streams = feed->figures();
    writeStreamFigures(out, {streams.open, streams.eventsSent, streams.droppedSlow});
    // Only with a follower are its counters written, along with the period the publisher holds (0
    // when none).
    if (follower) {
        follower->writeMetrics(out);
        out.family(metric_names::kHeldPeriod);
        out.sample(metric_names::kHeldPeriod.name, {},
                   static_cast<std::uint64_t>(publisher->held().period));
    }
}

// Only keeps the options and the clock; nothing is opened until start().
DrawService::DrawService(ServiceOptions options, const Clock* clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->baseClock = clock ? clock : &impl_->systemClock;
    impl_->clock = impl_->baseClock;
}

// stop() returns at once when the service is not running.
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

Result<void> DrawService::start() {
    Impl& s = *impl_;
    const ServiceOptions& o = s.options;
    // A running service is left as it is, and the call reports success.
    if (s.running) {
        return {};
    }
    s.failureCode = 1;

    std::string error;
    // Reset so a start after stop() wraps the given clock, not the game clock a previous start
    // left behind.
    s.clock = s.baseClock;
    if (!o.game.empty()) {
        Result<GameCalendar> calendar = GameCalendar::load(o.game, gameFolders());
        if (!calendar) {
            return Error{calendar.error()};
        }
        s.calendar = std::make_unique<GameCalendar>(std::move(*calendar));
        s.gameClock = std::make_unique<GameClock>(*s.clock, *s.calendar);
        s.clock = s.gameClock.get();
        // The calendar lives as long as the service: the schedule only points at it.
        s.schedule = std::shared_ptr<const DrawSchedule>(s.schedule, s.calendar.get());
    } else {
        // Without a calendar, draws fall every intervalSeconds.
        s.schedule = std::make_shared<FixedIntervalSchedule>(o.intervalSeconds);
    }
    DrawSourceSettings source;
    source.intervalSeconds = o.intervalSeconds;
    source.calendar = s.calendar.get();
    if (!o.upstreams.empty()) {
        UpstreamFollower::Settings follow;
        // Every address must parse; the first that does not fails the start.
        for (const std::string& text : o.upstreams) {
            Result<UpstreamAddress> address = parseUpstreamAddress(text);
            if (!address) {
                return Error{address.error()};
            }
            follow.upstreams.push_back(std::move(*address));
        }
        follow.quorum = static_cast<std::size_t>(o.quorum);
        follow.trust.caFile = o.upstreamCaFile;
        s.follower = std::make_unique<UpstreamFollower>(*s.calendar, *s.clock, std::move(follow));
        source.mode = DrawSourceSettings::Mode::Follow;
        source.follower = s.follower.get();
    }
    // This comes after the follower block, so when both are given, source carries the replay mode.
    if (!o.replayFile.empty()) {
        source.mode = DrawSourceSettings::Mode::Replay;
        source.replayName = o.replayFile;
        if (!loadDrawFile(o.replayFile, source.replay, error)) {
            return Error{error};
        }
    }

    // A secret file must hold at least 16 bytes. Without one, each start draws a fresh 32 random
    // bytes.
    std::string secret;
    if (!o.secretFile.empty()) {
        std::ifstream in(o.secretFile, std::ios::binary);
        secret.assign(std::istreambuf_iterator<char>(in), {});
        if (!in.good() && !in.eof()) {
            return Error{"cannot read " + o.secretFile};
        }
        if (secret.size() < 16) {
            return Error{o.secretFile + " holds fewer than 16 bytes of secret"};
        }
    } else {
        secret = secureRandomBytes(32);
    }

    // From here on, each failure resets the store, so a failed start leaves no database open.
    s.store = DrawStore::open(o.dbPath, error);
    if (!s.store) {
        return Error{error};
    }
    // The cache is filled first because acceptSource reads the newest period from it.
    if (!s.cache.refresh(*s.store, error)) {
        s.store.reset();
        return Error{error};
    }
    if (Result<void> accepted = s.acceptSource(source.replay); !accepted) {
        s.store.reset();
        // The only path to exit code 2.
        s.failureCode = 2;
        return accepted;
    }

    // Bound first: the protocol hands out the draw port, which may be one the kernel picked.
    Result<HttpListener> drawListener = HttpListener::bind(o.host, o.port);
    if (!drawListener) {
        s.store.reset();
        return Error{drawListener.error()};
    }
    Result<HttpListener> initListener = HttpListener::bind(o.host, o.initPort);
    if (!initListener) {
        s.store.reset();
        return Error{initListener.error()};
    }
    std::optional<HttpListener> adminListener;
    // A negative admin port means no admin listener; 0 lets the kernel pick, as for the other
    // ports.
    if (o.adminPort >= 0) {
        Result<HttpListener> bound = HttpListener::bind(o.adminHost, o.adminPort);
        if (!bound) {
            s.store.reset();
            return Error{bound.error()};
        }
        adminListener.emplace(std::move(*bound));
    }
    s.drawPort = drawListener->port();
    s.initPort = initListener->port();
    s.adminPort = adminListener ? adminListener->port() : 0;

    ProtocolSettings settings;
    settings.publicScheme = o.publicScheme;
    // Clients are handed the public host and port when given, else the bound host and bound draw
    // port; binding port 0 and getting 40123 hands out 40123.
    settings.publicHost = o.publicHost.empty() ? o.host : o.publicHost;
    settings.drawPort = o.publicPort > 0 ? o.publicPort : s.drawPort;
    settings.version = o.version;
    settings.appId = std::to_string(o.appId);
    settings.updateFile = o.updateFile;
    settings.schedule = s.schedule;
    settings.maxBodyBytes = o.limits.maxBodyBytes;
    s.sealer = std::make_unique<CallKeySealer>(secret, s.uptime, o.replicaId);
    s.protocol = std::make_unique<ServiceProtocol>(settings, *s.sealer, s.cache, *s.clock);
    std::error_code ec;
    std::filesystem::create_directories(o.updatesDir, ec);
    // A second connection to the same database file, handed to the reader.
    std::unique_ptr<DrawStore> readerStore = DrawStore::open(o.dbPath, error);
    if (!readerStore) {
        s.store.reset();
        return Error{error};
    }
    s.reader = std::make_unique<DrawReader>(std::move(readerStore));
    s.drawRoutes = std::make_unique<DrawPortRoutes>(*s.protocol, s.cache, o.updatesDir,
                                                    advertPage(settings), &s.refused);
    s.drawRoutes->readStoreThrough(*s.reader);
    // The page is an addition: a service without it still serves every program.
    std::error_code missing;
    // A load failure is printed only with logging on, and then only when the folder was given or
    // the default one exists. A missing default folder stays silent.
    const bool givenWeb = !o.webDir.empty();
    const std::string webDir = givenWeb ? o.webDir : defaultWebDir();
    if (Result<StaticFiles> web = StaticFiles::load(webDir); web) {
        s.web = std::make_unique<StaticFiles>(std::move(*web));
        s.drawRoutes->serveWeb(*s.web);
    } else if (o.log && (givenWeb || std::filesystem::exists(webDir, missing))) {
        std::fprintf(stderr, "pk10-service: no browser page under /web/: %s\n",
                     web.error().c_str());
    }
    s.initRoutes = std::make_unique<InitPortRoutes>(*s.protocol, &s.refused);
    DrawFeed::Settings feedSettings;
    // Unless set, half the connection limit, at least one: 100 connections allow 50 streams, and 1
    // connection still allows 1.
    feedSettings.maxStreams =
        o.maxStreams > 0 ? o.maxStreams : std::max<std::size_t>(1, o.limits.maxConnections / 2);
    feedSettings.keepAlive = o.streamKeepAlive;
    feedSettings.maxPendingBytes = o.streamQueueBytes;
    feedSettings.schedule = s.schedule;
    s.feed = std::make_unique<DrawFeed>(s.cache, *s.clock, feedSettings);
    s.streamRoute = std::make_unique<DrawStreamRoute>(*s.feed);
    s.drawRoutes->serveStream(*s.streamRoute);
    // Before the draw source and the refresher start: they swap the snapshots it is told of.
    s.cache.onSwap([feed = s.feed.get()](const std::vector<StoredDraw>& snapshot) {
        feed->publish(snapshot);
    });

    // Without logging the sink stays empty.
    HttpServer::LogSink sink;
    if (o.log) {
        sink = [&s](std::string_view line) { s.logBuffer.add(line); };
    }
    s.http = std::make_unique<HttpServer>(o.limits, o.threads, std::move(sink));
    s.http->serve(std::move(*drawListener), *s.drawRoutes, "draw");
    s.http->serve(std::move(*initListener), *s.initRoutes, "init");
    if (adminListener) {
        s.adminRoutes = std::make_unique<AdminRoutes>(
            [&s] { return s.health(); }, [&s](PrometheusText& out) { s.writeMetrics(out); });
        // One thread, the small limits of adminLimits() and no access log.
        s.admin = std::make_unique<HttpServer>(adminLimits(), 1, HttpServer::LogSink{});
        s.admin->serve(std::move(*adminListener), *s.adminRoutes, "admin");
    }

    // source is moved in last, after everything that reads source.replay.
    s.publisher = std::make_unique<DrawPublisher>(*s.store, s.cache, *s.clock, std::move(source));
    if (s.follower) {
        // News from the follower wakes the publisher.
        s.follower->onNews([publisher = s.publisher.get()] { publisher->wake(); });
        s.follower->start();
    }
    s.publisher->start();
    s.stopping = false;
    s.refresher = std::thread([&s] { s.refreshCache(); });

    s.logBuffer.start();
    // Health says "starting" until the draw and init ports serve; the admin port starts first, so
    // probes get that answer meanwhile.
    s.state = Impl::State::Starting;
    if (s.admin) {
        s.admin->start();
    }
    s.http->start();
    s.state = Impl::State::Serving;
    s.running = true;
    // Written only once serving; a failed write stops everything again and returns that error.
    if (!o.portsFile.empty()) {
        if (Result<void> written = s.ports().write(o.portsFile); !written) {
            stop();
            return written;
        }
    }
    return {};
}

void DrawService::stop() {
    Impl& s = *impl_;
    if (!s.running) {
        return;
    }
    s.running = false;
    // Probes see the stop while the replies in hand still go out.
    s.state = Impl::State::Stopping;
    // Streams end first: they never count as replies in hand.
    s.feed->close();
    // No new connections; replies in hand go out; idle and slow clients are closed.
    s.http->stop(kStopGrace);
    // Freed before http because the metrics it serves read http.
    if (s.admin) {
        s.admin->stop(std::chrono::milliseconds(100));
        s.admin.reset();
        s.adminRoutes.reset();
    }
    s.http.reset();
    // The reader goes after the server whose requests read through it.
    s.reader.reset();
    s.logBuffer.stop();
    // The follower stops before the publisher is freed, because its news callback points at the
    // publisher.
    if (s.follower) {
        s.follower->stop();
    }
    s.publisher.reset();
    s.follower.reset();
    // Only after the publisher is gone; the join returns within about one 250 ms wait.
    s.stopping = true;
    if (s.refresher.joinable()) {
        s.refresher.join();
    }
    // Unhooked once no thread swaps the cache any more, and before the feed the callback points at
    // is freed.
    s.cache.onSwap(nullptr);
    s.drawRoutes.reset();
    s.web.reset();
    s.streamRoute.reset();
    s.feed.reset();
    s.initRoutes.reset();
    s.protocol.reset();
    s.sealer.reset();
    // The store closes after every piece that reads or writes it.
    s.store.reset();
    s.schedule.reset();
}

// Refuses in order: an unknown game, bad numbers, a period the calendar lacks, an empty store, a
// period at or below the newest, one other than the calendar's next, and one not yet due. Only
// then is it inserted with its scheduled local time. Returns 0, or 1 on any refusal.
int publishByHand(const ServiceOptions& options, std::int64_t period, const std::string& numbers,
                  std::FILE* log) {
    const auto fail = [log](const std::string& why) {
        std::fprintf(log, "pk10-service publish: %s\n", why.c_str());
        return 1;
    };
    Result<GameCalendar> calendar = GameCalendar::load(options.game, gameFolders());
    if (!calendar) {
        return fail(calendar.error());
    }
    Result<std::string> canonical = canonicalDrawNumbers(numbers);
    if (!canonical) {
        return fail(canonical.error());
    }
    const std::optional<std::int64_t> due = calendar->timeOf(period);
    if (!due) {
        return fail("the calendar of " + calendar->name() + " has no period " +
                    std::to_string(period));
    }
    std::string error;
    std::unique_ptr<DrawStore> store = DrawStore::open(options.dbPath, error);
    if (!store) {
        return fail(error);
    }
    std::vector<StoredDraw> newest;
    if (!store->loadRecent(1, newest, error)) {
        return fail(error);
    }
    if (newest.empty()) {
        return fail("the store " + options.dbPath + " holds no draws yet");
    }
    if (period <= newest.front().period) {
        std::vector<StoredDraw> stored;
        // One draw below period + 1 that carries this very period means it is already stored.
        if (store->loadBefore(period + 1, 1, stored, error) && !stored.empty() &&
            stored.front().period == period) {
            return fail("period " + std::to_string(period) + " is already published as " +
                        stored.front().numbers + "; a published draw is never changed");
        }
        return fail("period " + std::to_string(period) + " is older than the newest published, " +
                    std::to_string(newest.front().period));
    }
    // With newest 100 in a continuous calendar only 101 may be given; when the calendar names no
    // next draw, the order check is skipped.
    const std::optional<ScheduledDraw> next = calendar->next(newest.front().period);
    if (next && next->period != period) {
        return fail("period " + std::to_string(period) + " is not the next to publish: that is " +
                    std::to_string(next->period) + " (draws are published in order)");
    }
    // The due time is the game's local time; unixTimeOf turns it into unix time before comparing
    // with now.
    if (SystemClock clock; calendar->unixTimeOf(*due) > clock.unixNow()) {
        return fail("period " + std::to_string(period) + " is not due until " +
                    formatCivilTime(*due));
    }
    if (!store->insert({{period, formatCivilTime(*due), *canonical}}, error)) {
        return fail(error);
    }
    std::fprintf(log, "pk10-service publish: period %lld published by the operator: %s\n",
                 static_cast<long long>(period), canonical->c_str());
    return 0;
}

int importDraws(const ServiceOptions& options, const std::string& file, std::FILE* progress) {
    std::vector<CsvDraw> rows;
    std::string error;
    if (!loadDrawFile(file, rows, error)) {
        // The leading newline keeps errors off the progress line.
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
    // Batches of 1000, each its own insert: 2500 rows go in as 1000, 1000 and 500, printing
    // 1000/2500, 2000/2500 and 2500/2500 over one line via \r. A failed batch leaves the earlier
    // batches stored.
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
    // The difference in count is only the new draws, because a period already stored keeps its
    // first draw.
    std::fprintf(progress, "\n%lld new draws in %s (%lld in all)\n",
                 static_cast<long long>(store->count() - before), options.dbPath.c_str(),
                 static_cast<long long>(store->count()));
    return 0;
}

}  // namespace pk10
