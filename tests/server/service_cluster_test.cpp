// Replicas of pk10-service on one PostgreSQL store behind nginx, all real, on loopback ports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "base/civil_time.h"
#include "cli/draw_follower.h"
#include "draws/draw_csv.h"
#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/curl_transport.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"
#include "protocol/service_client.h"
#include "protocol/service_request.h"
#include "protocol/tls_trust.h"
#include "server/calls/draw_texts.h"
#include "server/calls/request_decoder.h"
#include "server/store/draw_store.h"
#include "server/store/pg_connection.h"
#include "server/store/pg_draw_store.h"
#include "tests/support/fake_result_feed.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/raw_service_poster.h"
#include "tests/support/service_cluster.h"
#include "tests/support/test_certificates.h"

namespace pk10 {
namespace {

using testing::LoopbackHttpClient;
using testing::portOf;
using testing::RawPoster;
using Client = testing::ServiceTestClient;
using testing::ServiceCluster;
using Clock = std::chrono::steady_clock;

constexpr const char* kInit = R"({"rand":"42","funname":"init","appid":"1112","param":[]})";

// One full call through the front: a call key, then "newestdraw" under it.
bool fullCall(const ServiceCluster& cluster) {
    Client c;
    std::vector<std::string> fields;
    return c.client.init(cluster.initUrl(), 1112) && c.client.newestDraw(fields) &&
           fields.size() == 8;
}

class ClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = new ServiceCluster({.replicas = 3}); }
    static void TearDownTestSuite() {
        delete cluster;
        cluster = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(cluster->ok()) << cluster->error(); }
    static ServiceCluster* cluster;
};
ServiceCluster* ClusterTest::cluster = nullptr;

TEST_F(ClusterTest, TheClientInitialisesAndReadsTheDrawsThroughTheFront) {
    Client c;
    ASSERT_TRUE(c.client.init(cluster->initUrl(), 1112)) << c.client.lastError();
    AppSettings settings;
    c.client.copySettings(settings);
    // The init reply sends the program back to the front, not to the replica that answered.
    EXPECT_EQ(settings.drawurl, cluster->drawBaseUrl() + "/draw.php");
    EXPECT_EQ(settings.newphase, cluster->drawBaseUrl() + "/newphase.php");
    EXPECT_EQ(settings.proupurl, cluster->drawBaseUrl() + "/download/pk10-update.exe");

    std::vector<std::string> fields;
    ASSERT_TRUE(c.client.newestDraw(fields)) << c.client.lastError();
    ASSERT_EQ(fields.size(), 8U);
    EXPECT_EQ(std::stoll(fields[5]), std::stoll(fields[1]) + 1);
    DrawTable table;
    ASSERT_TRUE(c.client.selectDraw(50, table)) << c.client.lastError();
    const auto records = drawRecordsFromTable(table);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 50U);
    EXPECT_EQ(records->front().period, fields[1]);
    EXPECT_EQ(std::stoll(records->front().period) - std::stoll(records->back().period), 49);
    EXPECT_EQ(c.client.latestPeriod(), fields[1]);

    // Every replica answers from the same store.
    for (int k = 1; k <= cluster->replicas(); ++k) {
        LoopbackHttpClient http(portOf(cluster->replicaDrawBaseUrl(k)));
        const auto newphase = http.get("/newphase.php");
        ASSERT_TRUE(newphase);
        EXPECT_EQ(newphase->body, fields[1]) << "replica " << k;
    }
}

TEST_F(ClusterTest, EveryBadInputGetsItsEnvelopeThroughTheFront) {
    RawPoster raw(cluster->drawBaseUrl());
    for (const auto& [json, errcode] : testing::kRefusedCalls) {
        const auto [key, token] = raw.callKey();
        EXPECT_EQ(raw.post("/draw.php", RawPoster::functionBody(json, key), token).errcode(),
                  errcode)
            << json;
    }
    EXPECT_EQ(raw.post("/draw.php", "no form here").errcode(), "1001");
    EXPECT_EQ(raw.post("/draw.php", "DATA=XYZ!", raw.callKey().second).errcode(), "1002");
    EXPECT_EQ(raw.post("/draw.php", RawPoster::functionBody(kInit, "0123456789abcdef")).errcode(),
              "1004");
    {
        const auto [key, token] = raw.callKey();
        EXPECT_EQ(raw.post("/draw.php", RawPoster::functionBody(kInit, "not-the-call-key"), token)
                      .errcode(),
                  "1003");
    }
}

// The replica a call-key token names ("rK.<hex>"), 0 for none.
int issuerOf(const std::string& token) {
    if (token.size() < 3 || token[0] != 'r' || token.find('.') == std::string::npos) {
        return 0;
    }
    return std::stoi(token.substr(1, token.find('.') - 1));
}

TEST_F(ClusterTest, ACallKeyOpensOnceAndOnlyAtTheReplicaThatIssuedIt) {
    RawPoster front(cluster->drawBaseUrl());
    std::set<int> issuers;
    for (int round = 0; round < 12; ++round) {
        const auto [key, token] = front.callKey();
        const std::string body = RawPoster::functionBody(kInit, key);
        // The front sends the call to the replica that issued its key, whichever took the
        // key request.
        EXPECT_EQ(front.post("/draw.php", body, token).errcode(), "0");
        EXPECT_EQ(front.post("/draw.php", body, token).errcode(), "1006");
        const int issuer = issuerOf(token);
        issuers.insert(issuer);
        for (int k = 1; k <= cluster->replicas(); ++k) {
            RawPoster replica(cluster->replicaDrawBaseUrl(k));
            EXPECT_EQ(replica.post("/draw.php", body, token).errcode(),
                      k == issuer ? "1006" : "1004")
                << "replica " << k << " for a key of replica " << issuer;
        }
    }
    EXPECT_GE(issuers.size(), 2U) << "the key requests all went to one replica";
    EXPECT_EQ(issuers.count(0), 0U);

    // Another replica refuses a key it did not issue, and its issuer still opens it once.
    RawPoster first(cluster->replicaDrawBaseUrl(1));
    RawPoster second(cluster->replicaDrawBaseUrl(2));
    const auto [key, token] = first.callKey();
    const std::string body = RawPoster::functionBody(kInit, key);
    EXPECT_EQ(second.post("/draw.php", body, token).errcode(), "1004");
    EXPECT_EQ(first.post("/draw.php", body, token).errcode(), "0");
    EXPECT_EQ(first.post("/draw.php", body, token).errcode(), "1006");
}

TEST_F(ClusterTest, ARestartedReplicaRefusesTheKeysItIssuedBefore) {
    RawPoster replica(cluster->replicaDrawBaseUrl(2));
    const auto [unused, unusedToken] = replica.callKey();
    const auto [spent, spentToken] = replica.callKey();
    ASSERT_EQ(
        replica.post("/draw.php", RawPoster::functionBody(kInit, spent), spentToken).errcode(),
        "0");
    ASSERT_TRUE(cluster->restartReplica(2));
    // Its memory of spent keys is gone with the old process, and so is every key it issued.
    RawPoster restarted(cluster->replicaDrawBaseUrl(2));
    for (const auto& [key, token] :
         {std::pair{unused, unusedToken}, std::pair{spent, spentToken}}) {
        EXPECT_EQ(restarted.post("/draw.php", RawPoster::functionBody(kInit, key), token).errcode(),
                  "1004");
    }
    const auto [fresh, freshToken] = restarted.callKey();
    EXPECT_EQ(
        restarted.post("/draw.php", RawPoster::functionBody(kInit, fresh), freshToken).errcode(),
        "0");
    // Through the front too, once nginx has it back.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(fullCall(*cluster)) << i;
    }
}

TEST_F(ClusterTest, AnOversizedBodyGetsTheServicesOwnEnvelopeThroughTheFront) {
    // Over the 64 KiB limit, under what a replica drains before closing.
    const std::string body = "DATA=" + std::string(512 * 1024, 'A');
    const std::vector<std::pair<std::string, std::string>> form{
        {"Content-Type", "application/x-www-form-urlencoded"}};
    LoopbackHttpClient replica(portOf(cluster->replicaDrawBaseUrl(1)));
    const auto direct = replica.post("/draw.php", body, form);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 200);
    JsonReply envelope;
    ASSERT_TRUE(envelope.parse(direct->body)) << direct->body;
    EXPECT_EQ(envelope.errcode(), "1010");
    for (const std::size_t size : {body.size(), std::size_t{8} << 20}) {
        LoopbackHttpClient front(portOf(cluster->drawBaseUrl()));
        const auto through = front.post("/draw.php", "DATA=" + std::string(size, 'A'), form);
        ASSERT_TRUE(through) << size;
        EXPECT_EQ(through->status, direct->status) << size;
        EXPECT_EQ(through->body, direct->body) << size;
        EXPECT_EQ(through->header("Content-Type"), direct->header("Content-Type")) << size;
    }
}

#ifdef PK10_CONNECTION_LOAD_BINARY
// Every program polls when a draw falls due: a herd of full calls, each on new connections,
// released at one instant, through the front. None may be lost.
TEST_F(ClusterTest, AHerdOfFullCallsThroughTheFrontLosesNone) {
    const std::string command = std::string(PK10_CONNECTION_LOAD_BINARY) + " herd 127.0.0.1 " +
                                std::to_string(portOf(cluster->drawBaseUrl())) +
                                " 5000 full /draw.php 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[512];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) {
        output.append(chunk, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_NE(output.find("served 5000 failed 0"), std::string::npos) << output;
    std::printf("herd through the front: %s", output.c_str());
}
#endif

// Every page back to the first draw, and the history as a file, read from PostgreSQL and
// passed through the front.
TEST_F(ClusterTest, EveryPageAndTheHistoryFileComeThroughTheFront) {
    LoopbackHttpClient front(cluster->drawPort());
    // The history's days: from three days before the newest draw's to its own. Three older
    // draws on the first of them put the store past what the replicas keep in memory.
    const auto newest = nlohmann::json::parse(front.get("/api/v1/draws/newest")->body);
    const std::string today = newest["drawn_at"].get<std::string>().substr(0, 10);
    const std::int64_t days = *parseCivilTime(today + " 00:00:00") / 86400;
    const std::string from = formatCivilTime((days - 3) * 86400).substr(0, 10);
    std::string error;
    auto store = DrawStore::open(cluster->dbUri(), error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->insert({{200, from + " 09:00:00", "01,02,03,04,05,06,07,08,09,10"},
                               {201, from + " 09:05:00", "10,09,08,07,06,05,04,03,02,01"},
                               {202, from + " 09:10:00", "02,01,04,03,06,05,08,07,10,09"}},
                              error))
        << error;

    // Every replica hears of them; the front may ask any of them for any page.
    std::vector<std::int64_t> paged;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    do {
        paged.clear();
        std::string target = "/api/v1/draws?count=500";
        for (int pages = 0; pages < 10; ++pages) {
            const auto reply = front.get(target);
            ASSERT_TRUE(reply) << target;
            ASSERT_EQ(reply->status, 200) << reply->body.substr(0, 300);
            const auto page = nlohmann::json::parse(reply->body);
            for (const auto& draw : page["draws"]) {
                paged.push_back(draw["period"].get<std::int64_t>());
            }
            if (page["next_before"].is_null()) {
                break;
            }
            target = "/api/v1/draws?count=500&before=" + std::to_string(paged.back());
        }
    } while (paged.back() != 200 && Clock::now() < deadline);
    ASSERT_EQ(paged.back(), 200);
    ASSERT_GE(paged.size(), 503U);

    const auto file = front.get("/api/v1/draws.csv?from=" + from + "&to=" + today);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200) << file->body;
    std::istringstream text(file->body);
    const Result<std::vector<Draw>> draws = readDrawCsv(text);
    ASSERT_TRUE(draws) << draws.error();
    std::vector<std::int64_t> filed;
    for (const Draw& draw : *draws) {
        filed.push_back(draw.period);
    }
    // Draws may have come between the two reads: the file holds the pages' draws in order.
    std::reverse(paged.begin(), paged.end());
    ASSERT_GE(filed.size(), paged.size());
    EXPECT_TRUE(std::equal(paged.begin(), paged.end(), filed.begin()));
}

// The user ids (real, effective, saved, file system) of a process by its /proc status, and
// its parent's PID; empty when it is gone.
struct ProcessIds {
    std::string parent;
    std::vector<std::string> uids;
};
ProcessIds processIds(const std::filesystem::path& proc) {
    std::ifstream status(proc / "status");
    ProcessIds ids;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name == "PPid:") {
            fields >> ids.parent;
        } else if (name == "Uid:") {
            for (std::string uid; fields >> uid;) {
                ids.uids.push_back(uid);
            }
        }
    }
    return ids;
}

// Nothing the cluster makes lets another local user in: no folder under its directory is
// writable by others (nginx, started as root, takes over what its temporary folders hold), and
// neither the replicas nor nginx's workers, which talk to the clients, are root processes.
TEST_F(ClusterTest, NoFolderIsOpenToOthersAndNoReplicaOrNginxWorkerIsRoot) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             cluster->folder(), std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            const auto permissions = it->status(ec).permissions();
            EXPECT_EQ(permissions & std::filesystem::perms::others_write,
                      std::filesystem::perms::none)
                << it->path();
        }
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the cluster runs as the user who started it";
    }
    const auto notRoot = [](const ProcessIds& ids) {
        return ids.uids.size() == 4 &&
               std::none_of(ids.uids.begin(), ids.uids.end(),
                            [](const std::string& uid) { return uid == "0"; });
    };
    for (int k = 1; k <= cluster->replicas(); ++k) {
        const ProcessIds replica = processIds("/proc/" + std::to_string(cluster->replicaPid(k)));
        EXPECT_TRUE(notRoot(replica))
            << "replica " << k << " runs as uid " << (replica.uids.empty() ? "?" : replica.uids[0]);
    }
    std::ifstream pidFile(cluster->folder() / "nginx.pid");
    std::string master;
    ASSERT_TRUE(std::getline(pidFile, master));
    int workers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc")) {
        const ProcessIds ids = processIds(task.path());
        if (ids.parent == master) {
            ++workers;
            EXPECT_TRUE(notRoot(ids)) << task.path();
        }
    }
    EXPECT_GT(workers, 0);
}

// The replicas' role owns the schema and nothing more: no superuser, no new roles or
// databases, no programs run by the database server.
TEST_F(ClusterTest, TheReplicasRoleIsNoSuperuser) {
    PgConnection replicas(cluster->dbUri());
    std::string error;
    ASSERT_TRUE(replicas.ensure(error)) << error;
    const auto role = replicas.exec(
        "SELECT rolsuper, rolcreaterole, rolcreatedb FROM pg_roles WHERE rolname = current_user");
    ASSERT_TRUE(role.ok) << role.error;
    ASSERT_EQ(role.rows.size(), 1U);
    EXPECT_EQ(role.rows[0], (std::vector<std::string>{"f", "f", "f"}));
    const auto program = replicas.exec("COPY (SELECT 1) TO PROGRAM 'true'", {}, false);
    EXPECT_FALSE(program.ok);
    EXPECT_TRUE(replicas.exec("SELECT count(*) FROM draws").ok);
}

TEST_F(ClusterTest, EachReplicaIsHealthyAndExactlyOneSaysItIsTheSource) {
    int sources = 0;
    for (int k = 1; k <= cluster->replicas(); ++k) {
        ASSERT_GT(cluster->replicaAdminPort(k), 0) << "replica " << k;
        LoopbackHttpClient admin(cluster->replicaAdminPort(k));
        const auto health = admin.get("/healthz");
        ASSERT_TRUE(health) << "replica " << k;
        EXPECT_EQ(health->status, 200) << health->body;
        const auto metrics = admin.get("/metrics");
        ASSERT_TRUE(metrics);
        sources += metrics->body.find("\npk10_draw_source 1\n") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(sources, 1);
}

TEST_F(ClusterTest, ImportFillsTheSharedStoreOnce) {
    const auto file = cluster->folder() / "old-draws.csv";
    std::ofstream(file) << "period,numbers\n"
                        << "100,\"01,02,03,04,05,06,07,08,09,10\"\n"
                        << "101,\"10,09,08,07,06,05,04,03,02,01\"\n";
    std::string error;
    auto store = DrawStore::open(cluster->dbUri(), error);
    ASSERT_TRUE(store) << error;
    const std::int64_t before = store->count();
    const std::string command = std::string(PK10_SERVICE_BINARY) + " import '" + file.string() +
                                "' --db '" + cluster->dbUri() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(store->count(), before + 2);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(store->count(), before + 2);
    std::vector<StoredDraw> newest;
    ASSERT_TRUE(store->loadRecent(1, newest, error)) << error;
    ASSERT_EQ(newest.size(), 1U);
    EXPECT_GT(newest.front().period, 101);
}

TEST_F(ClusterTest, AnOlderSchemaIsMigratedAndANewerOneRefused) {
    PgConnection admin(cluster->adminDbUri());
    // The same server and password, another database.
    const std::string uri = cluster->dbUri();
    const std::size_t name = uri.find("/pk10?");
    ASSERT_NE(name, std::string::npos) << uri;
    const auto database = [&](const std::string& other) {
        return uri.substr(0, name + 1) + other + uri.substr(name + 5);
    };
    ASSERT_TRUE(admin.exec("CREATE DATABASE older OWNER pk10").ok);
    ASSERT_TRUE(admin.exec("CREATE DATABASE newer OWNER pk10").ok);
    {
        // What the first version of the service left: draws, no table of spent keys.
        PgConnection older(database("older"));
        ASSERT_TRUE(older
                        .exec("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                              "INSERT INTO schema_version VALUES (1);"
                              "CREATE TABLE draws (period BIGINT PRIMARY KEY, draw_time TEXT "
                              "NOT NULL, numbers TEXT NOT NULL);"
                              "CREATE TABLE facts (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
                              "INSERT INTO draws VALUES (5, '2018-06-01 10:00:00', "
                              "'01,02,03,04,05,06,07,08,09,10')")
                        .ok);
        PgConnection newer(database("newer"));
        ASSERT_TRUE(newer
                        .exec("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                              "INSERT INTO schema_version VALUES (99)")
                        .ok);
    }
    std::string error;
    auto store = DrawStore::open(database("older"), error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->count(), 1);
    PgConnection older(database("older"));
    const auto version = older.exec("SELECT version FROM schema_version");
    ASSERT_TRUE(version.ok) << version.error;
    ASSERT_EQ(version.rows.size(), 1U);
    EXPECT_EQ(version.rows[0][0], std::to_string(PgDrawStore::kSchemaVersion));
    // Call keys are no longer spent in the store.
    EXPECT_FALSE(older.exec("SELECT count(*) FROM spent_keys").ok);

    EXPECT_FALSE(DrawStore::open(database("newer"), error));
    EXPECT_NE(error.find("newer than"), std::string::npos) << error;
}

// The periods and draw times of the newest draws, read past the front from a replica.
std::vector<std::pair<std::int64_t, std::int64_t>> newestDraws(const ServiceCluster& cluster,
                                                               int replica, int count) {
    Client c;
    DrawTable table;
    std::vector<std::pair<std::int64_t, std::int64_t>> draws;
    if (!c.client.init(cluster.replicaInitUrl(replica), 1112) ||
        !c.client.selectDraw(count, table)) {
        return draws;
    }
    for (const auto& record : drawRecordsFromTable(table).value_or(std::vector<DrawRecord>{})) {
        draws.emplace_back(std::stoll(record.period), parseCivilTime(record.column3).value_or(0));
    }
    return draws;
}

// The deployment the script makes with a certificate: TLS at the front, "init" sending the
// program to https addresses, every request verified against the given authority.
TEST(ClusterTls, TheClientReadsTheDrawsThroughTheTlsFrontAndRefusesAnUntrustedOne) {
    testing::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    ServiceCluster cluster({.replicas = 2,
                            .tlsCert = certificates.server().certificate.string(),
                            .tlsKey = certificates.server().key.string(),
                            .publicHost = "127.0.0.1"});
    ASSERT_TRUE(cluster.ok()) << cluster.error();
    ASSERT_TRUE(cluster.initUrl().starts_with("https://")) << cluster.initUrl();

    NoEventPump pump;
    SystemClock clock;
    SystemUptime uptime;
    CurlTransport transport(pump, TransferLimits::protocolCall(),
                            TlsTrust{{}, certificates.caFile().string()});
    ServiceClient client(transport, clock, uptime, pump);
    ASSERT_TRUE(client.init(cluster.initUrl(), 1112)) << client.lastError();
    AppSettings settings;
    client.copySettings(settings);
    EXPECT_EQ(settings.drawurl, cluster.drawBaseUrl() + "/draw.php");
    std::vector<std::string> fields;
    ASSERT_TRUE(client.newestDraw(fields)) << client.lastError();
    EXPECT_EQ(fields.size(), 8U);
    DrawTable table;
    EXPECT_TRUE(client.selectDraw(50, table)) << client.lastError();
    EXPECT_EQ(client.latestPeriod(), fields[1]);

    // Under the system's store the maker's own authority counts for nothing.
    CurlTransport untrusting(pump);
    std::string logged;
    untrusting.logFailuresTo([&](const std::string& reason) { logged += reason; });
    ServiceClient refused(untrusting, clock, uptime, pump);
    EXPECT_FALSE(refused.init(cluster.initUrl(), 1112));
    EXPECT_NE(logged.find("no trusted TLS connection"), std::string::npos) << logged;
}

// testssl.sh against the TLS front, with an EC and with an RSA certificate: nothing of
// severity MEDIUM or above, but what it says of the test certificate itself (its short life,
// its lack of revocation addresses).
TEST(ClusterTls, TestsslFindsNothingAtMediumOrAbove) {
    if (std::system("command -v testssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "testssl.sh is not installed";
    }
    for (const auto keys :
         {testing::TestCertificates::Keys::Ec, testing::TestCertificates::Keys::Rsa}) {
        SCOPED_TRACE(keys == testing::TestCertificates::Keys::Ec ? "EC" : "RSA");
        testing::TestCertificates certificates(keys);
        ASSERT_TRUE(certificates.ok()) << certificates.error();
        ServiceCluster cluster({.replicas = 1,
                                .tlsCert = certificates.server().certificate.string(),
                                .tlsKey = certificates.server().key.string(),
                                .publicHost = "127.0.0.1"});
        ASSERT_TRUE(cluster.ok()) << cluster.error();
        const auto report = cluster.folder() / "testssl.json";
        const std::string command =
            "testssl --jsonfile '" + report.string() + "' --add-ca '" +
            certificates.caFile().string() +
            "' --quiet --color 0 --warnings off 127.0.0.1:" + std::to_string(cluster.drawPort()) +
            " > '" + (cluster.folder() / "testssl.out").string() + "' 2>&1";
        const auto start = Clock::now();
        std::system(command.c_str());
        std::printf(
            "testssl.sh took %lld s\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()));
        std::ifstream in(report);
        const auto findings = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(findings.is_array()) << "no report from testssl.sh";
        ASSERT_GT(findings.size(), 20U);
        for (const auto& finding : findings) {
            const std::string id = finding.value("id", "");
            const std::string severity = finding.value("severity", "");
            if (id.starts_with("cert_")) {
                continue;
            }
            EXPECT_TRUE(severity != "MEDIUM" && severity != "HIGH" && severity != "CRITICAL")
                << severity << " " << id << ": " << finding.value("finding", "");
        }
    }
}

TEST(ClusterFailover, KillingTheSourceTheNextDrawStillComesOnce) {
    constexpr int kInterval = 2;
    ServiceCluster cluster({.replicas = 3, .intervalSeconds = kInterval});
    ASSERT_TRUE(cluster.ok()) << cluster.error();
    const int source = cluster.sourceReplica();
    ASSERT_NE(source, 0);
    const int witness = source % cluster.replicas() + 1;
    LoopbackHttpClient http(portOf(cluster.replicaDrawBaseUrl(witness)));
    const auto newest = [&] {
        const auto reply = http.get("/newphase.php");
        return reply ? std::stoll(reply->body) : 0;
    };
    const std::int64_t before = newest();
    const auto killed = Clock::now();
    ASSERT_TRUE(cluster.killReplica(source));

    // A stand-by takes over and the periods carry on where the dead source stopped.
    while ((cluster.sourceReplica() == 0 || cluster.sourceReplica() == source) &&
           Clock::now() - killed < std::chrono::seconds(3 * kInterval)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto tookOver = Clock::now();
    std::int64_t seen = before;
    while (seen < before + 3 && Clock::now() - killed < std::chrono::seconds(6 * kInterval)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = newest();
    }
    ASSERT_GE(seen, before + 3) << "no draw after the source died";
    EXPECT_NE(cluster.sourceReplica(), 0);
    EXPECT_NE(cluster.sourceReplica(), source);

    const auto draws = newestDraws(cluster, witness, 10);
    ASSERT_EQ(draws.size(), 10U);
    std::int64_t longestGap = 0;
    for (std::size_t i = 1; i < draws.size(); ++i) {
        longestGap = std::max(longestGap, draws[i - 1].second - draws[i].second);
    }
    std::printf(
        "take-over %lld ms after the kill; longest gap between draws %lld s (interval "
        "%d s)\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(tookOver - killed).count()),
        static_cast<long long>(longestGap), kInterval);
    for (std::size_t i = 1; i < draws.size(); ++i) {
        // Each period once, none skipped, and no gap longer than an interval and the second
        // the stand-by waits between asking for the right.
        EXPECT_EQ(draws[i - 1].first, draws[i].first + 1);
        EXPECT_LE(draws[i - 1].second - draws[i].second, kInterval + 2)
            << "between periods " << draws[i].first << " and " << draws[i - 1].first;
    }
}

// The samples of a metric family on replica K's admin port, summed; -1 when it has none.
double metricSum(const ServiceCluster& cluster, int k, const std::string& family) {
    LoopbackHttpClient admin(cluster.replicaAdminPort(k));
    const auto reply = admin.get("/metrics");
    double sum = -1;
    if (!reply || reply->status != 200) {
        return sum;
    }
    std::istringstream lines(reply->body);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(family + "{") || line.starts_with(family + " ")) {
            sum = std::max(sum, 0.0) + std::stod(line.substr(line.rfind(' ') + 1));
        }
    }
    return sum;
}

// The number after the last `mark` in `text`.
std::optional<std::int64_t> numberAfterLast(const std::string& text, const std::string& mark) {
    const std::size_t at = text.rfind(mark);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtoll(text.c_str() + at + mark.size(), nullptr, 10);
}

// The periods replica K's log says it published from the feeds' reports, in its order.
std::vector<std::int64_t> periodsPublishedBy(const ServiceCluster& cluster, int k) {
    const std::string log = cluster.replicaLog(k);
    const std::string mark = "pk10-service: published period ";
    std::vector<std::int64_t> periods;
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        periods.push_back(std::strtoll(log.c_str() + at + mark.size(), nullptr, 10));
    }
    return periods;
}

// True once `done` holds, false when `limit` ran out first.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(step);
    }
    return done();
}

// Replicas following two scripted public feeds that must agree: only the one holding the
// store's right to publish asks them. The source is killed as it asks the feeds for a period
// due, then the one that took over just after it stored one: each time another takes over, and
// every period comes once, with the feeds' numbers.
TEST(ClusterFailover, KillingTheFollowingSourceLosesNoDrawAndPublishesNoneTwice) {
    using testing::FakeResultFeed;
    using testing::trueNumbers;
    using testing::unixNow;
    namespace fs = std::filesystem;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Started as root, the replicas read the calendar as another user.
    testing::TemporaryFolder games;
    const fs::path calendar = games.path / "twosecond.toml";
    std::ofstream(calendar) << testing::kTwoSecondGame.calendar();
    const fs::perms readable =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(games.path, fs::perms::owner_all | readable | fs::perms::group_exec |
                                    fs::perms::others_exec);
    fs::permissions(calendar, fs::perms::owner_write | readable);
    FakeResultFeed a(FakeResultFeed::Shape::Rows);
    FakeResultFeed b(FakeResultFeed::Shape::Rows);
    const auto feedRequests = [&] { return a.requests() + b.requests(); };
    ServiceCluster cluster(
        {.replicas = 3,
         .serviceArguments = {"--game", calendar.string(), "--upstream", a.upstream(), "--upstream",
                              b.upstream(), "--quorum", "2"}});
    ASSERT_TRUE(cluster.ok()) << cluster.error();
    std::string error;
    const auto store = DrawStore::open(cluster.dbUri(), error);
    ASSERT_TRUE(store) << error;
    const auto storedNewest = [&] {
        std::vector<StoredDraw> newest;
        std::string ignored;
        return store->loadRecent(1, newest, ignored) && !newest.empty() ? newest[0].period : 0;
    };
    const auto asked = [&](int k) { return metricSum(cluster, k, "pk10_upstream_requests_total"); };
    // Only `source` of the living replicas asks the feeds and says it is the source, and the
    // feeds were asked by nobody else since they had been `since` times: but one request per
    // feed on its way.
    const auto onlyTheSourceAsks = [&](int source, int since) {
        const int feedsBefore = feedRequests();
        const double sourceAsked = asked(source);
        EXPECT_GT(sourceAsked, 0) << "the source r" << source << " asked nothing";
        EXPECT_LE(feedsBefore - since, sourceAsked + 2) << "another than r" << source << " asked";
        for (int k = 1; k <= cluster.replicas(); ++k) {
            if (cluster.alive(k)) {
                EXPECT_EQ(metricSum(cluster, k, "pk10_draw_source"), k == source ? 1 : 0)
                    << "r" << k;
                EXPECT_TRUE(k == source || asked(k) == 0) << "the stand-by r" << k << " asked";
            }
        }
    };

    // The history the feeds agree on, then periods as they fall due.
    int source = cluster.sourceReplica();
    ASSERT_NE(source, 0);
    ASSERT_TRUE(
        waitUntil([&] { return periodsPublishedBy(cluster, source).size() >= 2; }, seconds(20)))
        << cluster.replicaLog(source);
    onlyTheSourceAsks(source, 0);

    // Each source in turn and the newest period in the store when the next took over.
    std::vector<int> sources{source};
    std::vector<std::int64_t> foundAtTakeOver;
    std::int64_t dueAtLastKill = 0;
    for (const bool afterStoring : {false, true}) {
        SCOPED_TRACE(afterStoring ? "killed after storing a draw" : "killed asking the feeds");
        const int feedsBefore = feedRequests();
        const std::int64_t storedBefore = storedNewest();
        ASSERT_TRUE(waitUntil(
            [&] {
                return afterStoring ? storedNewest() > storedBefore : feedRequests() > feedsBefore;
            },
            seconds(5), milliseconds(1)));
        dueAtLastKill = testing::kTwoSecondGame.periodAt(unixNow());
        const auto killed = Clock::now();
        ASSERT_TRUE(cluster.killReplica(source));
        const int feedsAtKill = feedRequests();

        int heir = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                heir = cluster.sourceReplica();
                return heir != 0 && heir != source;
            },
            seconds(10), milliseconds(20)))
            << "no replica took over";
        const auto tookOver = Clock::now();
        const std::optional<std::int64_t> found =
            numberAfterLast(cluster.replicaLog(heir), "publishing the draws (after period ");
        ASSERT_TRUE(found) << cluster.replicaLog(heir);
        EXPECT_GE(*found, dueAtLastKill - 2);
        const double heirAsked = asked(heir);
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto periods = periodsPublishedBy(cluster, heir);
                return !periods.empty() && periods.back() >= dueAtLastKill + 2;
            },
            seconds(15)))
            << cluster.replicaLog(heir);
        EXPECT_TRUE(waitUntil([&] { return asked(heir) > heirAsked; }, seconds(6)))
            << "the new source r" << heir << " does not ask the feeds";
        onlyTheSourceAsks(heir, feedsAtKill);
        std::printf(
            "killed source r%d %s period %lld; r%d took over %lld ms later, found period %lld "
            "stored\n",
            source, afterStoring ? "after storing" : "asking for",
            static_cast<long long>(afterStoring ? storedBefore + 1 : dueAtLastKill), heir,
            static_cast<long long>(
                std::chrono::duration_cast<milliseconds>(tookOver - killed).count()),
            static_cast<long long>(*found));
        foundAtTakeOver.push_back(*found);
        sources.push_back(heir);
        source = heir;
    }

    // The store: every period once from the history on, in order, with the feeds' numbers at
    // the calendar's times, up to the one due now.
    std::vector<StoredDraw> stored;
    ASSERT_TRUE(store->loadRecent(1000, stored, error)) << error;
    std::reverse(stored.begin(), stored.end());
    ASSERT_FALSE(stored.empty());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const StoredDraw& draw = stored[i];
        SCOPED_TRACE("period " + std::to_string(draw.period));
        EXPECT_EQ(draw.numbers, trueNumbers(draw.period));
        EXPECT_EQ(draw.drawTime, formatCivilTime(testing::kTwoSecondGame.dueOf(draw.period)));
        if (i > 0) {
            EXPECT_EQ(draw.period, stored[i - 1].period + 1);
        }
    }
    EXPECT_GE(stored.back().period, testing::kTwoSecondGame.periodAt(unixNow()) - 2)
        << "the draws lag";

    // Who published what: the first source its history and what fell due until it died, each
    // that took over what came after the newest period it found, and never a period twice.
    const std::string firstLog = cluster.replicaLog(sources[0]);
    // "took N draws the upstreams agree on, periods X to Y, as the history"
    const std::size_t historySaid = firstLog.find(", as the history");
    ASSERT_NE(historySaid, std::string::npos) << firstLog;
    const std::optional<std::int64_t> historyEnd =
        numberAfterLast(firstLog.substr(0, historySaid), " to ");
    ASSERT_TRUE(historyEnd) << firstLog;
    EXPECT_LT(stored.front().period, foundAtTakeOver[0]);
    std::map<std::int64_t, std::vector<int>> sayers;
    for (int k = 1; k <= cluster.replicas(); ++k) {
        for (const std::int64_t period : periodsPublishedBy(cluster, k)) {
            sayers[period].push_back(k);
        }
    }
    std::string logs;
    for (const int k : sources) {
        logs += "--- r" + std::to_string(k) + "\n" + cluster.replicaLog(k);
    }
    std::set<std::int64_t> storedPeriods;
    for (const StoredDraw& draw : stored) {
        storedPeriods.insert(draw.period);
        if (draw.period <= *historyEnd) {
            continue;
        }
        const std::vector<int>& said = sayers[draw.period];
        const auto turn =
            std::lower_bound(foundAtTakeOver.begin(), foundAtTakeOver.end(), draw.period);
        // A source may die between storing a draw and saying so.
        if (said.empty() && turn != foundAtTakeOver.end() && *turn == draw.period) {
            continue;
        }
        EXPECT_EQ(said, std::vector<int>{sources[turn - foundAtTakeOver.begin()]})
            << "the replicas that said they published period " << draw.period << "\n"
            << logs;
    }
    for (const auto& [period, said] : sayers) {
        EXPECT_TRUE(storedPeriods.count(period)) << "period " << period << " said published";
    }

    // Through the front, to the replica left: the same draws, each once.
    LoopbackHttpClient front(cluster.drawPort());
    const auto reply = front.get("/api/v1/draws?count=" + std::to_string(stored.size()));
    ASSERT_TRUE(reply && reply->status == 200);
    const auto page = nlohmann::json::parse(reply->body);
    std::optional<std::int64_t> after;
    for (const auto& draw : page["draws"]) {
        const std::int64_t period = draw["period"].get<std::int64_t>();
        std::string numbers;
        for (const auto& car : draw["numbers"]) {
            numbers += (numbers.empty() ? "" : ",") + twoDigits(car.get<int>());
        }
        EXPECT_EQ(numbers, trueNumbers(period)) << "period " << period;
        if (after) {
            EXPECT_EQ(period, *after - 1);
        }
        after = period;
    }
    // Drawn since the store was read or not, the page reaches back as far as asked.
    EXPECT_EQ(page["draws"].size(), stored.size());
    EXPECT_GE(page["draws"].empty() ? 0 : page["draws"][0]["period"].get<std::int64_t>(),
              stored.back().period);
}

TEST(ClusterFailover, KillingAReplicaFailsOnlyTheCallsInFlightOnIt) {
    ServiceCluster cluster({.replicas = 3});
    ASSERT_TRUE(cluster.ok()) << cluster.error();
    const int victim = cluster.sourceReplica() % cluster.replicas() + 1;

    constexpr int kCalls = 1000;
    std::atomic<int> started{0};
    std::atomic<int> failedBefore{0};
    std::atomic<int> failedAfter{0};
    // Set once the victim is gone, not when it is sent the signal: a call begun while it is
    // dying may still reach it.
    std::atomic<bool> killed{false};
    bool gone = false;
    std::vector<std::thread> threads;
    threads.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&] {
            ++started;
            const bool afterKill = killed.load();
            if (!fullCall(cluster)) {
                ++(afterKill ? failedAfter : failedBefore);
            }
        });
        if (i == kCalls / 3) {
            gone = cluster.killReplica(victim);
            killed = true;
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(gone) << "replica " << victim << " did not go";
    // Calls begun before the kill may have been on the dead replica; none begun after fails.
    EXPECT_EQ(failedAfter, 0);
    EXPECT_LE(failedBefore, kCalls / 3 + 1);
    int failedLater = 0;
    for (int i = 0; i < 50; ++i) {
        failedLater += fullCall(cluster) ? 0 : 1;
    }
    EXPECT_EQ(failedLater, 0);
    std::printf("killed replica %d during %d calls: %d failed of those begun before\n", victim,
                kCalls, failedBefore.load());
}

// Programs see no difference while the store is down but that no draw comes; the source
// publishes again on its own once the store is back, each period once.
TEST(ClusterFailover, WithoutTheStoreEveryCallIsAnsweredAndDrawsResumeWhenItReturns) {
    constexpr int kInterval = 3;
    ServiceCluster cluster({.replicas = 2, .intervalSeconds = kInterval});
    ASSERT_TRUE(cluster.ok()) << cluster.error();
    LoopbackHttpClient http(portOf(cluster.drawBaseUrl()));
    const auto newest = [&] {
        const auto reply = http.get("/newphase.php");
        return reply ? std::stoll(reply->body) : 0;
    };

    constexpr int kCalls = 1000;
    std::atomic<int> failed{0};
    std::atomic<bool> storeStopped{false};
    std::vector<std::thread> threads;
    threads.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&] { failed += fullCall(cluster) ? 0 : 1; });
        if (i == kCalls / 4) {
            storeStopped = cluster.stopStore();
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(storeStopped);
    EXPECT_EQ(failed, 0);

    // Every function and the newest period, from memory, with the store still down.
    Client c;
    ASSERT_TRUE(c.client.init(cluster.initUrl(), 1112)) << c.client.lastError();
    DrawTable table;
    EXPECT_TRUE(c.client.selectDraw(50, table)) << c.client.lastError();
    const std::int64_t whileDown = newest();
    ASSERT_GT(whileDown, 0);
    std::this_thread::sleep_for(std::chrono::seconds(kInterval + 1));
    EXPECT_EQ(newest(), whileDown) << "a draw was published without a store";

    // Timed from the start of the store's own start, which returns once it accepts connections.
    const auto back = Clock::now();
    ASSERT_TRUE(cluster.startStore());
    // A read that fails while the store starts (0) is no new draw: wait on.
    while (newest() <= whileDown && Clock::now() - back < std::chrono::seconds(3 * kInterval)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto resumed = Clock::now() - back;
    std::printf("draws resumed %lld ms after the store was started again (interval %d s)\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(resumed).count()),
                kInterval);
    EXPECT_LE(resumed, std::chrono::seconds(kInterval));
    // The front asks the replicas by turns, and each learns of the draw from the store in its
    // own time after the restart: wait (well within the next interval) until both have it.
    bool bothHaveIt = false;
    const auto settleBy = Clock::now() + std::chrono::seconds(kInterval - 1);
    while (!(bothHaveIt = newest() == whileDown + 1 && newest() == whileDown + 1) &&
           Clock::now() < settleBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(bothHaveIt) << "the draw after the outage is " << whileDown + 1;
    const auto draws = newestDraws(cluster, 1, 20);
    ASSERT_EQ(draws.size(), 20U);
    for (std::size_t i = 1; i < draws.size(); ++i) {
        EXPECT_EQ(draws[i - 1].first, draws[i].first + 1);
    }
}

// The draw stream through the front, plain and over TLS: the replica serving it dies, the
// follower comes back through the front to another with Last-Event-ID and misses nothing.
TEST(ClusterStream, EveryDrawOnceAcrossTheDeathOfTheReplicaServingIt) {
    testing::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS front" : "plain front");
        ServiceCluster::Settings settings{.replicas = 2, .intervalSeconds = 1};
        if (tls) {
            settings.tlsCert = certificates.server().certificate.string();
            settings.tlsKey = certificates.server().key.string();
            settings.publicHost = "127.0.0.1";
        }
        ServiceCluster cluster(settings);
        ASSERT_TRUE(cluster.ok()) << cluster.error();

        std::atomic<bool> stop{false};
        DrawFollower::Settings follow;
        follow.streamUrl = cluster.drawBaseUrl() + "/api/v1/stream";
        follow.caFile = tls ? certificates.caFile().string() : std::string();
        follow.maxDraws = 10;
        follow.retry = std::chrono::milliseconds(500);
        std::ostringstream out;
        std::ostringstream err;
        int followed = -1;
        std::thread follower([&] { followed = DrawFollower(follow, stop).run(out, err); });

        // The replica the front gave the stream to, by its metrics.
        const auto serving = [&] {
            for (int k = 1; k <= cluster.replicas(); ++k) {
                LoopbackHttpClient admin(cluster.replicaAdminPort(k));
                const auto metrics = admin.get("/metrics");
                if (metrics && metrics->body.find("\npk10_streams_open 1\n") != std::string::npos) {
                    return k;
                }
            }
            return 0;
        };
        const auto start = Clock::now();
        int replica = 0;
        while ((replica = serving()) == 0 && Clock::now() - start < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(replica, 0) << "no replica holds the stream";
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        if (replica != 0) {
            EXPECT_TRUE(cluster.killReplica(replica));
        }
        const auto deadline = Clock::now() + std::chrono::seconds(40);
        std::thread watchdog([&] {
            while (!stop && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            stop = true;
        });
        follower.join();
        stop = true;
        watchdog.join();
        EXPECT_EQ(followed, 0) << err.str();

        std::istringstream lines(out.str());
        std::string line;
        std::vector<std::int64_t> periods;
        while (std::getline(lines, line)) {
            periods.push_back(std::stoll(line.substr(0, line.find(' '))));
        }
        ASSERT_EQ(periods.size(), 10U) << out.str() << err.str();
        for (std::size_t i = 1; i < periods.size(); ++i) {
            EXPECT_EQ(periods[i], periods[i - 1] + 1) << out.str();
        }
        EXPECT_NE(err.str().find("reconnect"), std::string::npos) << err.str();
    }
}

}  // namespace
}  // namespace pk10
