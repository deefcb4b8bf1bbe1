/*
 * Tests isInstalledProgram and userConfigDirectory. isInstalledProgram decides, from the program's
 * folder and a list of install folders, whether the program runs installed. userConfigDirectory
 * picks the per-user settings folder from the XDG and home values. The first two tests build real
 * folders and a symbolic link under a temporary root, so paths are compared as the file system
 * resolves them.
 */
#include "app/program_location.h"

#include <gtest/gtest.h>

#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

using testing::TemporaryFolder;

TEST(ProgramLocation, OnlyTheInstalledFolderMakesAnInstalledProgram) {
    TemporaryFolder root;
    const std::filesystem::path bin = root.path / "usr/bin";
    const std::filesystem::path build = root.path / "build/app";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(build);
    // The link shows that a folder reached through root/bin still counts as usr/bin.
    std::filesystem::create_directory_symlink(bin, root.path / "bin");

    EXPECT_TRUE(isInstalledProgram(bin, {bin}));
    EXPECT_TRUE(isInstalledProgram(root.path / "bin", {bin})) << "reached through a link";
    // A trailing separator names the same folder, so it must still match.
    EXPECT_TRUE(isInstalledProgram(root.path / "usr/bin/", {bin}));
    EXPECT_FALSE(isInstalledProgram(build, {bin}));
    // A parent of the install folder does not count as the install folder.
    EXPECT_FALSE(isInstalledProgram(root.path / "usr", {bin}));
    EXPECT_FALSE(isInstalledProgram(build, {""})) << "a build without an install folder";
    // An empty program folder matches nothing, even an empty install folder.
    EXPECT_FALSE(isInstalledProgram("", {bin}));
    EXPECT_FALSE(isInstalledProgram("", {""}));
}

// A build configured for /usr/local but installed by its package runs from /usr/bin.
TEST(ProgramLocation, EitherTheBuildsOrThePackagesFolderMakesAnInstalledProgram) {
    TemporaryFolder root;
    const std::filesystem::path local = root.path / "usr/local/bin";
    const std::filesystem::path packaged = root.path / "usr/bin";
    const std::filesystem::path build = root.path / "build/app";
    for (const auto& folder : {local, packaged, build}) {
        std::filesystem::create_directories(folder);
    }

    EXPECT_TRUE(isInstalledProgram(local, {local, packaged}));
    EXPECT_TRUE(isInstalledProgram(packaged, {local, packaged}));
    // An empty or missing entry in the list is passed over, so the other entry still decides.
    EXPECT_TRUE(isInstalledProgram(packaged, {"", packaged})) << "no install folder compiled in";
    EXPECT_TRUE(isInstalledProgram(packaged, {root.path / "missing", packaged}))
        << "an install folder that does not exist";
    EXPECT_FALSE(isInstalledProgram(build, {local, packaged}));
    EXPECT_FALSE(isInstalledProgram(root.path / "usr", {local, packaged}));
}

TEST(ProgramLocation, ConfigFolderFollowsTheBaseDirectoryRules) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // An absolute XDG value is used as given. An unset, empty or relative one falls back to
    // home/.config. With no home, or a relative one, the result is empty.
    const Case cases[] = {
        {"/x/conf", "/home/u", "/x/conf/澜星PK10平刷冠军单双"},
        {nullptr, "/home/u", "/home/u/.config/澜星PK10平刷冠军单双"},
        {"", "/home/u", "/home/u/.config/澜星PK10平刷冠军单双"},
        {"relative/conf", "/home/u", "/home/u/.config/澜星PK10平刷冠军单双"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userConfigDirectory("澜星PK10平刷冠军单双", c.xdg, c.home).string(), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

}  // namespace
}  // namespace pk10
