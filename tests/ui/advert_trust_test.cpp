// The advert box in the real web engine against real nginx. With a trust of its own (the
// program's built-in authority) the box shows only https pages on the service's host that this
// trust vouches for, whatever the engine would take by itself, and only the program's own load
// moves its page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <QTest>
#include <QWebEngineCertificateError>
#include <QWebEngineView>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_front.h"
#include "ui/qt/advert_web_view.h"

namespace pk10 {
namespace {

using testing::freeLoopbackPort;
using testing::TemporaryFolder;
using testing::TestCertificates;
using testing::TlsFront;
using testing::TlsFrontSite;

const QString kServiceHost = QStringLiteral("127.0.0.1");
const QString kAdvertTitle = QStringLiteral("Advert page");

// Makes the engine take the certificate of `url` by itself from then on, as it takes one an
// authority of its own store vouches for: a page of the same profile accepts it once.
bool engineTakesCertificateOf(const QUrl& url) {
    QWebEnginePage page;
    QObject::connect(&page, &QWebEnginePage::certificateError,
                     [](QWebEngineCertificateError error) { error.acceptCertificate(); });
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.load(url);
    return loaded.wait(30000) && loaded.first().first().toBool();
}

class AdvertTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        AdvertWebView probe;
        QSignalSpy loaded(probe.page(), &QWebEnginePage::loadFinished);
        probe.page()->setHtml(QStringLiteral("<html><body>probe</body></html>"));
        if (!loaded.wait(20000)) {
            GTEST_SKIP() << "the web engine does not run here";
        }
        ASSERT_TRUE(certificates.ok()) << certificates.error();
        ::chmod(served.path.c_str(), 0755);
        write("advert.html",
              "<html><head><title>Advert page</title></head><body>"
              "<a id='next' href='/second.html'>next</a></body></html>");
        write("second.html", "<html><head><title>Second page</title></head></html>");
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(served.path / name) << text;
        ::chmod((served.path / name).c_str(), 0644);
    }

    TestCertificates certificates;
    TemporaryFolder served;
    TlsTrust builtIn{certificates.caPem(), {}};
};

TEST_F(AdvertTrustTest, ShowsOnlyPagesOnTheServiceHostThatItsOwnTrustVouchesFor) {
    // Redirect targets need their ports before nginx starts.
    TlsFrontSite vouched = TlsFrontSite::files(certificates.server(), served.path);
    vouched.port = freeLoopbackPort();
    TlsFrontSite plain = TlsFrontSite::files({}, served.path);
    plain.tls = false;
    plain.port = freeLoopbackPort();
    const std::string vouchedBase = "https://127.0.0.1:" + std::to_string(vouched.port);
    const std::string plainBase = "http://127.0.0.1:" + std::to_string(plain.port);
    auto redirect = [&](const std::string& to) {
        TlsFrontSite site;
        site.certificate = certificates.server();
        site.redirect = to;
        return site;
    };
    TlsFront front(
        {vouched, plain, TlsFrontSite::files(certificates.otherAuthority(), served.path),
         TlsFrontSite::files(certificates.otherAuthority(), served.path),
         redirect(vouchedBase + "/advert.html"), redirect(plainBase + "/advert.html"),
         redirect("https://localhost:" + std::to_string(vouched.port) + "/advert.html")});
    ASSERT_TRUE(front.ok()) << front.error();

    struct Case {
        const char* name;
        std::string address;
        bool engineTakesItByItself;
        bool shows;
    };
    // The case the engine takes by itself comes last: from then on it takes that certificate
    // for every port of the host.
    const std::vector<Case> cases = {
        {"vouched for", vouchedBase + "/advert.html", false, true},
        {"another authority", front.baseUrl(2) + "/advert.html", false, false},
        {"plain http", plainBase + "/advert.html", false, false},
        {"another host", "https://localhost:" + std::to_string(vouched.port) + "/advert.html",
         false, false},
        {"redirect on the service host", front.baseUrl(4) + "/", false, true},
        {"redirect to plain http", front.baseUrl(5) + "/", false, false},
        {"redirect to another host", front.baseUrl(6) + "/", false, false},
        {"another authority the engine takes by itself", front.baseUrl(3) + "/advert.html", true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl address(QString::fromStdString(c.address));
        if (c.engineTakesItByItself) {
            ASSERT_TRUE(engineTakesCertificateOf(address));
        }
        AdvertWebView view(builtIn, kServiceHost);
        view.resize(259, 616);
        QSignalSpy ended(view.page(), &AdvertPage::ownLoadEnded);
        view.setAddress(address);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 30000));
        EXPECT_EQ(ended.first().first().toBool(), c.shows);
        EXPECT_EQ(view.page()->title() == kAdvertTitle, c.shows)
            << view.page()->title().toStdString();
    }
}

TEST_F(AdvertTrustTest, AClickBeforeStartUpGoesNowhere) {
    TlsFront front({TlsFrontSite::files(certificates.server(), served.path)});
    ASSERT_TRUE(front.ok()) << front.error();
    AdvertWebView view(builtIn, kServiceHost);
    view.resize(259, 616);
    // As the program answers before start-up has completed.
    std::vector<QUrl> asked;
    view.setNavigateHandler([&](const QUrl& url) {
        asked.push_back(url);
        return true;
    });
    QSignalSpy ended(view.page(), &AdvertPage::ownLoadEnded);
    view.setAddress(QUrl(QString::fromStdString(front.baseUrl() + "/advert.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 30000));
    ASSERT_TRUE(ended.first().first().toBool());

    QSignalSpy moved(view.page(), &QWebEnginePage::urlChanged);
    view.page()->runJavaScript(QStringLiteral("document.getElementById('next').click();"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, 10000));
    EXPECT_EQ(asked[0], QUrl(QString::fromStdString(front.baseUrl() + "/second.html")));
    EXPECT_FALSE(moved.wait(3000)) << view.page()->url().toString().toStdString();
    EXPECT_EQ(view.page()->title(), kAdvertTitle);
}

}  // namespace
}  // namespace pk10
