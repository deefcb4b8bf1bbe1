/*
 * Tests a settings store kept as a file named 配置.ini in a given folder, with one section named by
 * the product title. Reads give the caller's default when the file, section or key is missing or
 * the file cannot be read, and they create nothing. Writes produce GBK text with CRLF line ends,
 * create the file and section as needed and leave no ".tmp" file behind. Files in UTF-8, with or
 * without a byte order mark, are read and then rewritten as GBK. Each test gets its own temporary
 * folder, and putBytes and bytes() handle the raw file contents.
 */
#include "ui/settings_file.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    SettingsFileTest() { file = SettingsFile::inDirectory(directory, "澜星PK10平刷冠军单双"); }

    void putBytes(std::string_view bytes) { std::ofstream(file.path(), std::ios::binary) << bytes; }
    std::string bytes() const {
        std::ifstream in(file.path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing::TemporaryFolder temporary;
    // Declared after temporary, so temporary is built first and its path is ready here; file is
    // assigned in the constructor body, after all members exist.
    std::filesystem::path directory = temporary.path;
    SettingsFile file;
};

TEST_F(SettingsFileTest, MissingFileGivesTheDefaultAndCreatesNothing) {
    EXPECT_TRUE(file.path().filename() == std::filesystem::path(u8"配置.ini"));
    EXPECT_EQ(file.read("公式期数", "3"), "3");
    // The default is trimmed too: trailing blanks in "one two  " are dropped, giving "one two".
    EXPECT_EQ(file.read("公式期数", "one two  "), "one two");
    // With no file present, marking it hidden must not create it.
    file.setHidden();
    EXPECT_FALSE(std::filesystem::exists(file.path()));
}

TEST_F(SettingsFileTest, WritesGbkWithCrLfAndCreatesFileAndSection) {
    ASSERT_TRUE(file.write("公式期数", "2"));
    // "[澜星PK10平刷冠军单双]\r\n公式期数=2\r\n" in GBK.
    EXPECT_EQ(bytes(),
              "[\xC0\xBD\xD0\xC7PK10\xC6\xBD\xCB\xA2\xB9\xDA\xBE\xFC\xB5\xA5\xCB\xAB]\r\n"
              "\xB9\xAB\xCA\xBD\xC6\xDA\xCA\xFD=2\r\n");
    EXPECT_EQ(file.read("公式期数", "3"), "2");
    ASSERT_TRUE(file.write("公式期数", "1"));
    EXPECT_EQ(file.read("公式期数", "3"), "1");
    // The write goes through a path-plus-".tmp" file, and that file must be gone once write
    // returns.
    EXPECT_FALSE(std::filesystem::exists(file.path().string() + ".tmp"));
}

TEST_F(SettingsFileTest, ReadsLikeTheProfileFunctions) {
    // Same file, but with a plain ASCII section, so the cases below need no GBK bytes.
    SettingsFile plain(file.path(), "section1");
    putBytes(
        "[other]\r\nname1=no\r\n[ section1 ]\r\nname1=val1\r\nname2=\"val2\"\r\nname3\r\n"
        "  name4  =  a b  \r\nname1=second\r\n[section2]\r\n");
    constexpr std::array<std::pair<std::string_view, std::string_view>, 6> cases{{
        {"name1", "val1"},     // the first occurrence wins
        {"NaMe1", "val1"},     // names match without regard to case
        {"name2", "val2"},     // one pair of quotes is dropped
        {"name3", "default"},  // a line without "=" is no key
        {"name4", "a b"},      // blanks around key and value are trimmed
        {"notakey", "default"},
    }};
    for (const auto& [key, value] : cases) {
        EXPECT_EQ(plain.read(key, "default"), value) << key;
    }
    // [section2] exists but holds no keys, so the lookup falls back to "d".
    EXPECT_EQ(SettingsFile(file.path(), "SECTION2").read("x", "d"), "d");
}

TEST_F(SettingsFileTest, NewKeyGoesAfterTheLastKeyOfItsSection) {
    SettingsFile app1(file.path(), "App1");
    // The [App2] section uses bare LF endings; after the writes every line ends in CRLF.
    putBytes("[App1]\r\nkey1=string1\r\n\r\n[App2]\nkey4=string4\n");
    ASSERT_TRUE(app1.write("key2", "string2"));
    ASSERT_TRUE(SettingsFile(file.path(), "app2").write("KEY4", "new"));
    ASSERT_TRUE(SettingsFile(file.path(), "App3").write("key5", "string5"));
    // key2 goes straight after key1, ahead of the blank line. KEY4 replaces key4 under the
    // caller's spelling, and the missing [App3] is appended at the end.
    EXPECT_EQ(bytes(),
              "[App1]\r\nkey1=string1\r\nkey2=string2\r\n\r\n[App2]\r\nKEY4=new\r\n"
              "[App3]\r\nkey5=string5\r\n");
}

TEST_F(SettingsFileTest, UnreadableFileGivesTheDefault) {
    // A folder where the file should be opens but cannot be read.
    std::filesystem::create_directory(file.path());
    EXPECT_EQ(file.read("公式期数", "3"), "3");
    // Writing over a directory fails and leaves the directory in place.
    EXPECT_FALSE(file.write("公式期数", "2"));
    EXPECT_TRUE(std::filesystem::is_directory(file.path()));
}

// "[澜星PK10平刷冠军单双]\r\n公式期数=" in GBK.
constexpr std::string_view kGbkHead =
    "[\xC0\xBD\xD0\xC7PK10\xC6\xBD\xCB\xA2\xB9\xDA\xBE\xFC\xB5\xA5\xCB\xAB]\r\n"
    "\xB9\xAB\xCA\xBD\xC6\xDA\xCA\xFD=";

// In every case the read finds the first value "2". A write then collapses the file into a single
// GBK section, even when an older GBK section follows the UTF-8 one.
TEST_F(SettingsFileTest, Utf8FileIsReadAndRewrittenAsGbkWithOneSection) {
    const std::string utf8 = "[澜星PK10平刷冠军单双]\r\n公式期数=2\r\n";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-8", utf8},
        {"UTF-8 with byte order mark", "\xEF\xBB\xBF" + utf8},
        {"LF line ends", "\xEF\xBB\xBF[澜星PK10平刷冠军单双]\n公式期数=2\n"},
        // What an earlier write made of a UTF-8 file: a second section in GBK.
        {"UTF-8 then GBK", utf8 + std::string(kGbkHead) + "1\r\n"},
    };
    for (const auto& c : cases) {
        putBytes(c.bytes);
        EXPECT_EQ(file.read("公式期数", "3"), "2") << c.what;
        ASSERT_TRUE(file.write("公式期数", "1")) << c.what;
        EXPECT_EQ(bytes(), std::string(kGbkHead) + "1\r\n") << c.what;
        EXPECT_EQ(file.read("公式期数", "3"), "1") << c.what;
    }
}

TEST_F(SettingsFileTest, UnwritableDirectoryReportsFailure) {
    SettingsFile nowhere(directory / "missing" / "配置.ini", "s");
    EXPECT_FALSE(nowhere.write("k", "v"));
}

}  // namespace
}  // namespace pk10
