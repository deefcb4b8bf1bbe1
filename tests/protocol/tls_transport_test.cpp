// The service client over TLS: real nginx with certificates made by openssl in front of a
// loopback draw service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "protocol/curl_transport.h"
#include "protocol/service_client.h"
#include "support/counting_pump.h"
#include "support/loopback_draw_service.h"
#include "support/test_certificates.h"
#include "support/tls_front.h"

namespace pk10 {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackDrawService;
using testing::TestCertificates;
using testing::TlsFront;
using testing::TlsFrontSite;

// Two rows of five cells in select_draw's table form.
const std::string kTable =
    "a|+|20170426002|+|b|+|3,5,10,1,2,4,6,8,7,9|+|7\r\n"
    "a|+|20170426001|+|b|+|1,2,3,4,5,6,7,8,9,10|+|9\r\n";

class TlsTransportTest : public ::testing::Test {
protected:
    // A loopback service whose init hands out `drawBase` + "/draw" as the draw address.
    void serveDrawsAt(const std::string& drawBase) {
        // init answers with encrypted data naming the draw address; every other function gets
        // kTable as plain data.
        service.handler = [drawBase](const LoopbackDrawService::Call& call) -> std::string {
            JsonValue payload;
            payload.reset();
            if (call.funname == "init") {
                payload.setMember("drawurl", drawBase + "/draw");
                return LoopbackDrawService::okEncrypted(call, payload.toText());
            }
            payload.setMember("data", kTable);
            return LoopbackDrawService::envelope("0", "", payload.toText());
        };
    }

    // Host and port of the loopback service without the scheme, the form the front proxies to.
    std::string upstream() const { return service.baseUrl().substr(std::string("http://").size()); }

    TestCertificates certificates;
    LoopbackDrawService service;
    testing::CountingPump pump;
    SystemClock clock;
    SystemUptime uptime;
};

// The trust carries the test authority's PEM directly, as a built-in authority, and init and
// selectDraw both go through the nginx front over https.
TEST_F(TlsTransportTest, ReadsTheDrawsThroughTlsVouchedForByTheBuiltInAuthority) {
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    TlsFront front({TlsFrontSite::proxy(certificates.server(), upstream())});
    ASSERT_TRUE(front.ok()) << front.error();
    serveDrawsAt(front.baseUrl());
    CurlTransport transport(pump, TransferLimits::protocolCall(), {certificates.caPem(), {}});
    ServiceClient client(transport, clock, uptime, pump);

    ASSERT_TRUE(client.init(front.baseUrl() + "/draw", 1112)) << client.lastError();
    DrawTable table;
    ASSERT_TRUE(client.selectDraw(2, table)) << client.lastError();
    EXPECT_EQ(table.rows, 2U);
}

// Each case fronts the service with a certificate the transport must refuse, or with plain HTTP
// behind an https address, and names the authority by file. The client reports only the generic
// no-response message, the log carries libcurl's reason, and no call-key request reaches the
// service.
TEST_F(TlsTransportTest, RefusesAServerItCannotVerifyAndSaysWhy) {
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    struct Case {
        const char* name;
        TestCertificates::Pair certificate;
        bool tls;
        const char* reason;  // in libcurl's words
    };
    const Case cases[] = {
        {"another authority", certificates.otherAuthority(), true, "SSL certificate problem"},
        {"another host name", certificates.otherHost(), true, "subject name"},
        {"plain HTTP", {}, false, "wrong version number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsFrontSite site = TlsFrontSite::proxy(c.certificate, upstream());
        // With tls false the front answers plain HTTP on the port, which the https handshake
        // reports as a wrong version number.
        site.tls = c.tls;
        TlsFront front({site});
        ASSERT_TRUE(front.ok()) << front.error();
        const std::string address = "https://127.0.0.1:" + std::to_string(front.port()) + "/draw";
        serveDrawsAt(address);
        CurlTransport transport(pump, TransferLimits::protocolCall(),
                                {{}, certificates.caFile().string()});
        std::string logged;
        transport.logFailuresTo([&](const std::string& reason) { logged += reason + "\n"; });
        ServiceClient client(transport, clock, uptime, pump);

        EXPECT_FALSE(client.init(address, 1112));
        // The protocol's own message; libcurl's reason in the log.
        EXPECT_EQ(client.lastError(), "初始化连接服务器失败！：服务器访问失败! 错误代码：9999");
        EXPECT_THAT(logged, HasSubstr("no trusted TLS connection to " + address + ": "));
        EXPECT_THAT(logged, HasSubstr(c.reason));
        EXPECT_EQ(service.keyRequests(), 0);
    }
}

// The service is reached over TLS, but init hands out its plain http base. init refuses and names
// that address in lastError. fallbackAllowed refuses a step from https to http, allows the others,
// and matches the scheme regardless of case.
TEST_F(TlsTransportTest, AServiceReachedOverTlsMayNotHandOutPlainAddresses) {
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    TlsFront front({TlsFrontSite::proxy(certificates.server(), upstream())});
    ASSERT_TRUE(front.ok()) << front.error();
    serveDrawsAt(service.baseUrl());
    CurlTransport transport(pump, TransferLimits::protocolCall(),
                            {{}, certificates.caFile().string()});
    ServiceClient client(transport, clock, uptime, pump);

    EXPECT_FALSE(client.init(front.baseUrl() + "/draw", 1112));
    EXPECT_THAT(client.lastError(), HasSubstr(service.baseUrl() + "/draw"));
    EXPECT_FALSE(fallbackAllowed("https://a/appinit.php", "http://a/"));
    EXPECT_TRUE(fallbackAllowed("https://a/appinit.php", "HTTPS://b/"));
    EXPECT_TRUE(fallbackAllowed("http://a/appinit.php", "http://b/"));
}

// A program with the maker's authority built in speaks only https: a plain address, given or
// handed out, is never asked, so nothing it sends or receives can be read or changed.
TEST_F(TlsTransportTest, ABuiltInAuthorityNeverMakesAPlainRequest) {
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    serveDrawsAt(service.baseUrl());
    // Giving the authority as PEM makes the transport refuse any http URL. Neither init nor a
    // plain get reaches the service, and the log says https only.
    CurlTransport transport(pump, TransferLimits::protocolCall(), {certificates.caPem(), {}});
    std::string logged;
    transport.logFailuresTo([&](const std::string& reason) { logged += reason; });
    ServiceClient client(transport, clock, uptime, pump);
    EXPECT_FALSE(client.init(service.baseUrl() + "/appinit", 1112));
    EXPECT_FALSE(transport.get(service.newphaseUrl()).received);
    EXPECT_EQ(service.keyRequests(), 0);
    EXPECT_EQ(service.requests(), 0);
    EXPECT_THAT(logged, HasSubstr("https only"));
}

// A poll is a call key and a call, twice here, after init: all of it over one connection, and
// when the server closes each connection, over resumed TLS sessions.
TEST_F(TlsTransportTest, APollsRequestsShareOneConnectionAndResumeTlsSessions) {
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    struct Case {
        const char* name;
        bool tls;
        int keepaliveRequests;
    };
    // Three fronts are tried: plain and kept open, TLS and kept open, and TLS closing the
    // connection after each request.
    for (const Case& c : {Case{"plain, kept open", false, 1000}, Case{"TLS, kept open", true, 1000},
                          Case{"TLS, closed after each request", true, 1}}) {
        SCOPED_TRACE(c.name);
        TlsFrontSite site = TlsFrontSite::proxy(certificates.server(), upstream());
        site.tls = c.tls;
        site.keepaliveRequests = c.keepaliveRequests;
        TlsFront front({site});
        ASSERT_TRUE(front.ok()) << front.error();
        serveDrawsAt(front.baseUrl());
        // The built-in authority speaks https only; a plain front is reached under a file's.
        const TlsTrust trust = c.tls ? TlsTrust{certificates.caPem(), {}}
                                     : TlsTrust{{}, certificates.caFile().string()};
        CurlTransport transport(pump, TransferLimits::protocolCall(), trust);
        ServiceClient client(transport, clock, uptime, pump);
        // init is a call key and a call, and each selectDraw is two more, which makes the six
        // logged entries.
        ASSERT_TRUE(client.init(front.baseUrl() + "/draw", 1112)) << client.lastError();
        DrawTable table;
        ASSERT_TRUE(client.selectDraw(2, table)) << client.lastError();
        ASSERT_TRUE(client.selectDraw(2, table)) << client.lastError();

        const auto entries = front.entriesOnceLogged(6);
        ASSERT_EQ(entries.size(), 6U);
        // When kept open, all six requests share one connection. When closed each time, every
        // request opens its own connection, and each after the first must resume the TLS session.
        if (c.keepaliveRequests > 1) {
            EXPECT_EQ(TlsFront::connections(entries), 1U);
        } else {
            EXPECT_EQ(TlsFront::connections(entries), entries.size());
            for (std::size_t i = 1; i < entries.size(); ++i) {
                EXPECT_TRUE(entries[i].resumed) << "request " << i;
            }
        }
    }
}

}  // namespace
}  // namespace pk10
