#pragma once

#include <functional>
#include <string>
#include <vector>

#include "draws/draw.h"
#include "ui/service_operations.h"

namespace pk10 {

// The draws behind the 走势 window: up to 500 from the service ("select_draw"), fetched when
// asked for more than it holds, then kept up to date from the program's own history. When the
// service cannot be reached it offers the history and says so.
class TrendFeed {
public:
    static constexpr int kMaxDraws = 500;

    TrendFeed(ServiceOperations& service, const DrawHistory& history)
        : service_(&service), history_(&history) {}

    // Makes the newest `count` draws ready: asks the service when `fresh`, when it holds fewer
    // than `count` or when the last attempt failed. Events run while the service answers; a call
    // made meanwhile returns at once with what is held.
    void load(int count, bool fresh);
    // True while the service is being asked.
    bool loading() const { return loading_; }
    // The newest `count` draws held, oldest first.
    std::vector<Draw> newest(int count) const;
    // Empty while the draws come from the service; else why the program's own draws are shown.
    const std::string& notice() const { return notice_; }

    // After the program took new draws into its history: adds them and tells the listener.
    void takeNewDraws();
    // Called after new draws were taken; empty: nobody listens.
    void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    void mergeHistory();
    void useHistory();

    ServiceOperations* service_;
    const DrawHistory* history_;
    DrawHistory draws_;  // newest first
    int asked_ = 0;      // the most the service was asked for since it last answered
    bool fromService_ = false;
    bool loading_ = false;
    std::string notice_;
    std::function<void()> listener_;
};

}  // namespace pk10
