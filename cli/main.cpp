/*
 * Builds the command line, registers the five subcommands against one shared exitCode, and parses,
 * which runs the chosen subcommand's callback.
 */
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/backtest_command.h"
#include "cli/draws_command.h"
#include "cli/forecast_command.h"
#include "cli/record_command.h"
#include "cli/trend_command.h"

int main(int argc, char** argv) {
    CLI::App app{"pk10-plan: forecasts and plans of the PK10 plan tool"};
    app.set_version_flag("--version", std::string("pk10-plan ") + PK10_VERSION,
                         "Print the program's version and exit");
    // Exactly one subcommand must be named.
    app.require_subcommand(1);
    int exitCode = 0;
    pk10::addForecastCommand(app, std::cout, std::cerr, exitCode);
    pk10::addBacktestCommand(app, std::cout, std::cerr, exitCode);
    pk10::addDrawsCommand(app, std::cout, std::cerr, exitCode);
    pk10::addRecordCommand(app, std::cout, std::cerr, exitCode);
    pk10::addTrendCommand(app, std::cout, std::cerr, exitCode);
    // On a parse error, help or version this returns CLI11's own exit code; otherwise exitCode
    // holds what the callback set.
    CLI11_PARSE(app, argc, argv);
    return exitCode;
}
