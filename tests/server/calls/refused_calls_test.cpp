/*
 * Feeds errcode strings to RefusedCalls and checks the per-error tallies and the full list it
 * reports.
 */
#include "server/calls/refused_calls.h"

#include <gtest/gtest.h>

namespace pk10 {
namespace {

TEST(RefusedCalls, CountsEachErrcodeAndListsEveryOne) {
    RefusedCalls refused;
    for (const char* errcode : {"1004", "1004", "1099", "0", "2000", ""}) {
        refused.count(errcode);
    }
    // 1004 twice gives MissingKey 2 and 1099 gives Internal 1, while 0, 2000 and the empty code
    // add to no listed entry.
    EXPECT_EQ(refused.refused(ServiceError::MissingKey), 2U);
    EXPECT_EQ(refused.refused(ServiceError::Internal), 1U);
    const std::vector<RefusedCalls::Count> counts = refused.counts();
    // The list length equals the value of ServiceError::Internal and holds no entry for 0, so
    // codes never seen still appear with a count of 0.
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(ServiceError::Internal));
    for (const RefusedCalls::Count& count : counts) {
        EXPECT_NE(count.errcode, "0");
        EXPECT_EQ(count.calls, count.errcode == "1004"   ? 2U
                               : count.errcode == "1099" ? 1U
                                                         : 0U)
            << count.errcode;
    }
}

}  // namespace
}  // namespace pk10
