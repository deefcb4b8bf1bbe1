// The service's /metrics against the one table of its names, and the deployment guide's alert
// rules against what the service exports.
#include "server/service_metrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "server/http/metric_names.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/promtool.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::LoopbackHttpClient;

// Counts "1004" twice and "1099" once. "1001" is never counted but must still show with 0, so
// every known errcode gets a line. "0", "2000" and "" must not show up as labels at all.
TEST(ServiceMetricsText, RefusedCallsListEveryErrcode) {
    RefusedCalls refused;
    for (const char* errcode : {"1004", "1004", "1099", "0", "2000", ""}) {
        refused.count(errcode);
    }
    PrometheusText out;
    writeRefusedCalls(out, refused);
    const std::string& text = out.text();
    EXPECT_NE(text.find("pk10_refused_calls_total{errcode=\"1004\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("pk10_refused_calls_total{errcode=\"1001\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("pk10_refused_calls_total{errcode=\"1099\"} 1\n"), std::string::npos);
    EXPECT_EQ(text.find("errcode=\"0\""), std::string::npos) << text;
    EXPECT_EQ(text.find("errcode=\"2000\""), std::string::npos) << text;
}

// The families a /metrics page declares (its # TYPE lines), by name and type.
std::set<std::pair<std::string, std::string>> declaredFamilies(const std::string& page) {
    std::set<std::pair<std::string, std::string>> families;
    // Anchors "# TYPE" to the page start or a newline, so the text only counts at a line's start.
    // For "# TYPE pk10_x counter", group 2 is "pk10_x" and group 3 is "counter".
    const std::regex type(R"((^|\n)# TYPE (\S+) (\S+))");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), type);
         it != std::sregex_iterator(); ++it) {
        families.emplace((*it)[2], (*it)[3]);
    }
    return families;
}

// The metric names the alert rules of docs/deploy.md use: every pk10_ name in its fenced blocks
// that hold an "expr:" (nginx's upstream names live in other blocks).
std::set<std::string> alertRuleNames() {
    // An unreadable guide gives an empty string and so no names, which the callers' empty checks
    // turn into a failure.
    std::ifstream in(std::string(PK10_SOURCE_DIR) + "/docs/deploy.md");
    const std::string guide((std::istreambuf_iterator<char>(in)), {});
    std::set<std::string> names;
    // The lazy body stops each block at its own closing fence; the language tag after the opening
    // fence is optional.
    const std::regex block(R"(```[a-z]*\n([\s\S]*?)```)");
    // The greedy tail takes a whole series name, suffix included, e.g. F_bucket rather than F. The
    // \b keeps the prefix from matching inside a longer word.
    const std::regex name(R"(\bpk10_[a-z0-9_]+)");
    for (auto b = std::sregex_iterator(guide.begin(), guide.end(), block);
         b != std::sregex_iterator(); ++b) {
        const std::string text = (*b)[1];
        if (text.find("expr:") == std::string::npos) {
            continue;
        }
        for (auto n = std::sregex_iterator(text.begin(), text.end(), name);
             n != std::sregex_iterator(); ++n) {
            names.insert(n->str());
        }
    }
    return names;
}

TEST(ServiceMetricsNames, TheServiceExportsTheTableAndEveryNameTheAlertRulesUse) {
    DrawServiceFixture::Settings settings;
    // The fixture is given admin port 0; the test reaches the admin listener through adminPort().
    settings.adminPort = 0;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    LoopbackHttpClient admin(service.adminPort());
    const auto page = admin.get("/metrics");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);

    std::set<std::pair<std::string, std::string>> table;
    for (const MetricFamily& family : metric_names::kAll) {
        table.emplace(family.name, family.type);
    }
    const auto exported = declaredFamilies(page->body);
    // Set equality fails on a family in the table but not exported, on one exported but not in the
    // table, and on the same name with a different type.
    EXPECT_EQ(exported, table) << page->body;

    const std::set<std::string> used = alertRuleNames();
    ASSERT_FALSE(used.empty()) << "no alert rules found in docs/deploy.md";
    // A service that follows upstream feeds exports those families too.
    auto knownFamilies = exported;
    // This fixture follows no upstream, so these families are added by hand as names the rules may
    // use.
    for (const MetricFamily& family : metric_names::kFollowing) {
        knownFamilies.emplace(family.name, family.type);
    }
    for (const std::string& name : used) {
        // A histogram's series carry a suffix on its family's name.
        bool known = false;
        // The loop ORs over every family without breaking. A name F_bucket, F_sum or F_count is
        // known only when F is a histogram family.
        for (const auto& [family, type] : knownFamilies) {
            known = known || name == family ||
                    (type == "histogram" && (name == family + "_bucket" ||
                                             name == family + "_sum" || name == family + "_count"));
        }
        EXPECT_TRUE(known) << name << " is used by docs/deploy.md but not exported";
    }
}

TEST(ServiceMetricsNames, TheGuidesAlertRulesPassPromtool) {
    if (!testing::havePromtool()) {
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
    std::ifstream in(std::string(PK10_SOURCE_DIR) + "/docs/deploy.md");
    const std::string guide((std::istreambuf_iterator<char>(in)), {});
    // Only yaml blocks are taken, and of those only the ones with "groups:", since those are
    // complete rule files.
    const std::regex block(R"(```yaml\n([\s\S]*?)```)");
    testing::TemporaryFolder folder;
    int checked = 0;
    for (auto b = std::sregex_iterator(guide.begin(), guide.end(), block);
         b != std::sregex_iterator(); ++b) {
        const std::string text = (*b)[1];
        if (text.find("groups:") == std::string::npos) {
            continue;
        }
        // ++checked both numbers the files (rules-1.yml, rules-2.yml, …) and counts the blocks
        // checked.
        const auto file = folder.path / ("rules-" + std::to_string(++checked) + ".yml");
        // The temporary stream closes at the end of this statement, so the file is flushed before
        // promtool reads it.
        std::ofstream(file) << text;
        // An empty result from promtoolFinds is the passing case; the block is printed on failure.
        EXPECT_EQ(testing::promtoolFinds("rules", file), "") << text;
    }
    // Stops the test from passing when the guide has no rule blocks at all.
    EXPECT_GT(checked, 0) << "no alert rules found in docs/deploy.md";
}

}  // namespace
}  // namespace pk10
