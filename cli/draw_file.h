#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "draws/draw.h"

namespace pk10 {

// The draws of a CSV file the command was given; nullopt after saying on `err` why the file
// cannot be read (the command then exits 1).
std::optional<std::vector<Draw>> readDrawFile(const std::string& path, std::ostream& err);

}  // namespace pk10
