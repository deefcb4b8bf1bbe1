#include "record/live_recorder.h"

#include <utility>

namespace pk10 {

LiveRecorder::LiveRecorder(const std::filesystem::path& file) : file_(file) {
    LiveRecord::Opened opened = LiveRecord::openForWriting(file);
    record_ = std::move(opened.record);
    notice_ = opened.notice;
    problem_ = opened.notice;
}

void LiveRecorder::entrySettled(const SettledEntry& settled) {
    if (!record_) {
        // What kept the file from opening may have passed (another program held it, say); the
        // user has heard of it once already, so only something new is told.
        LiveRecord::Opened opened = LiveRecord::openForWriting(file_);
        if (!opened.record) {
            return;
        }
        record_ = std::move(opened.record);
        if (!opened.notice.empty()) {
            notice_ = opened.notice;
            problem_ = opened.notice;
        }
    }
    if (record_->append(LiveRecordEntry::from(settled))) {
        return;
    }
    // Said once per run; later entries are still tried, since a busy file may come free.
    if (!writeFailed_) {
        writeFailed_ = true;
        notice_ = "实测记录写入失败（" + record_->lastError() + "）。";
        problem_ = notice_;
    }
}

}  // namespace pk10
