/*
 * Gathers what each upstream feed says about each unpublished period and turns it into a verdict.
 * record filters a reply: it rejects rows that are not due or that the calendar lacks, and flags
 * rows that contradict a published draw. It keeps each upstream's latest numbers per period in
 * reports_ and updates that upstream's lag, rejection and conflict figures. decide and agreed read
 * reports_ through tally and agreedOn. published stores a draw in published_ and drops every
 * pending period up to the newest one published, so record then treats any report at or below it
 * as settled.
 */
#include "server/game/quorum_book.h"

#include <algorithm>

#include "base/civil_time.h"

namespace pk10 {
namespace {

// Published draws kept to tell a late conflicting report: a few days of a five-minute game.
constexpr std::size_t kPublishedKept = 1000;
// Unpublished periods kept: any more is a feed running far ahead of the store.
constexpr std::size_t kPendingKept = 2000;
// Reports of periods due longer ago than this fill a gap: their lag says nothing of the feed.
constexpr std::int64_t kLagWindowSeconds = 3600;
// Reports of periods due longer ago than this are not logged one by one.
constexpr std::int64_t kLogWindowSeconds = 600;
// Rejections and conflicts remembered per upstream before the memory starts afresh.
constexpr std::size_t kSaidKept = 1000;

}  // namespace

// The quorum is clamped to between 1 and the number of names: with 3 names, 0 becomes 1 and 5
// becomes 3; with no names it is 1. listFrom_, figures_ and said_ hold one entry per name, indexed
// by upstream.
QuorumBook::QuorumBook(const GameCalendar& calendar, std::vector<std::string> names,
                       std::size_t quorum)
    : calendar_(calendar),
      names_(std::move(names)),
      quorum_(std::clamp<std::size_t>(quorum, 1, std::max<std::size_t>(1, names_.size()))),
      listFrom_(names_.size()),
      figures_(names_.size()),
      said_(names_.size()) {}

bool QuorumBook::firstTime(std::size_t upstream, const std::string& line) {
    std::set<std::string>& said = said_[upstream];
    // When the set reaches kSaidKept it is emptied, so a line already seen may be counted and
    // logged once more after the reset.
    if (said.size() >= kSaidKept) {
        said.clear();
    }
    return said.insert(line).second;
}

std::vector<std::string> QuorumBook::record(std::size_t upstream, const UpstreamReply& reply,
                                            std::int64_t unixNow, bool list) {
    std::vector<std::string> log;
    // at() throws for an upstream index past the names, which guards the unchecked [] indexing
    // further down.
    const std::string& name = names_.at(upstream);
    for (const std::string& rejected : reply.rejected) {
        if (firstTime(upstream, rejected)) {
            ++figures_[upstream].rejected;
            log.push_back("upstream " + name + " sent a row that is no draw: " + rejected);
        }
    }
    std::optional<std::int64_t> oldest;
    for (const UpstreamDraw& draw : reply.draws) {
        const std::optional<std::int64_t> due = calendar_.timeOf(draw.period);
        // A row is taken only if the calendar has its period and it is due no more than
        // kClockSlackSeconds after unixNow. For example, a draw due 30 s from now is taken and one
        // due 90 s from now is not. The line includes the due time, so each distinct rejection is
        // counted once.
        if (!due || calendar_.unixTimeOf(*due) > unixNow + kClockSlackSeconds) {
            const std::string line = "upstream " + name + " reports period " +
                                     std::to_string(draw.period) +
                                     (due ? ", not due until " + formatCivilTime(*due)
                                          : ", which the game's calendar does not have") +
                                     "; not taken";
            if (firstTime(upstream, line)) {
                ++figures_[upstream].rejected;
                log.push_back(line);
            }
            continue;
        }
        // oldest takes every accepted row, already published ones included, so a list's reach
        // covers all it held.
        oldest = oldest ? std::min(*oldest, draw.period) : draw.period;
        // Every period at or below the newest published one is settled, and its pending reports
        // are already gone. Different numbers count as a conflict only while the period is still
        // in published_; beyond that they are dropped silently.
        if (!published_.empty() && draw.period <= published_.rbegin()->first) {
            const auto published = published_.find(draw.period);
            if (published != published_.end() && published->second != draw.numbers) {
                const std::string line =
                    "upstream " + name + " reports period " + std::to_string(draw.period) + " as " +
                    draw.numbers + ", against the published " + published->second + "; ignored";
                if (firstTime(upstream, line)) {
                    ++figures_[upstream].conflicts;
                    log.push_back(line);
                }
            }
            continue;
        }
        auto& reports = reports_[draw.period];
        const auto known = reports.find(upstream);
        // A repeat of the same numbers changes nothing: the report keeps its first arrival time
        // and nothing is logged.
        if (known != reports.end() && known->second.numbers == draw.numbers) {
            continue;
        }
        const std::int64_t late = unixNow - calendar_.unixTimeOf(*due);
        // Lag is counted only for an upstream's first report of a period that is less than
        // kLagWindowSeconds overdue. lower_bound picks the first bound not below the lag: 7 s goes
        // to index 3 (bound 10), and over 300 s goes to the extra last bucket. A report up to
        // kClockSlackSeconds early lands in bucket 0 and adds 0 to lagSum.
        if (known == reports.end() && late < kLagWindowSeconds) {
            Figures& figures = figures_[upstream];
            const auto bucket =
                std::lower_bound(kLagBounds.begin(), kLagBounds.end(), static_cast<double>(late));
            ++figures.lagCounts[static_cast<std::size_t>(bucket - kLagBounds.begin())];
            figures.lagSum += static_cast<double>(std::max<std::int64_t>(0, late));
        }
        // A history list's older rows fill gaps: said only as the draws they publish.
        if (late < kLogWindowSeconds || known != reports.end()) {
            // A correction is logged however late it comes; a first report of a period more than
            // kLogWindowSeconds overdue is not.
            log.push_back("upstream " + name +
                          (known != reports.end() ? " now reports" : " reports") + " period " +
                          std::to_string(draw.period) + ": " + draw.numbers + " (" +
                          std::to_string(late) + " s after it was due)");
        }
        // A replacement also stamps the new arrival time.
        reports[upstream] = {draw.numbers, unixNow};
    }
    // Only a history list with at least one accepted row moves listFrom_; an empty or fully
    // rejected list keeps the old value.
    if (oldest && list) {
        listFrom_[upstream] = oldest;
    }
    // Trimming drops the highest periods, the ones furthest ahead of the store, and keeps those
    // next in line to be decided.
    while (reports_.size() > kPendingKept) {
        reports_.erase(std::prev(reports_.end()));
    }
    return log;
}

std::vector<std::pair<std::string, std::size_t>> QuorumBook::tally(std::int64_t period) const {
    std::map<std::string, std::size_t> counts;
    if (const auto found = reports_.find(period); found != reports_.end()) {
        for (const auto& [upstream, report] : found->second) {
            ++counts[report.numbers];
        }
    }
    std::vector<std::pair<std::string, std::size_t>> sorted(counts.begin(), counts.end());
    // Ties keep the map's order, which is the lexicographic order of the numbers strings.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

std::optional<std::string> QuorumBook::agreedOn(
    const std::vector<std::pair<std::string, std::size_t>>& counts) const {
    // With quorum 2: {A:2, B:1} gives A, {A:2, B:2} gives nothing, and {A:1} gives nothing.
    if (counts.empty() || counts.front().second < quorum_ ||
        (counts.size() > 1 && counts[1].second >= quorum_)) {
        return std::nullopt;
    }
    return counts.front().first;
}

QuorumBook::Decision QuorumBook::decide(std::int64_t period, std::int64_t unixNow) const {
    Decision decision;
    const auto found = reports_.find(period);
    std::size_t reporting = 0;
    // Every upstream is listed in index order, e.g. "a reports X; b: no report".
    for (std::size_t upstream = 0; upstream < names_.size(); ++upstream) {
        if (!decision.reports.empty()) {
            decision.reports += "; ";
        }
        decision.reports += names_[upstream];
        const Report* report = nullptr;
        if (found != reports_.end()) {
            if (const auto mine = found->second.find(upstream); mine != found->second.end()) {
                report = &mine->second;
            }
        }
        if (report != nullptr) {
            ++reporting;
            decision.reports += " reports " + report->numbers;
        } else {
            decision.reports += ": no report";
        }
    }
    const auto counts = tally(period);
    if (std::optional<std::string> numbers = agreedOn(counts)) {
        decision.verdict = Verdict::Agreed;
        decision.numbers = std::move(*numbers);
        return decision;
    }
    // Every upstream's list starts after it: nothing will ever report it again.
    std::size_t past = 0;
    for (const std::optional<std::int64_t>& from : listFrom_) {
        if (from && *from > period) {
            ++past;
        }
    }
    // An upstream that never answered with a list has no listFrom_ entry and so blocks skipping.
    if (reporting == 0 && past == names_.size()) {
        decision.verdict = Verdict::Skipped;
        return decision;
    }
    const std::size_t best = counts.empty() ? 0 : counts.front().second;
    const std::size_t silent = names_.size() - reporting;
    const std::optional<std::int64_t> due = calendar_.timeOf(period);
    const bool overdue = due && unixNow - calendar_.unixTimeOf(*due) >= kHeldAfterSeconds;
    // Two rankings that each reach the quorum (a quorum of half or fewer) settle nothing.
    const bool split = counts.size() > 1 && counts[1].second >= quorum_;
    // Held when best + silent < quorum, because the quorum cannot be reached even if every silent
    // upstream joined the leader. With 5 upstreams and quorum 3: four different single reports
    // give 1 + 1 < 3, so held; three give 1 + 2, so waiting. A period the calendar lacks is never
    // overdue.
    decision.verdict =
        best + silent < quorum_ || overdue || split ? Verdict::Held : Verdict::Waiting;
    return decision;
}

void QuorumBook::published(std::int64_t period, const std::string& numbers) {
    if (const auto found = reports_.find(period); found != reports_.end()) {
        for (const auto& [upstream, report] : found->second) {
            if (report.numbers != numbers) {
                ++figures_[upstream].disagreements;
            }
        }
    }
    // A second publication of the same period overwrites the stored numbers.
    published_[period] = numbers;
    while (published_.size() > kPublishedKept) {
        published_.erase(published_.begin());
    }
    // Pending periods below the newest published one are dropped too, even if they were never
    // published, so decide no longer sees reports for them.
    forgetBefore(published_.rbegin()->first + 1);
}

void QuorumBook::forgetBefore(std::int64_t period) {
    // Erases every pending period below `period`.
    reports_.erase(reports_.begin(), reports_.lower_bound(period));
}

std::vector<std::pair<std::int64_t, std::string>> QuorumBook::agreed() const {
    std::vector<std::pair<std::int64_t, std::string>> draws;
    // reports_ is ordered by period, so the result runs oldest first.
    for (const auto& [period, reports] : reports_) {
        if (std::optional<std::string> numbers = agreedOn(tally(period))) {
            draws.emplace_back(period, std::move(*numbers));
        }
    }
    return draws;
}

bool QuorumBook::reported(std::size_t upstream, std::int64_t period) const {
    const auto found = reports_.find(period);
    // True only while the period is pending; after publication its reports are forgotten and this
    // returns false.
    return found != reports_.end() && found->second.count(upstream) > 0;
}

}  // namespace pk10
