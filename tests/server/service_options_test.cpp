/*
 * Tests parseCommandLine through a helper that puts the program name in front of the given words
 * and collects what the parser writes to its out and err streams. Each test checks the chosen
 * action (Serve, Exit, Publish, Keygen or Sign) and the options it carries, and for refused lines
 * it checks the message on err. The keygen and sign test builds its argument arrays itself and
 * calls the parser directly.
 */
#include "server/service_options.h"

#include <gtest/gtest.h>

#include <array>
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
    // The parser takes argv[0] as the program name, so the test's words start at index 1.
    args.insert(args.begin(), "pk10-service");
    std::ostringstream out;
    std::ostringstream err;
    // out and err are read only after parseCommandLine has returned, so they hold all it wrote.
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

// A value after --version makes the parser exit with a nonzero code, print nothing on out, and
// name --offer-version on err.
TEST(ServiceOptions, VersionWithAValueIsAUsageErrorNamingTheNewOption) {
    const Parsed parsed = parse({"--version", "1.5"});
    EXPECT_EQ(parsed.line.action, CommandLine::Action::Exit);
    EXPECT_NE(parsed.line.exitCode, 0);
    EXPECT_TRUE(parsed.out.empty());
    EXPECT_NE(parsed.err.find("--offer-version"), std::string::npos);
}

TEST(ServiceOptions, OfferVersionSetsTheVersionOfferedToPrograms) {
    // With no options the offered version falls back to the build's PK10_VERSION.
    EXPECT_EQ(parse({}).line.options.version, PK10_VERSION);
    const Parsed parsed = parse({"--offer-version", "1.5", "--port", "0"});
    EXPECT_EQ(parsed.line.action, CommandLine::Action::Serve);
    EXPECT_EQ(parsed.line.options.version, "1.5");
    EXPECT_NE(parse({"--help"}).out.find("--offer-version"), std::string::npos);
}

TEST(ServiceOptions, ReplicaIdMustBeAShortPlainName) {
    EXPECT_EQ(parse({"--replica-id", "r2"}).line.options.replicaId, "r2");
    // The refused names hold a dot, a space, 17 characters, or a semicolon.
    for (const char* bad : {"r.2", "a b", "seventeen-letters", "r2;x"}) {
        EXPECT_EQ(parse({"--replica-id", bad}).line.action, CommandLine::Action::Exit) << bad;
    }
}

TEST(ServiceOptions, UpstreamsNeedAGameAndAQuorumTheyCanReach) {
    // Two upstreams, one with a "rows:" prefix that is kept as written, and a quorum equal to
    // their count.
    const Parsed following = parse({"--game", "bjpk10", "--upstream", "rows:https://a.example/feed",
                                    "--upstream", "https://b.example/", "--quorum", "2"});
    EXPECT_EQ(following.line.action, CommandLine::Action::Serve) << following.err;
    EXPECT_EQ(following.line.options.upstreams,
              (std::vector<std::string>{"rows:https://a.example/feed", "https://b.example/"}));
    EXPECT_EQ(following.line.options.quorum, 2);
    struct Case {
        std::vector<const char*> args;
        const char* says;
    };
    // Each case must end in Exit with its text somewhere on err.
    for (const Case& c : std::vector<Case>{
             {{"--upstream", "https://a.example/"}, "--upstream needs --game"},
             {{"--game", "bjpk10", "--upstream", "https://a.example/", "--quorum", "2"},
              "--quorum 2 is more than the 1 upstreams given"},
             {{"--game", "bjpk10", "--simulate", "--upstream", "https://a.example/"}, "excludes"},
         }) {
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.line.action, CommandLine::Action::Exit) << c.says;
        EXPECT_NE(parsed.err.find(c.says), std::string::npos) << parsed.err;
    }
    // The calendar alone makes a simulation follow it.
    EXPECT_EQ(parse({"--game", "bjpk10", "--simulate"}).line.options.game, "bjpk10");
}

TEST(ServiceCommandLine, PublishSettlesOnePeriodOfAGame) {
    // publish carries the period, the numbers string as given, the game and the database path.
    const Parsed parsed =
        parse({"publish", "--period", "574398", "--numbers", "03,09,05,07,06,02,04,01,08,10",
               "--game", "bjpk10", "--db", "/tmp/draws.sqlite"});
    EXPECT_EQ(parsed.line.action, CommandLine::Action::Publish) << parsed.err;
    EXPECT_EQ(parsed.line.publishPeriod, 574398);
    EXPECT_EQ(parsed.line.publishNumbers, "03,09,05,07,06,02,04,01,08,10");
    EXPECT_EQ(parsed.line.options.dbPath, "/tmp/draws.sqlite");
    // Without the calendar the period cannot be checked.
    EXPECT_EQ(parse({"publish", "--period", "5", "--numbers", "1,2,3,4,5,6,7,8,9,10"}).line.action,
              CommandLine::Action::Exit);
}

TEST(ServiceCommandLine, KeygenAndSignSubcommands) {
    std::ostringstream out;
    std::ostringstream err;
    // std::array deduces const char* from the literals, so data() gives the argv the parser takes.
    const std::array keygenArgs{"pk10-service", "keygen", "--out", "/tmp/k"};
    const CommandLine keygen =
        parseCommandLine(static_cast<int>(keygenArgs.size()), keygenArgs.data(), out, err);
    EXPECT_EQ(keygen.action, CommandLine::Action::Keygen);
    EXPECT_EQ(keygen.keyFile, "/tmp/k");

    // The test key is both the signing key and the file to sign, so both paths must come back
    // equal.
    const std::string self = PK10_SOURCE_DIR "/tests/updater/keys/test.key";
    const std::array signArgs{"pk10-service",      "sign",      "--key",
                              self.c_str(),        "--product", "澜星",
                              "--release-version", "1.42",      self.c_str()};
    const CommandLine sign =
        parseCommandLine(static_cast<int>(signArgs.size()), signArgs.data(), out, err);
    EXPECT_EQ(sign.action, CommandLine::Action::Sign);
    EXPECT_EQ(sign.keyFile, self);
    EXPECT_EQ(sign.signFile, self);
    EXPECT_EQ(sign.releaseProduct, "澜星");
    EXPECT_EQ(sign.releaseVersion, "1.42");

    // sign with only --key, with no product, release version or file, is refused.
    const std::array missing{"pk10-service", "sign", "--key", self.c_str()};
    EXPECT_EQ(parseCommandLine(static_cast<int>(missing.size()), missing.data(), out, err).action,
              CommandLine::Action::Exit);
}

}  // namespace
}  // namespace pk10
