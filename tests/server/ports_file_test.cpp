/*
 * Tests PortsFile, a list of name/port pairs. text() writes them one "name port" line each, in the
 * order given, and port() looks up a name, returning 0 when it is absent. write() replaces the
 * file at a path, while read() and parse() turn text back into pairs and reject any line that
 * strays from that exact form.
 */
#include "server/ports_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

TEST(PortsFile, ReadsWhatItWritesAndRefusesAnythingElse) {
    const PortsFile ports({{"draw", 19200}, {"init", 19300}, {"admin", 19201}});
    EXPECT_EQ(ports.text(), "draw 19200\ninit 19300\nadmin 19201\n");
    EXPECT_EQ(ports.port("init"), 19300);
    EXPECT_EQ(ports.port("other"), 0);

    testing::TemporaryFolder folder;
    const auto path = folder.path / "ports";
    // A stale file is already there, so the write has to replace it.
    std::ofstream(path) << "stale 1\n";
    const Result<void> written = ports.write(path);
    ASSERT_TRUE(written) << written.error();
    const Result<PortsFile> read = PortsFile::read(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->listeners(), ports.listeners());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1)
        << "a temporary file left beside it";

    // The rejected lines cover a missing or empty port, a missing name, 0 and 65536 outside
    // 1..65535, trailing characters, a sign, a blank line and a doubled space.
    for (const char* bad : {"draw\n", "draw \n", " 19200\n", "draw 0\n", "draw 65536\n",
                            "draw 19200x\n", "draw -1\n", "draw 19200\n\n", "draw  19200\n"}) {
        EXPECT_FALSE(PortsFile::parse(bad)) << bad;
    }
    EXPECT_FALSE(PortsFile::read(folder.path / "missing"));
    // The write fails rather than creating the missing folder.
    EXPECT_FALSE(ports.write(folder.path / "missing" / "ports"));
}

}  // namespace
}  // namespace pk10
