/*
 * Decides where the program keeps its settings. isInstalledProgram compares the resolved program
 * folder with each known install folder. userConfigDirectory builds the per-user configuration
 * folder from $XDG_CONFIG_HOME or $HOME.
 */
#include "app/program_location.h"

#include <string>
#include <system_error>

namespace pk10 {

namespace {

// Takes the bytes as UTF-8 through char8_t, so non-ASCII folder names do not depend on the native
// narrow encoding.
std::filesystem::path utf8Path(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

bool isInstalledProgram(const std::filesystem::path& programDirectory,
                        std::initializer_list<std::filesystem::path> installedDirectories) {
    if (programDirectory.empty()) {
        return false;
    }
    std::error_code error;
    // weakly_canonical resolves symlinks and "."/".." segments, so differently written spellings
    // of one folder compare equal. A path it cannot resolve counts as not installed.
    const std::filesystem::path program =
        std::filesystem::weakly_canonical(programDirectory, error);
    if (error) {
        return false;
    }
    for (const std::filesystem::path& directory : installedDirectories) {
        if (directory.empty()) {
            continue;
        }
        // A candidate that fails to resolve is skipped; `error` is overwritten by each call.
        const std::filesystem::path installed = std::filesystem::weakly_canonical(directory, error);
        if (!error && program == installed) {
            return true;
        }
    }
    return false;
}

std::filesystem::path userConfigDirectory(std::string_view folder, const char* xdgConfigHome,
                                          const char* home) {
    std::filesystem::path base;
    // A null or relative value falls through to the next source. For example,
    // XDG_CONFIG_HOME="cfg" with HOME="/home/u" gives /home/u/.config/<folder>.
    if (xdgConfigHome != nullptr && std::filesystem::path(xdgConfigHome).is_absolute()) {
        base = xdgConfigHome;
    } else if (home != nullptr && std::filesystem::path(home).is_absolute()) {
        base = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return base / utf8Path(folder);
}

}  // namespace pk10
