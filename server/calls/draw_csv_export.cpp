/*
 * Streams the draws of a time span as CSV, one step at a time. start builds the job and waits for
 * room in the stream. Each step then runs on the reader, loads up to kStepDraws draws after the
 * last period sent and pushes them, then waits for room again. A short step ends the stream. Only
 * the closures next() hands out keep the job alive.
 */
#include "server/calls/draw_csv_export.h"

#include <chrono>
#include <limits>
#include <utility>

namespace pk10 {

std::shared_ptr<HttpStream> DrawCsvExport::start(DrawReader& reader, std::shared_ptr<void> place,
                                                 std::string fromTime, std::string toTime) {
    auto job = std::make_shared<DrawCsvExport>(reader, std::move(place), std::move(fromTime),
                                               std::move(toTime));
    // Taken before next(), since `job` is dropped on return and the stream must reach the caller.
    std::shared_ptr<HttpStream> stream = job->stream_;
    job->next();
    return stream;
}

void DrawCsvExport::appendLine(std::string& out, const StoredDraw& draw) {
    out += std::to_string(draw.period);
    out += ',';
    out += draw.drawTime;
    out += ",\"";
    out += draw.numbers;
    out += "\"\n";
}

// after_ starts at the lowest int64, so the first step reads the span from its earliest draw.
DrawCsvExport::DrawCsvExport(DrawReader& reader, std::shared_ptr<void> place, std::string fromTime,
                             std::string toTime)
    : reader_(reader),
      place_(std::move(place)),
      // Nothing to keep the connection open for: the body flows until it ends.
      stream_(std::make_shared<HttpStream>(std::string(kHeader), kQueueBytes, std::string(),
                                           std::chrono::hours(1), HttpStream::Framing::Chunked)),
      fromTime_(std::move(fromTime)),
      toTime_(std::move(toTime)),
      after_(std::numeric_limits<std::int64_t>::min()) {}

DrawCsvExport::~DrawCsvExport() {
    // A read dropped before its end (the service stopping) is not passed off as whole.
    stream_->fail();
}

void DrawCsvExport::next() {
    stream_->whenRoom([self = shared_from_this()] {
        self->reader_.post([self](DrawStore& store) { self->step(store); });
    });
}

void DrawCsvExport::step(DrawStore& store) {
    if (stream_->ended()) {
        return;  // the client went
    }
    std::string error;
    if (!store.loadDrawnBetween(fromTime_, toTime_, after_, kStepDraws, rows_, error)) {
        stream_->fail();
        return;
    }
    text_.clear();
    for (const StoredDraw& draw : rows_) {
        appendLine(text_, draw);
    }
    if (!text_.empty()) {
        stream_->push(text_);
        // Rows come in period order, so the next step resumes past the last one pushed.
        after_ = rows_.back().period;
    }
    // A step shorter than kStepDraws means the span is done. With exactly 500 draws left, one more
    // step reads none and ends the stream there.
    if (rows_.size() < kStepDraws) {
        stream_->end();
        return;
    }
    next();
}

}  // namespace pk10
