/*
 * Computes per-item statistics for one car position over the newest draws of a draw file, and
 * prints them as CSV or as an aligned text table. Every column comes from kTrendColumns: its
 * csvName heads the CSV, its commandCaption heads the table, and trendCellText gives each row's
 * cell, so both outputs share one column order. The window is the file's tail, because draw files
 * are oldest first.
 */
#include "cli/trend_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "cli/draw_file.h"
#include "draws/trend_columns.h"
#include "draws/trend_statistics.h"

namespace pk10 {
namespace {

std::string csvHeader() {
    std::string header;
    for (const TrendColumn& column : kTrendColumns) {
        header += header.empty() ? "" : ",";
        header += column.csvName;
    }
    return header;
}

std::vector<std::string> cellsOf(const TrendRow& row) {
    std::vector<std::string> cells;
    for (const TrendColumn& column : kTrendColumns) {
        cells.push_back(trendCellText(row, column));
    }
    return cells;
}

// Terminal columns of a UTF-8 text: the items 单双大小 take two columns, like "01".
std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            ++width;
        } else if (byte >= 0xE0) {
            width += 2;
        }
    }
    return width;
}

void writeTable(const std::vector<TrendRow>& rows, std::ostream& out) {
    std::vector<std::string> header;
    for (const TrendColumn& column : kTrendColumns) {
        header.emplace_back(column.commandCaption);
    }
    std::vector<std::vector<std::string>> lines{header};
    for (const TrendRow& row : rows) {
        lines.push_back(cellsOf(row));
    }
    // Each width is the widest display text in that column across the header and every row.
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], displayWidth(line[i]));
        }
    }
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A column of width 3 holding "5" gets two pad spaces after the two-space gap, so that
            // cell is written as four spaces and then "5".
            const std::string pad(widths[i] - displayWidth(line[i]), ' ');
            // The item reads from the left, the figures line up on their last digit.
            text += i == 0 ? line[i] + pad : "  " + pad + line[i];
        }
        out << text << "\n";
    }
}

}  // namespace

int runTrend(const TrendOptions& options, std::ostream& out, std::ostream& err) {
    // These checks repeat the command-line ones so runTrend also holds when called directly. Bad
    // arguments return 2 and file problems return 1.
    if (options.count < 1) {
        err << "pk10-plan: --count must be at least 1\n";
        return 2;
    }
    if (options.position < 1 || options.position > kTrendPositions) {
        err << "pk10-plan: --position must be 1.." << kTrendPositions << "\n";
        return 2;
    }
    const std::optional<std::vector<Draw>> draws = readDrawFile(options.drawsFile, err);
    if (!draws) {
        return 1;
    }
    if (draws->empty()) {
        err << "pk10-plan: " << options.drawsFile << " holds no draws\n";
        return 1;
    }
    const std::size_t wanted = static_cast<std::size_t>(options.count);
    if (draws->size() < wanted) {
        err << "pk10-plan: " << options.drawsFile << " holds " << draws->size()
            << " draws, fewer than " << options.count << "; using all of them\n";
    }
    // last() takes the newest draws because the file is oldest first. With 30 draws and --count
    // 100, the warning above is printed and the window holds all 30.
    const std::span<const Draw> window =
        std::span<const Draw>(*draws).last(std::min(wanted, draws->size()));
    const TrendResult trend = trendStatistics(window, options.position);
    if (!trend.ok()) {
        err << "pk10-plan: " << options.drawsFile << ": " << trend.error << "\n";
        return 1;
    }
    if (options.csv) {
        // CSV lines end in CR LF, while the table's lines end in LF.
        out << csvHeader() << "\r\n";
        for (const TrendRow& row : trend.rows) {
            const auto cells = cellsOf(row);
            for (std::size_t i = 0; i < cells.size(); ++i) {
                out << (i == 0 ? "" : ",") << cells[i];
            }
            out << "\r\n";
        }
        return 0;
    }
    // The window is not empty here, since the file held at least one draw, so front and back give
    // the oldest and the newest period shown.
    out << "position " << options.position << ", " << window.size() << " draws, periods "
        << window.front().period << " to " << window.back().period << "\n";
    writeTable(trend.rows, out);
    out << kTrendIndependence << "\n";
    return 0;
}

void addTrendCommand(CLI::App& app, std::ostream& out, std::ostream& err, int& exitCode) {
    auto options = std::make_shared<TrendOptions>();
    CLI::App* command = app.add_subcommand(
        "trend", "Print how often each number, odd/even and big/small came at one position");
    command->add_option("--draws", options->drawsFile, "CSV of draws, oldest first")->required();
    command->add_option("--count", options->count, "Newest draws to look at")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    command->add_option("--position", options->position, "Position 1..10 (1 is 冠军)")
        ->capture_default_str()
        ->check(CLI::Range(1, kTrendPositions));
    command->add_flag("--csv", options->csv, "CSV, items 01..10, 单, 双, 大, 小");
    command->callback(
        [options, &out, &err, &exitCode] { exitCode = runTrend(*options, out, err); });
}

}  // namespace pk10
