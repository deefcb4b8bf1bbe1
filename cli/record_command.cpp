/*
 * Reads the live record file and prints it either as CSV through writeRecordCsv or as a summary
 * line followed by one text line per entry, newest first.
 */
#include "cli/record_command.h"

#include "record/live_record.h"
#include "record/record_csv.h"
#include "record/record_summary.h"

namespace pk10 {

int runRecord(const RecordOptions& options, const Clock& clock, std::ostream& out,
              std::ostream& err) {
    // An empty --file falls back to the default path under kProductFolder.
    const std::filesystem::path file = options.file.empty() ? defaultLiveRecordPath(kProductFolder)
                                                            : std::filesystem::path(options.file);
    // A failed open reports the notice returned with it, while a failed readAll reports through
    // lastError.
    LiveRecord::Opened opened = LiveRecord::openForReading(file);
    if (!opened.record) {
        err << "pk10-plan: " << opened.notice << "\n";
        return 1;
    }
    const auto entries = opened.record->readAll();
    if (!entries) {
        err << "pk10-plan: " << opened.record->lastError() << "\n";
        return 1;
    }
    if (options.csv) {
        writeRecordCsv(*entries, clock, out);
        return 0;
    }
    out << summaryLine(RecordSummary::of(*entries)) << "\n";
    // Entries are walked from the end, which gives newest first in the text output, while CSV
    // keeps the order readAll returned.
    for (auto e = entries->rbegin(); e != entries->rend(); ++e) {
        out << e->firstPeriod;
        // An entry covering one period prints that period; otherwise it prints a range, so a first
        // of 100 and a last of 102 print "100→102期".
        if (e->lastPeriod != e->firstPeriod) {
            out << "→" << e->lastPeriod;
        }
        out << "期 " << e->planType << "【" << e->forecast << "】 " << e->resultPeriod << "期→"
            << e->stateText() << "  " << e->resultNumbers << "  预测 "
            << formatLocalTime(clock, e->madeAt) << "  开奖 "
            << formatLocalTime(clock, e->settledAt) << "\n";
    }
    return 0;
}

void addRecordCommand(CLI::App& app, std::ostream& out, std::ostream& err, int& exitCode) {
    auto options = std::make_shared<RecordOptions>();
    CLI::App* command = app.add_subcommand("record", "Print the live record of the forecasts");
    command->add_option("--file", options->file,
                        "Record file (default: the one the program writes)");
    command->add_flag("--csv", options->csv, "CSV, oldest first");
    command->callback([options, &out, &err, &exitCode] {
        SystemClock clock;
        exitCode = runRecord(*options, clock, out, err);
    });
}

}  // namespace pk10
