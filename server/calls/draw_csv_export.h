#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/http/http_stream.h"
#include "server/store/draw_reader.h"

namespace pk10 {

// The draws of a span of days as a draw file ("period,draw_time,numbers", the numbers quoted),
// the form pk10-plan reads. Read from the store a step at a time and each step pushed only
// when the client has taken the one before: however long the history, the service holds a
// step of it. A store that fails part way cuts the reply short, which the client sees.
class DrawCsvExport : public std::enable_shared_from_this<DrawCsvExport> {
public:
    static constexpr std::size_t kStepDraws = 500;
    // Room for a step and a half: a step is pushed once at most half the room is taken.
    static constexpr std::size_t kQueueBytes = 64 * 1024;
    static constexpr std::string_view kHeader = "period,draw_time,numbers\n";

    // Starts reading the draws drawn from `fromTime` to `toTime` (local "YYYY-MM-DD
    // HH:MM:SS", both included) in period order; the stream the reply is sent from. `place`
    // is the read's place on `reader`, which must outlive the stream's connection.
    static std::shared_ptr<HttpStream> start(DrawReader& reader, std::shared_ptr<void> place,
                                             std::string fromTime, std::string toTime);

    // A draw as a line of the file.
    static void appendLine(std::string& out, const StoredDraw& draw);

    DrawCsvExport(DrawReader& reader, std::shared_ptr<void> place, std::string fromTime,
                  std::string toTime);
    ~DrawCsvExport();

private:
    void step(DrawStore& store);
    // Posts the next step once the client has taken enough.
    void next();

    DrawReader& reader_;
    std::shared_ptr<void> place_;
    std::shared_ptr<HttpStream> stream_;
    std::string fromTime_;
    std::string toTime_;
    std::int64_t after_ = 0;
    std::vector<StoredDraw> rows_;
    std::string text_;
};

}  // namespace pk10
