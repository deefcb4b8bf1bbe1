#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/game/game_calendar.h"
#include "server/game/upstream_reply.h"

namespace pk10 {

// What the upstream feeds say of each period, and whether enough of them agree to publish it.
// A feed's later report of a period replaces its earlier one (feeds correct themselves); a
// report for a published period that differs from it is a conflict, counted and never acted
// on. Not thread-safe: the follower guards it.
class QuorumBook {
public:
    enum class Verdict {
        Agreed,   // `quorum` upstreams report the same numbers, and no other numbers as many
        Waiting,  // not yet: reports may still come
        Held,     // no quorum and none in sight: upstreams disagree, or it is long overdue
        Skipped,  // no upstream's history reaches back to it any more: it cannot be had
    };
    struct Decision {
        Verdict verdict = Verdict::Waiting;
        std::string numbers;  // Agreed: the draw's numbers
        std::string reports;  // each upstream's report, for the log and /healthz
    };
    // What the book counts per upstream for /metrics.
    static constexpr std::array<double, 8> kLagBounds{1, 2, 5, 10, 30, 60, 120, 300};
    struct Figures {
        std::uint64_t disagreements = 0;  // reports outvoted by the published draw
        std::uint64_t conflicts = 0;      // distinct reports against a draw already published
        std::uint64_t rejected = 0;       // distinct rows that are no draw of the game
        // Seconds from a period's due time to this upstream's first report of it, for the
        // periods it reported while they were awaited.
        std::array<std::uint64_t, kLagBounds.size() + 1> lagCounts{};
        double lagSum = 0;
    };

    // A period still without a quorum this long after it was due is held.
    static constexpr std::int64_t kHeldAfterSeconds = 180;
    // A report is taken only for a period due by now, give or take a clock's drift.
    static constexpr std::int64_t kClockSlackSeconds = 60;

    // `calendar` must outlive the book; `quorum` of `names.size()` must agree.
    QuorumBook(const GameCalendar& calendar, std::vector<std::string> names, std::size_t quorum);

    // Takes what upstream `upstream` said at `unixNow`; returns lines for the log (reports of
    // periods not yet published, rejections, conflicts). When the reply is the upstream's
    // history list (`list`), its oldest period tells how far back that upstream can still fill.
    std::vector<std::string> record(std::size_t upstream, const UpstreamReply& reply,
                                    std::int64_t unixNow, bool list = true);
    Decision decide(std::int64_t period, std::int64_t unixNow) const;
    // A draw is in the store (published here, by another replica or by the operator): reports
    // that differ count as disagreements, later ones as conflicts.
    void published(std::int64_t period, const std::string& numbers);
    // The periods `quorum` upstreams agree on and not yet published, oldest first: an empty
    // store's history.
    std::vector<std::pair<std::int64_t, std::string>> agreed() const;
    bool reported(std::size_t upstream, std::int64_t period) const;

    std::size_t quorum() const { return quorum_; }
    const std::vector<std::string>& names() const { return names_; }
    Figures figures(std::size_t upstream) const { return figures_.at(upstream); }

private:
    struct Report {
        std::string numbers;
        std::int64_t at = 0;  // when it came, Unix time
    };
    // Numbers reported by how many upstreams, most first.
    std::vector<std::pair<std::string, std::size_t>> tally(std::int64_t period) const;
    // The ranking a tally agrees on: the quorum reports it and no other ranking reaches it.
    std::optional<std::string> agreedOn(
        const std::vector<std::pair<std::string, std::size_t>>& counts) const;
    void forgetBefore(std::int64_t period);
    // Whether `line` is new for `upstream` (then remembered).
    bool firstTime(std::size_t upstream, const std::string& line);

    const GameCalendar& calendar_;
    std::vector<std::string> names_;
    std::size_t quorum_;
    // Unpublished periods: per upstream, what it says.
    std::map<std::int64_t, std::map<std::size_t, Report>> reports_;
    // Published periods kept for telling conflicts: period -> numbers. Trimmed from the oldest,
    // so its last is the newest ever published.
    std::map<std::int64_t, std::string> published_;
    // Per upstream, the oldest period its newest answered list reached back to.
    std::vector<std::optional<std::int64_t>> listFrom_;
    std::vector<Figures> figures_;
    // Per upstream, the rejections and conflicts already logged and counted: a feed repeats
    // its rows on every reply.
    std::vector<std::set<std::string>> said_;
};

}  // namespace pk10
