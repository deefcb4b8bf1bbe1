// An update downloaded over https by the updater's own download path, from real nginx with
// certificates made by openssl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_certificates.h"
#include "support/tls_front.h"
#include "updater/system_update_environment.h"
#include "updater/update_fixture.h"
#include "updater/update_installer.h"

namespace pk10 {
namespace {

using testing::TemporaryFolder;
using testing::TestCertificates;
using testing::TlsFront;

// Ignores every progress report and always answers true, so nothing on the progress side stops a
// download.
class SilentProgress final : public UpdateProgress {
public:
    bool downloading(const std::string&, const TransferProgress&) override { return true; }
};

// The updater's downloads and reports; this test process is no program to wait for, and the
// program is only recorded as started.
class DownloadingEnvironment final : public UpdateEnvironment {
public:
    // Logs to the folder's 更新器.log with the default download limits and trusts only `trust`.
    DownloadingEnvironment(const std::filesystem::path& folder, TlsTrust trust)
        : system_(folder / "更新器.log", progress_, pump_, TransferLimits::download(),
                  std::move(trust)) {}

    // Only the download is real; waiting and starting are stubs that record what the installer
    // asked for.
    TransferResult download(const std::string& url) override { return system_.download(url); }
    void waitForProgramExit() override {}
    bool startProgram(const std::filesystem::path& program) override {
        started.push_back(program);
        return true;
    }
    void report(const std::string& message) override { reports.push_back(message); }

    std::vector<std::filesystem::path> started;
    std::vector<std::string> reports;

private:
    // Declared before system_ so both exist when system_ is built from references to them.
    SilentProgress progress_;
    NoEventPump pump_;
    SystemUpdateEnvironment system_;
};

// One signed release is served three times, each time behind a different certificate; only the one
// from the trusted authority and for the right host name may lead to an install.
TEST(TlsUpdate, InstallsOnlyWhatCameOverAVerifiedConnection) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    TemporaryFolder served;
    ::chmod(served.path.c_str(), 0755);
    std::filesystem::create_directories(served.path / "download");
    // A few MB, so the download takes many TLS records.
    std::string newBytes =
        "\x7f"
        "ELF new program\n";
    // 3 << 20 is 3 MiB, padded with 'x' after the marker text.
    newBytes.resize(3 << 20, 'x');
    testing::writeFile(served.path / "download" / "pk10", newBytes);
    // The manifest signs these exact bytes as 1.5 of 澜星 under the test key, matching what run
    // below claims.
    testing::writeFile(served.path / "download" / "pk10.manifest",
                       testing::manifestText(newBytes, "1.5", "澜星"));
    ::chmod((served.path / "download").c_str(), 0755);

    struct Case {
        const char* name;
        TestCertificates::Pair certificate;
        bool installs;
    };
    for (const Case& c : {Case{"vouched for", certificates.server(), true},
                          Case{"another authority", certificates.otherAuthority(), false},
                          Case{"another host name", certificates.otherHost(), false}}) {
        SCOPED_TRACE(c.name);
        // A fresh front per case, serving the shared folder under that case's certificate.
        TlsFront front({testing::TlsFrontSite::files(c.certificate, served.path)});
        ASSERT_TRUE(front.ok()) << front.error();
        TemporaryFolder folder;
        const std::filesystem::path program = folder.path / "pk10";
        const std::string oldBytes = "#!/bin/sh\necho old\n";
        testing::writeFile(program, oldBytes, 0755);
        // Trusts only the test authority's certificate, so the other authority's certificate
        // should fail verification.
        DownloadingEnvironment environment(folder.path, {certificates.caPem(), {}});
        UpdateInstaller installer(folder.path, ed25519PublicKey(testing::testPrivateKey()),
                                  environment);

        const UpdateOutcome outcome =
            installer.run({"澜星", "1.41", "1.5", front.baseUrl() + "/download/pk10", "pk10"});

        EXPECT_EQ(outcome.installed, c.installs) << outcome.reason;
        EXPECT_EQ(testing::readFile(program), c.installs ? newBytes : oldBytes);
        // The program is started once in every case, whether the new bytes were installed or not.
        EXPECT_EQ(environment.started, std::vector<std::filesystem::path>{program});
        if (!c.installs) {
            EXPECT_THAT(outcome.reason, ::testing::HasSubstr("no trusted TLS connection to"));
        }
    }
}

}  // namespace
}  // namespace pk10
