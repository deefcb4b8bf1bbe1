#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "draws/draw.h"

namespace pk10 {

// A draw as a reply brought it: its period and what the reply said of the times (the service's
// time when it sent the reply, when the next draw is due), as the service wrote them.
struct BatchDraw {
    PeriodNumber period = kNoPeriod;
    std::string serviceTime;
    std::string nextDrawTime;
};

// What to do with draws that came together (the page's draw stream and its looks at the newest
// draw; the desktop's poll brings one at a time): which are new, how many missed draws to fetch
// before them, and whether the newest counts as live. Only a live draw's forecasts reach the
// live record; draws taken late had their next draw come before their forecasts could be seen.
class DrawBatch {
public:
    // The most missed draws asked for in one go; older missed draws stay a gap.
    static constexpr std::int32_t kMaxMissedFetch = 500;

    // `held`: the newest period already taken (kNoPeriod for none). `newerWaiting`: a draw newer
    // than all of `batch` is already waiting to be taken after it.
    DrawBatch(PeriodNumber held, const std::vector<BatchDraw>& batch, bool newerWaiting);

    // The periods newer than the held one, ascending, each once.
    const std::vector<PeriodNumber>& newPeriods() const { return periods_; }
    // How many missed draws to ask for below the newest new period: the whole gap after the held
    // one up to kMaxMissedFetch when the batch does not fill it, else 0.
    std::int32_t fetchCount() const { return fetchCount_; }
    // Whether the newest new draw is live (false when there is none).
    bool newestLive() const { return newestLive_; }

    // The draws between `held` and `newest`, at most kMaxMissedFetch; 0 when they follow each
    // other or `held` is no period.
    static std::int32_t missedCount(PeriodNumber held, PeriodNumber newest);
    // A draw is live unless something newer is already waiting or the next draw was due by the
    // time the reply was sent: then its forecast could not be on screen before its own draw.
    static bool isLive(const BatchDraw& newest, bool newerWaiting);
    // Whether the reply was sent at or after the next draw time; false when either is unreadable.
    static bool nextWasDue(std::string_view serviceTime, std::string_view nextDrawTime);

private:
    std::vector<PeriodNumber> periods_;
    std::int32_t fetchCount_ = 0;
    bool newestLive_ = false;
};

}  // namespace pk10
