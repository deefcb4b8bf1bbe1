#include "cli/draw_file.h"

#include <fstream>

namespace pk10 {

std::optional<DrawCsvResult> readDrawFile(const std::string& path, std::ostream& err) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        err << "pk10-plan: cannot read " << path << "\n";
        return std::nullopt;
    }
    DrawCsvResult draws = readDrawCsv(file);
    if (!draws.ok()) {
        err << "pk10-plan: " << path << ": " << draws.error << "\n";
        return std::nullopt;
    }
    return draws;
}

}  // namespace pk10
