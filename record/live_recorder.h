#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "plans/settled_entry.h"
#include "record/live_record.h"

namespace pk10 {

// Writes every settled live entry to the record file as it settles. A file that cannot be used
// never stops the program: the recorder holds one notice for the user and tries the file again
// at the next entry.
class LiveRecorder final : public SettledEntrySink {
public:
    explicit LiveRecorder(const std::filesystem::path& file);

    void entrySettled(const SettledEntry& settled) override;

    // The record, or null when the file could not be used.
    LiveRecord* record() { return record_.get(); }
    const std::filesystem::path& file() const { return file_; }
    // What went wrong, to be told once; empty when nothing did or it was taken already.
    std::string takeNotice() { return std::exchange(notice_, {}); }
    // Whether anything went wrong during this run (stays set after the notice was taken).
    const std::string& problem() const { return problem_; }

private:
    std::filesystem::path file_;
    std::unique_ptr<LiveRecord> record_;
    std::string notice_;
    std::string problem_;
    bool writeFailed_ = false;
};

}  // namespace pk10
