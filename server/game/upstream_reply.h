#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pk10 {

// The forms of reply the result feeds upstream of this service give: this service's own read API
// and stream, a feed of "rows" (expect/opencode/opentime), and a feed of "preDraw" results.
enum class UpstreamShape { Service, Rows, PreDraw };

// "service", "rows" or "predraw" (as an operator writes it: `--upstream rows:https://…`).
std::optional<UpstreamShape> upstreamShapeNamed(std::string_view name);
std::string_view upstreamShapeName(UpstreamShape shape);

struct UpstreamDraw {
    std::int64_t period = 0;
    // Ten two-digit numbers joined by ",": "01,06,04,07,03,05,08,10,02,09".
    std::string numbers;
    // The feed's own time text ("2018-02-01 18:02:37"), "" when it gives none.
    std::string publishedAt;
    bool operator==(const UpstreamDraw&) const = default;
};

struct UpstreamReply {
    // Newest first; a period the feed repeats with the same numbers is here once.
    std::vector<UpstreamDraw> draws;
    // One line per row left out and why ("period 664880: 01,01,… is not a ranking of the ten
    // cars: 01 comes twice"); past the first 100, one last line counts the rest.
    std::vector<std::string> rejected;
    // The period the feed says comes next, and its time text ("" when not given).
    std::optional<std::int64_t> nextPeriod;
    std::string nextAt;
};

// Larger replies are refused unread: a feed's page of draws is a few KiB.
inline constexpr std::size_t kMaxUpstreamReplyBytes = 4 * 1024 * 1024;

// Reads one reply body of the given shape. A body that is not JSON, is over
// kMaxUpstreamReplyBytes, has the wrong envelope or says the feed failed is an Error naming what
// is wrong; a bad row goes to `rejected` and the rest is kept. A period the feed gives twice with
// different numbers is rejected whole: which of them is true cannot be told.
Result<UpstreamReply> readUpstreamReply(UpstreamShape shape, std::string_view body);

// The shape of a body when its members tell (for an upstream given without one).
std::optional<UpstreamShape> detectUpstreamShape(std::string_view body);

// "1,6,4,…" or "01,06,…" (blanks around the numbers allowed) as ten two-digit numbers joined by
// ","; an Error unless the numbers are exactly a ranking of the ten cars.
Result<std::string> canonicalDrawNumbers(std::string_view text);

}  // namespace pk10
