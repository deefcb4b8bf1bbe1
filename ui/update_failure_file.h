/*
 * Reads the updater's failure note from the program's folder through takeUpdateFailureNote. An
 * object made without a folder never reports a failure.
 */
#pragma once

#include <filesystem>

#include "ui/update_failure_source.h"
#include "updater/update_failure_note.h"

namespace pk10 {

// The note the updater leaves beside the program.
class UpdateFailureFile final : public UpdateFailureSource {
public:
    UpdateFailureFile() = default;
    explicit UpdateFailureFile(std::filesystem::path programDir)
        : programDir_(std::move(programDir)) {}

    std::optional<std::string> takeFailure() override {
        // An empty path means no folder was given.
        if (programDir_.empty()) {
            return std::nullopt;
        }
        return takeUpdateFailureNote(programDir_);
    }

private:
    std::filesystem::path programDir_;
};

}  // namespace pk10
