#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

namespace pk10 {

struct TrendOptions {
    std::string drawsFile;
    int count = 100;
    int position = 1;
    bool csv = false;
};

// Prints the trend of every item at one position over the newest `count` draws of a draw file:
// an aligned table and a reminder that draws are independent, or with `csv` the CSV header and a
// line per item. A file holding fewer draws is used whole and stderr says so.
int runTrend(const TrendOptions& options, std::ostream& out, std::ostream& err);

void addTrendCommand(CLI::App& app, std::ostream& out, std::ostream& err, int& exitCode);

}  // namespace pk10
