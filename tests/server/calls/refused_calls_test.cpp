#include "server/calls/refused_calls.h"

#include <gtest/gtest.h>

namespace pk10 {
namespace {

TEST(RefusedCalls, CountsEachErrcodeAndListsEveryOne) {
    RefusedCalls refused;
    for (const char* errcode : {"1004", "1004", "1099", "0", "2000", ""}) {
        refused.count(errcode);
    }
    EXPECT_EQ(refused.refused(ServiceError::MissingKey), 2U);
    EXPECT_EQ(refused.refused(ServiceError::Internal), 1U);
    PrometheusText out;
    refused.write(out);
    const std::string& text = out.text();
    EXPECT_NE(text.find("pk10_refused_calls_total{errcode=\"1004\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("pk10_refused_calls_total{errcode=\"1001\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("pk10_refused_calls_total{errcode=\"1099\"} 1\n"), std::string::npos);
    EXPECT_EQ(text.find("errcode=\"0\""), std::string::npos) << text;
    EXPECT_EQ(text.find("errcode=\"2000\""), std::string::npos) << text;
}

}  // namespace
}  // namespace pk10
