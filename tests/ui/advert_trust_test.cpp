// The advert box in the real web engine against real nginx: an https page is shown only when
// the program's trust vouches for its certificate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <QWebEngineView>
#include <fstream>

#include "tests/support/temporary_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_front.h"
#include "ui/qt/advert_web_view.h"

namespace pk10 {
namespace {

using testing::TemporaryFolder;
using testing::TestCertificates;
using testing::TlsFront;
using testing::TlsFrontSite;

TEST(AdvertWebView, ShowsAnHttpsPageOnlyWhenItsOwnTrustVouchesForIt) {
    {
        AdvertWebView probe;
        QSignalSpy loaded(probe.page(), &QWebEnginePage::loadFinished);
        probe.page()->setHtml(QStringLiteral("<html><body>probe</body></html>"));
        if (!loaded.wait(20000)) {
            GTEST_SKIP() << "the web engine does not run here";
        }
    }
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    TemporaryFolder served;
    ::chmod(served.path.c_str(), 0755);
    std::ofstream(served.path / "advert.html")
        << "<html><head><title>Vouched advert</title></head><body>advert</body></html>";
    ::chmod((served.path / "advert.html").c_str(), 0644);

    struct Case {
        const char* name;
        TestCertificates::Pair certificate;
        bool shows;
    };
    for (const Case& c : {Case{"vouched for", certificates.server(), true},
                          Case{"another authority", certificates.otherAuthority(), false}}) {
        SCOPED_TRACE(c.name);
        TlsFront front({TlsFrontSite::files(c.certificate, served.path)});
        ASSERT_TRUE(front.ok()) << front.error();
        AdvertWebView view(TlsTrust{certificates.caPem(), {}});
        view.resize(259, 616);
        QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
        view.setAddress(QUrl(QString::fromStdString(front.baseUrl() + "/advert.html")));
        ASSERT_TRUE(loaded.wait(30000));
        EXPECT_EQ(loaded.first().first().toBool(), c.shows);
        EXPECT_EQ(view.page()->title() == QStringLiteral("Vouched advert"), c.shows)
            << view.page()->title().toStdString();
    }
}

}  // namespace
}  // namespace pk10
