#include "server/service_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace pk10 {
namespace {

struct Parsed {
    CommandLine line;
    std::string out;
    std::string err;
};

Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "pk10-service");
    std::ostringstream out;
    std::ostringstream err;
    Parsed parsed{parseCommandLine(static_cast<int>(args.size()), args.data(), out, err), {}, {}};
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

TEST(ServiceOptions, VersionPrintsTheProgramsOwnVersionAndExits) {
    const Parsed parsed = parse({"--version"});
    EXPECT_EQ(parsed.line.action, CommandLine::Action::Exit);
    EXPECT_EQ(parsed.line.exitCode, 0);
    EXPECT_EQ(parsed.out, std::string("pk10-service ") + PK10_VERSION + "\n");
}

TEST(ServiceOptions, VersionWithAValueIsAUsageErrorNamingTheNewOption) {
    const Parsed parsed = parse({"--version", "1.5"});
    EXPECT_EQ(parsed.line.action, CommandLine::Action::Exit);
    EXPECT_NE(parsed.line.exitCode, 0);
    EXPECT_TRUE(parsed.out.empty());
    EXPECT_NE(parsed.err.find("--offer-version"), std::string::npos);
}

TEST(ServiceOptions, OfferVersionSetsTheVersionOfferedToPrograms) {
    EXPECT_EQ(parse({}).line.options.version, "1.41");
    const Parsed parsed = parse({"--offer-version", "1.5", "--port", "0"});
    EXPECT_EQ(parsed.line.action, CommandLine::Action::Serve);
    EXPECT_EQ(parsed.line.options.version, "1.5");
    EXPECT_NE(parse({"--help"}).out.find("--offer-version"), std::string::npos);
}

}  // namespace
}  // namespace pk10
