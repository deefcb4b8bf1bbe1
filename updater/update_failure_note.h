#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pk10 {

// When an update fails, the updater leaves this note beside the program before it starts the old
// program again; the program reads it at start, tells the user why and removes it. It holds the
// reason as UTF-8 text.
inline const std::filesystem::path& updateFailureNoteName() {
    static const std::filesystem::path name(u8"更新失败.txt");
    return name;
}

inline bool writeUpdateFailureNote(const std::filesystem::path& programDir,
                                   std::string_view reason) {
    std::ofstream out(programDir / updateFailureNoteName(), std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out.write(reason.data(), static_cast<std::streamsize>(reason.size())));
}

// The reason, once: the note is removed. Nothing when there is no note or it cannot be read.
// Only its start is read: a reason is a line or two.
inline std::optional<std::string> takeUpdateFailureNote(const std::filesystem::path& programDir) {
    constexpr std::size_t kMostBytes = 4096;
    const std::filesystem::path path = programDir / updateFailureNoteName();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::string reason(kMostBytes, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(reason.data(), static_cast<std::streamsize>(reason.size()));
    const bool read = !in.bad();
    reason.resize(static_cast<std::size_t>(in.gcount()));
    in.close();
    std::filesystem::remove(path, error);
    if (!read) {
        return std::nullopt;
    }
    return reason;
}

}  // namespace pk10
