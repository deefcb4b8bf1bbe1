#pragma once

#include <emscripten/val.h>

#include <vector>

#include "base/result.h"
#include "plans/settled_entry.h"
#include "record/live_record_entry.h"

namespace pk10 {

// The live record as the page keeps it (in IndexedDB): one plain object per settled live entry,
// {madeAt, planType, span, firstPeriod, lastPeriod, forecast, hit, resultPeriod, resultNumbers,
// settledAt}, the periods as digits (they may pass 2^53), the times in Unix seconds.
emscripten::val recordEntryToJs(const LiveRecordEntry& entry);

// Entries of that form, oldest first; one malformed entry fails the list with "entry N: ...".
Result<std::vector<LiveRecordEntry>> recordEntriesFromJs(const emscripten::val& entries);

}  // namespace pk10
