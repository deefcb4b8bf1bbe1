// The check that lets another TLS client (the advert box's web engine) take a certificate as
// vouched for by the program's own authority, against real nginx.
#include "protocol/tls_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temporary_folder.h"
#include "support/test_certificates.h"
#include "support/tls_front.h"

namespace pk10 {
namespace {

using testing::TemporaryFolder;
using testing::TestCertificates;
using testing::TlsFront;
using testing::TlsFrontSite;

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TlsCheck, VouchesOnlyForTheCertificateTheTrustedServerPresents) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    TemporaryFolder served;
    ::chmod(served.path.c_str(), 0755);
    const TlsTrust trust{certificates.caPem(), {}};
    const std::string vouchedLeaf = readAll(certificates.server().certificate);
    const std::string otherLeaf = readAll(certificates.otherAuthority().certificate);

    {
        TlsFront front({TlsFrontSite::files(certificates.server(), served.path)});
        ASSERT_TRUE(front.ok()) << front.error();
        const std::string url = front.baseUrl() + "/advert.html";
        const TlsPeerCheck check = checkTlsPeer(url, trust);
        ASSERT_TRUE(check.verified) << check.reason;
        EXPECT_TRUE(sameCertificatePem(check.leafPem, vouchedLeaf));
        EXPECT_TRUE(trustVouchesFor(url, vouchedLeaf, trust));
        // The engine must have been shown the very certificate the trusted server has.
        EXPECT_FALSE(trustVouchesFor(url, otherLeaf, trust));
        // The system's store knows nothing of the test authority.
        EXPECT_FALSE(trustVouchesFor(url, vouchedLeaf, TlsTrust{}));
    }
    for (const TestCertificates::Pair& pair :
         {certificates.otherAuthority(), certificates.otherHost()}) {
        TlsFront front({TlsFrontSite::files(pair, served.path)});
        ASSERT_TRUE(front.ok()) << front.error();
        const std::string url = front.baseUrl() + "/advert.html";
        EXPECT_FALSE(checkTlsPeer(url, trust).verified);
        EXPECT_FALSE(trustVouchesFor(url, readAll(pair.certificate), trust));
    }
}

}  // namespace
}  // namespace pk10
