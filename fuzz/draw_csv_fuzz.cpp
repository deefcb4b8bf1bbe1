// A draw file as the service's import and --replay and pk10-plan backtest read it: the CSV
// rows, then the service's checks and the draws it would store. Every row read has a draw
// value; every row the service accepts becomes one stored draw with a readable time.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "draws/draw_csv.h"
#include "server/calls/draw_texts.h"
#include "server/store/draw_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        return (base / ("pk10-draws-fuzz-" + std::to_string(::getpid()) + ".csv")).string();
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::istringstream in(bytes);
    const auto file = pk10::readDrawCsv(in);
    if (file) {
        for (const pk10::Draw& draw : *file) {
            if (draw.period <= 0 || draw.cars.size() != 10 || draw.drawValue < 3) {
                __builtin_trap();
            }
        }
    }

    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::vector<pk10::CsvDraw> draws;
    std::string error;
    if (pk10::loadDrawFile(path, draws, error)) {
        const std::vector<pk10::StoredDraw> stored = pk10::toStoredDraws(draws, 1500000000, 300);
        if (stored.size() != draws.size()) {
            __builtin_trap();
        }
        for (const pk10::StoredDraw& draw : stored) {
            if (!pk10::parseCivilTime(draw.drawTime)) {
                __builtin_trap();
            }
            (void)pk10::drawValueOf(draw.numbers);
        }
    }
    return 0;
}
