// "配置.ini" as anyone who can write the user's files may leave it: read, then written and read
// again, as the program does. Whatever the file held, a key written is read back.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/settings_file.h"

namespace {

// True only for non-empty ASCII letters and digits, so the round-trip check is limited to text
// that needs no escaping or encoding in the file.
bool plain(const std::string& text) {
    return !text.empty() && text.find_first_not_of(
                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ==
                                std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once per process: /dev/shm when it exists, else the temp directory, with the pid in the
    // folder name so parallel fuzz processes keep apart.
    static const std::filesystem::path folder = [] {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        std::filesystem::path made = base / ("pk10-settings-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    static const std::filesystem::path path = folder / "settings.ini";

    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(16);
    const std::string value = input.ConsumeRandomLengthString(16);
    const std::string file = input.ConsumeRemainingBytesAsString();
    // The remaining bytes become the whole file, truncating whatever the previous input left
    // there.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;

    const pk10::SettingsFile settings(path, "澜星PK10平刷冠军单双");
    (void)settings.read("公式期数", "3");
    (void)settings.read(key, "fallback");
    // A failed write, or a key or value that is not plain, is not checked.
    if (settings.write(key, value) && plain(key) && plain(value) &&
        settings.read(key, "fallback") != value) {
        __builtin_trap();
    }
    (void)settings.write("公式期数", "2");
    (void)settings.read("公式期数", "3");
    return 0;
}
