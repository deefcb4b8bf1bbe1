#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/live_record_entry.h"

struct sqlite3;

namespace pk10 {

// The live record file: an SQLite database in WAL mode that several programs may share. Entries
// are only ever added; the file refuses to change or remove one.
class LiveRecord {
public:
    // The result of opening: the record (none when it cannot be used) and, when something went
    // wrong, what to tell the user once.
    struct Opened {
        std::unique_ptr<LiveRecord> record;
        std::string notice;
    };

    // Opens the file for writing, creating it and its folder when needed. A file that is not a
    // record or is damaged is moved aside (renamed, never deleted) and a new one is started.
    static Opened openForWriting(const std::filesystem::path& file);
    // Opens an existing file for reading only; nothing is created or moved.
    static Opened openForReading(const std::filesystem::path& file);

    ~LiveRecord();
    LiveRecord(const LiveRecord&) = delete;
    LiveRecord& operator=(const LiveRecord&) = delete;

    // Adds one entry in its own transaction; false (with lastError) when it could not be written.
    bool append(const LiveRecordEntry& entry);
    // Adds entries in one transaction: all or none.
    bool appendAll(const std::vector<LiveRecordEntry>& entries);
    // Every entry, oldest first; nullopt (with lastError) when the file cannot be read.
    std::optional<std::vector<LiveRecordEntry>> readAll();

    const std::filesystem::path& file() const { return file_; }
    const std::string& lastError() const { return lastError_; }

private:
    LiveRecord(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}

    sqlite3* db_;
    std::filesystem::path file_;
    std::string lastError_;
};

// $XDG_DATA_HOME (default ~/.local/share), then a folder named for the product, then the file.
std::filesystem::path defaultLiveRecordPath(std::string_view productFolder);

// The folder the program's record lives in: the product title.
inline constexpr std::string_view kProductFolder = "澜星PK10平刷冠军单双";

}  // namespace pk10
