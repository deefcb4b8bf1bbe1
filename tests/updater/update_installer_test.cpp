/*
 * Tests UpdateInstaller against a FakeEnvironment that answers each URL from a map of canned
 * TransferResults, so no network is used. SetUp writes the old program and offers the new bytes
 * with a manifest signed under the test key at the download address plus ".manifest". Each run
 * builds a fresh installer with the test key's public half and asks it to replace release 1.41
 * with 1.5 of 澜星. The checks look at the program file, its permissions, the folder's contents, and
 * what the environment was asked to start, wait for and report.
 */
#include "updater/update_installer.h"

#include <gtest/gtest.h>

#include <map>

#include "updater/update_fixture.h"

namespace pk10 {
namespace {

using testing::TemporaryFolder;

class FakeEnvironment final : public UpdateEnvironment {
public:
    // An address missing from the map gets a default TransferResult, which the "unreachable" case
    // turns into "cannot reach".
    TransferResult download(const std::string& url) override {
        const auto found = responses.find(url);
        return found == responses.end() ? TransferResult{} : found->second;
    }
    // Counted so a test can check the installer waited for the old program before replacing it.
    void waitForProgramExit() override { ++waits; }
    bool startProgram(const std::filesystem::path& program) override {
        started.push_back(program);
        return true;
    }
    void report(const std::string& message) override { reports.push_back(message); }

    std::map<std::string, TransferResult> responses;
    std::vector<std::filesystem::path> started;
    std::vector<std::string> reports;
    int waits = 0;
};

// Port 1 is never contacted; the address only serves as a key in responses.
constexpr const char* kAddress = "http://127.0.0.1:1/download/pk10";

class UpdateInstallerTest : public ::testing::Test {
protected:
    // Also called again by tests to reset the program and the offer between cases.
    void SetUp() override {
        testing::writeFile(program, oldBytes, 0755);
        offer(newBytes, manifestOf(newBytes));
    }
    static std::string manifestOf(const std::string& bytes, const std::string& version = "1.5",
                                  const std::string& product = "澜星") {
        return testing::manifestText(bytes, version, product);
    }
    // Clearing first drops any .sig or failure answer an earlier case left in the map.
    void offer(const std::string& bytes, const std::string& manifest) {
        environment.responses.clear();
        environment.responses[kAddress] = {TransferFailure::none, 200, bytes, ""};
        environment.responses[std::string(kAddress) + ".manifest"] = {TransferFailure::none, 200,
                                                                      manifest, ""};
    }
    // The name defaults to "pk10.exe" while the file on disk is "pk10", so each run also tests the
    // suffix lookup.
    UpdateOutcome run(const std::string& name = "pk10.exe") {
        UpdateInstaller installer(folder.path, ed25519PublicKey(testing::testPrivateKey()),
                                  environment);
        return installer.run({"澜星", "1.41", "1.5", kAddress, name});
    }

    TemporaryFolder folder;
    std::filesystem::path program = folder.path / "pk10";
    std::string oldBytes = "#!/bin/sh\necho old\n";
    std::string newBytes =
        "\x7f"
        "ELF new program";
    FakeEnvironment environment;
};

TEST_F(UpdateInstallerTest, InstallsASignedProgramAndStartsIt) {
    const UpdateOutcome outcome = run();
    EXPECT_TRUE(outcome.installed) << outcome.reason;
    EXPECT_EQ(testing::readFile(program), newBytes);
    // The new file keeps the old program's 0755 mode.
    EXPECT_EQ(std::filesystem::status(program).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    EXPECT_EQ(environment.started, std::vector<std::filesystem::path>{program});
    EXPECT_GE(environment.waits, 1);
    EXPECT_TRUE(environment.reports.empty());
    // Only the program is left in the folder, so nothing downloaded or temporary stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);
}

TEST_F(UpdateInstallerTest, AnythingWrongLeavesTheOldProgramAndStartsItAgain) {
    const std::string manifest = manifestOf(newBytes);
    std::string flipped = manifest;
    // Changes the character before the last one between 'a' and 'b', so the manifest no longer
    // matches what was signed.
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == 'a' ? 'b' : 'a';
    std::string otherSize = manifest;
    // Replaces "size: " and the character after it with "size: 9", so the stated size changes
    // while the old signature stays.
    otherSize.replace(otherSize.find("size: "), 7, "size: 9");
    const std::string older =
        "\x7f"
        "ELF old release 1.30";
    const std::string text = "just text";
    const std::string manifestAddress = std::string(kAddress) + ".manifest";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* reason;
    };
    // Each case changes what the fake serves and names a substring its failure reason must
    // contain.
    const std::vector<Case> cases{
        {"tampered download", [&] { offer(newBytes + "x", manifest); }, "not the file"},
        {"the download of another release", [&] { offer(older, manifest); }, "not the file"},
        {"tampered manifest", [&] { offer(newBytes, otherSize); }, "not signed by the maker"},
        {"tampered signature", [&] { offer(newBytes, flipped); }, "not signed by the maker"},
        {"not a manifest", [&] { offer(newBytes, "ABCD"); }, "not a release manifest"},
        // Whoever answers init may offer an older release the maker once signed as "1.5".
        {"an older release", [&] { offer(older, manifestOf(older, "1.30")); },
         "version 1.30, which is not newer than the running 1.41"},
        {"the running release", [&] { offer(newBytes, manifestOf(newBytes, "1.41")); },
         "not newer"},
        {"another product", [&] { offer(newBytes, manifestOf(newBytes, "1.5", "其他")); },
         "the release is of 其他, not of 澜星"},
        {"an older release's signature file only",
         [&] {
             // The manifest is gone and only a .sig made over the older bytes is offered, which
             // must still be refused.
             environment.responses[kAddress] = {TransferFailure::none, 200, older, ""};
             environment.responses[manifestAddress] = {TransferFailure::none, 404, "gone", ""};
             environment.responses[std::string(kAddress) + ".sig"] = {
                 TransferFailure::none, 200, testing::signatureText(older), ""};
         },
         ".sig signs the file alone"},
        {"missing manifest",
         [&] {
             environment.responses[manifestAddress] = {TransferFailure::none, 404, "gone", ""};
         },
         "has no signed manifest"},
        {"stalled",
         [&] {
             // The failure's message must reach the reason, as the expected text repeats part of
             // it.
             environment.responses[kAddress] = {TransferFailure::stalled, 200, "",
                                                "the download stalled: under 1.0 KB/s for 30 s"};
         },
         "stalled: under 1.0 KB/s for 30 s"},
        {"cancelled",
         [&] {
             environment.responses[kAddress] = {TransferFailure::cancelled, 200, "",
                                                "the download was cancelled"};
         },
         "cancelled"},
        {"unreachable", [&] { environment.responses.clear(); }, "cannot reach"},
        {"not a program", [&] { offer(text, manifestOf(text)); }, "not a program"},
    };
    for (const auto& c : cases) {
        // SetUp restores the old program and the normal offer before each case changes it.
        SetUp();
        environment.started.clear();
        environment.reports.clear();
        c.arrange();
        const UpdateOutcome outcome = run();
        EXPECT_FALSE(outcome.installed) << c.what;
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos)
            << c.what << ": " << outcome.reason;
        EXPECT_EQ(testing::readFile(program), oldBytes) << c.what;
        EXPECT_EQ(environment.started, std::vector<std::filesystem::path>{program}) << c.what;
        // Each failure is reported exactly once, and the old program is still started.
        EXPECT_EQ(environment.reports.size(), 1U) << c.what;
    }
}

TEST_F(UpdateInstallerTest, FindsTheProgramWithOrWithoutExe) {
    EXPECT_TRUE(run("pk10.exe").installed);
    // The second run installs again although the file already holds the new bytes, since the
    // running version comes from the arguments.
    EXPECT_TRUE(run("pk10").installed);
    const UpdateOutcome missing = run("other.exe");
    EXPECT_FALSE(missing.installed);
    // Reports are not cleared between runs, so the one report comes from "other.exe" and the two
    // installs made none.
    EXPECT_EQ(environment.reports.size(), 1U);
}

}  // namespace
}  // namespace pk10
