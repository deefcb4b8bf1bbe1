/*
 * Builds a temporary folder holding a file, an empty file, a folder, a FIFO and a symlink. It
 * checks which of them FileBody::open accepts and that appendTo reads each one whole, and that
 * appendTo reports a file truncated after opening.
 */
#include "server/http/file_body.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

// Only a regular file opens (a FIFO without hanging on a writer), and its content is read
// back whole; a file cut short since it was opened says so.
TEST(FileBody, OpensRegularFilesOnlyAndReadsThemWhole) {
    testing::TemporaryFolder folder;
    // The leading NUL byte checks that reading is binary-safe; the 70,000 further bytes make a
    // body of 70,004 bytes.
    const std::string content = std::string("MZ\0\1", 4) + std::string(70'000, 'x');
    std::ofstream(folder.path / "file", std::ios::binary) << content;
    std::ofstream(folder.path / "empty", std::ios::binary).close();
    std::filesystem::create_directory(folder.path / "folder");
    ASSERT_EQ(::mkfifo((folder.path / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder.path / "file", folder.path / "link");
    const struct {
        const char* name;
        bool opens;
        std::string content;
    } cases[] = {
        {"file", true, content}, {"empty", true, ""},   {"link", true, content},
        {"missing", false, ""},  {"folder", false, ""}, {"fifo", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = FileBody::open(folder.path / c.name);
        ASSERT_EQ(body != nullptr, c.opens);
        if (body) {
            EXPECT_EQ(body->size(), c.content.size());
            // The "before:" prefix must survive, showing that appendTo appends rather than
            // replaces.
            std::string read = "before:";
            EXPECT_TRUE(body->appendTo(read));
            EXPECT_EQ(read, "before:" + c.content);
        }
    }
    const auto body = FileBody::open(folder.path / "file");
    ASSERT_TRUE(body);
    // The file shrinks to 100 bytes after opening. appendTo returns false, yet the 100 bytes it
    // did read remain in the string.
    std::filesystem::resize_file(folder.path / "file", 100);
    std::string read;
    EXPECT_FALSE(body->appendTo(read));
    EXPECT_EQ(read, content.substr(0, 100));
}

}  // namespace
}  // namespace pk10
