#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace pk10 {

// True when the program file lies in one of `installedDirectories`, the folders an install or
// the system's package puts it in (empty ones are skipped). A program run from anywhere else
// (its build folder) owns its folder and keeps its settings in the working directory.
bool isInstalledProgram(const std::filesystem::path& programDirectory,
                        std::initializer_list<std::filesystem::path> installedDirectories);

// The folder `folder` in the user's configuration folder: $XDG_CONFIG_HOME, or ~/.config when
// that is unset, empty or not absolute (as the XDG base-directory rules ask). Empty when
// neither gives an absolute folder.
std::filesystem::path userConfigDirectory(std::string_view folder, const char* xdgConfigHome,
                                          const char* home);

}  // namespace pk10
