/*
 * Opens the draw CSV in binary mode and parses it with readDrawCsv. An open failure or a parse
 * failure is written to `err` with the path, and yields nullopt.
 */
#include "cli/draw_file.h"

#include <fstream>

#include "draws/draw_csv.h"

namespace pk10 {

std::optional<std::vector<Draw>> readDrawFile(const std::string& path, std::ostream& err) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        err << "pk10-plan: cannot read " << path << "\n";
        return std::nullopt;
    }
    Result<std::vector<Draw>> draws = readDrawCsv(file);
    if (!draws) {
        err << "pk10-plan: " << path << ": " << draws.error() << "\n";
        return std::nullopt;
    }
    return std::move(draws).value();
}

}  // namespace pk10
