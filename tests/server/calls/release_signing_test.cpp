/*
 * Exercises ReleaseSigning against real files in a private temporary folder. Key generation writes
 * a hex seed and its public key, and signing writes a .manifest beside the release, which
 * readReleaseManifest must accept under the matching public key. The fixture makes a fresh folder
 * for each test and removes it afterwards. Further tests sign with the key pair kept in the source
 * tree, refuse broken keys, product or version text that would break the manifest, and missing
 * files, and check which version strings may be signed.
 */
#include "server/calls/release_signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/release_manifest.h"

namespace pk10 {
namespace {

std::string readFile(const std::filesystem::path& path) {
    // A missing file leaves nothing to stream, so the result is an empty string rather than an
    // error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    // Truncates any existing content, so a file rewritten in a loop holds only the latest text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string trimmed(std::string text) {
    // Strips only trailing CR and LF. If the text is all line ends, find_last_not_of gives npos,
    // npos + 1 wraps to 0, and the whole text is erased.
    text.erase(text.find_last_not_of("\r\n") + 1);
    return text;
}

class ReleaseSigningTest : public ::testing::Test {
protected:
    // Deletes the folder and every file a test wrote there, keys included.
    ~ReleaseSigningTest() override { std::filesystem::remove_all(folder); }

    // Made before `key` is: a folder assigned in the constructor body came too late, and the
    // key went to the working folder, shared by tests running at once.
    static std::filesystem::path freshFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pk10-sign-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // buffer. It also creates the folder with owner-only access.
        return ::mkdtemp(pattern.data());
    }

    std::filesystem::path folder = freshFolder();
    std::string key = (folder / "release.key").string();
    std::string error;
};

TEST_F(ReleaseSigningTest, KeygenAndSignRoundTripThroughVerify) {
    ASSERT_TRUE(ReleaseSigning::generateKey(key, error)) << error;
    const std::string keyText = readFile(key);
    const std::string pubText = readFile(key + ".pub");
    // 65 bytes in both files: 64 hex digits for a 32-byte key, then a closing newline.
    ASSERT_EQ(keyText.size(), 65U);
    ASSERT_EQ(pubText.size(), 65U);
    EXPECT_EQ(keyText.back(), '\n');
    // Only lowercase hex is allowed: the first character outside the set must be the newline at
    // position 64.
    EXPECT_EQ(keyText.find_first_not_of("0123456789abcdef"), 64U) << keyText;
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    // Only the permission bits are compared, so the file-type bits in st_mode do not matter.
    EXPECT_EQ(info.st_mode & 0777, 0600U) << "the private key is the owner's alone";

    const std::string seed = hexToBytes(trimmed(keyText));
    const std::string publicKey = hexToBytes(trimmed(pubText));
    // The public file must be derived from the private seed, not written as an unrelated key.
    EXPECT_EQ(ed25519PublicKey(seed), publicKey);

    const std::string release = (folder / "pk10-update.exe").string();
    // The explicit length of 11 keeps the embedded NUL and the bytes after it, so signing is
    // checked on content that is not a C string.
    const std::string content = std::string(
        "\x7f"
        "ELF\0binary",
        11);
    writeFile(release, content);
    ASSERT_TRUE(ReleaseSigning::signRelease(key, release, "澜星", "1.42", error)) << error;
    const auto manifest = readReleaseManifest(readFile(release + ".manifest"), publicKey);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->product, "澜星");
    EXPECT_EQ(manifest->version, "1.42");
    EXPECT_TRUE(manifest->describes(content));
    // One extra byte must fail describes, so the manifest covers the exact content and not just a
    // prefix of it.
    EXPECT_FALSE(manifest->describes(content + "x"));
    // Signing writes only the manifest, no separate signature file.
    EXPECT_FALSE(std::filesystem::exists(release + ".sig"));

    // A second pair is a different key; the first is never overwritten.
    EXPECT_FALSE(ReleaseSigning::generateKey(key, error));
    EXPECT_EQ(readFile(key), keyText);
    const std::string other = (folder / "other.key").string();
    ASSERT_TRUE(ReleaseSigning::generateKey(other, error)) << error;
    // A key generated at another path differs from the first.
    EXPECT_NE(readFile(other), keyText);
}

TEST_F(ReleaseSigningTest, SignsWithTheKeyFilesTheUpdaterIsBuiltFrom) {
    // PK10_SOURCE_DIR is joined to the literal, so the key files come from the source tree rather
    // than the temporary folder.
    const std::string testKey = PK10_SOURCE_DIR "/tests/updater/keys/test.key";
    const std::string publicKey =
        hexToBytes(trimmed(readFile(PK10_SOURCE_DIR "/tests/updater/keys/test.pub")));
    const std::string release = (folder / "update").string();
    writeFile(release, "#!/bin/sh\necho new\n");
    ASSERT_TRUE(ReleaseSigning::signRelease(testKey, release, "澜星", "2.00", error)) << error;
    const auto manifest = readReleaseManifest(readFile(release + ".manifest"), publicKey);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_TRUE(manifest->describes(readFile(release)));
}

TEST_F(ReleaseSigningTest, RefusesWhatIsNoKeyOrNoFile) {
    const std::string release = (folder / "update").string();
    writeFile(release, "x");
    // Each text fails differently: it is empty, too short, one hex digit short of 64, or 64
    // characters that open with non-hex letters.
    constexpr std::array<std::string_view, 4> badKeys{
        "", "abc\n", "0c703727bcb689938d7d8120507b43a159b1218e0f7e5180389decb75f6043c\n",
        "zz703727bcb689938d7d8120507b43a159b1218e0f7e5180389decb75f6043c9\n"};
    for (const std::string_view text : badKeys) {
        writeFile(key, std::string(text));
        EXPECT_FALSE(ReleaseSigning::signRelease(key, release, "澜星", "2", error)) << text;
        // A refused signing must leave no manifest behind, and this is checked after every
        // attempt.
        EXPECT_FALSE(std::filesystem::exists(release + ".manifest")) << text;
    }
    // A version or product that would not stay on its line of the manifest.
    writeFile(key, readFile(PK10_SOURCE_DIR "/tests/updater/keys/test.key"));
    // A newline in the version, an empty product and a leading space in the version are each
    // refused before any manifest is written.
    for (const auto& [product, version] : std::array<std::pair<const char*, const char*>, 3>{
             {{"澜星", "2\nversion: 9"}, {"", "2"}, {"澜星", " 2"}}}) {
        EXPECT_FALSE(ReleaseSigning::signRelease(key, release, product, version, error)) << version;
        EXPECT_FALSE(std::filesystem::exists(release + ".manifest")) << version;
    }
    ASSERT_TRUE(std::filesystem::remove(key));
    // With the key file removed, signing fails. Key generation also fails when the parent folder
    // does not exist, rather than creating that folder.
    EXPECT_FALSE(ReleaseSigning::signRelease(key, release, "澜星", "2", error));
    EXPECT_FALSE(ReleaseSigning::generateKey((folder / "missing" / "k").string(), error));
}

// The updater reads a version as a decimal number (1.5 is newer than 1.41); dpkg compares the
// digits after the point as a whole number (1.5 is older than 1.41). Only versions both read
// whole and order alike are signed: as many digits after the point as the program's own.
TEST_F(ReleaseSigningTest, SignsOnlyVersionsTheUpdaterAndDpkgOrderAlike) {
    const std::string testKey = PK10_SOURCE_DIR "/tests/updater/keys/test.key";
    const std::string release = (folder / "update").string();
    writeFile(release, "x");
    struct Case {
        const char* version;
        const char* refusal;  // nullptr: signed
    };
    // Each refusal is a piece of text the error message must contain, so rewording a refusal
    // message breaks this table.
    for (const Case& c : std::vector<Case>{
             {"1.42", nullptr},
             {"2.00", nullptr},
             {"10.05", nullptr},
             {"v1.42", "which the updater reads as 0"},
             {"1.42-rc1", "which the updater reads as 1.42"},
             {"1.4.2", "which the updater reads as 1.4"},
             {"1e2", "digits, a point and 2 digits"},
             {"1.5", "2 digits after the point, as 1.41 has"},
             {"1.420", "2 digits after the point, as 1.41 has"},
             {"2", "2 digits after the point, as 1.41 has"},
             {"01.42", "digits, a point and 2 digits"},
             {"0.00", "newer than no version"},
         }) {
        SCOPED_TRACE(c.version);
        // Any manifest from an earlier signed case is removed first, so the existence check sees
        // only this case's result.
        std::filesystem::remove(release + ".manifest");
        const bool signedIt =
            ReleaseSigning::signRelease(testKey, release, "澜星", c.version, error);
        EXPECT_EQ(signedIt, c.refusal == nullptr) << error;
        EXPECT_EQ(std::filesystem::exists(release + ".manifest"), c.refusal == nullptr);
        if (c.refusal != nullptr) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        }
    }
}

}  // namespace
}  // namespace pk10
