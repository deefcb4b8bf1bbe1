#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

#include "base/clock.h"

namespace pk10 {

struct RecordOptions {
    std::string file;  // empty: the file the program writes
    bool csv = false;
};

// Prints the live record: the summary line, then the entries newest first; with `csv`, the CSV
// header and one line per entry, oldest first. A missing or unreadable file is an error (1).
int runRecord(const RecordOptions& options, const Clock& clock, std::ostream& out,
              std::ostream& err);

void addRecordCommand(CLI::App& app, std::ostream& out, std::ostream& err, int& exitCode);

}  // namespace pk10
