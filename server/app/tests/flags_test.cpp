/*
 * Checks the command line from two sides. The first tests call parseFlags directly and compare
 * fields, outcomes and messages; the others run the whole program in a temporary directory and
 * judge it by exit status, output and the files left behind. Those runs end by themselves, since
 * their arguments ask for the usage, contain an error or name a one-shot mode.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/test_server.h"

namespace dravo::server {
namespace {

// One call mixes one and two dashes, and values after `=` with values in the next argument.
// `--web` stands right before another flag, so a boolean must not swallow the argument after it.
TEST(Flags, ParsesBothDashStylesAndValueForms) {
    Flags f;
    std::string msg;
    ASSERT_EQ(parseFlags({"--web", "-web-path", "/srv/dist", "--port=7000", "-geo-city-radius=2.5", "-minz", "3",
                          "--maxz=9", "-seed-demo=false", "--bbox", "35,51,36,52"},
                         f, msg),
              FlagsOutcome::Run)
        << msg;
    EXPECT_TRUE(f.web);
    EXPECT_EQ(f.webPath, "/srv/dist");
    EXPECT_EQ(f.port, "7000");
    EXPECT_DOUBLE_EQ(f.geoCityRadius, 2.5);
    // Not given above, so this shows that a flag left out keeps its default.
    EXPECT_DOUBLE_EQ(f.geoTownRadius, 4.0);
    EXPECT_EQ(f.minz, 3);
    EXPECT_EQ(f.maxz, 9);
    EXPECT_FALSE(f.seedDemo);
    EXPECT_EQ(f.bbox, "35,51,36,52");

    Flags defaults;
    ASSERT_EQ(parseFlags({}, defaults, msg), FlagsOutcome::Run);
    EXPECT_EQ(defaults.port, "6677");
    EXPECT_FALSE(defaults.web);
}

TEST(Flags, RefusesWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        FlagsOutcome outcome;
        std::string message;
    };
    // Messages name a known or unknown flag with one dash even when it was typed with two; the
    // malformed `---web` is quoted as typed.
    const Case cases[] = {
        {{"--nope"}, FlagsOutcome::Error, "flag provided but not defined: -nope"},
        {{"--port"}, FlagsOutcome::Error, "flag needs an argument: -port"},
        {{"--minz=abc"}, FlagsOutcome::Error, "invalid value \"abc\" for flag -minz"},
        {{"--web=maybe"}, FlagsOutcome::Error, "invalid value \"maybe\" for flag -web"},
        {{"---web"}, FlagsOutcome::Error, "bad flag syntax: ---web"},
        {{"-h"}, FlagsOutcome::Help, ""},
        {{"--help"}, FlagsOutcome::Help, ""},
    };
    for (const auto& c : cases) {
        Flags f;
        std::string msg;
        EXPECT_EQ(parseFlags(c.args, f, msg), c.outcome) << c.args[0];
        EXPECT_EQ(msg, c.message) << c.args[0];
    }
}

TEST(OneShotModes, ExitStatusesAndMessages) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {{"--render-tiles"}, 2, "--render-tiles requires --bbox south,west,north,east"},
        {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
        {{"--help"}, 0, "Usage of"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        std::string out;
        EXPECT_EQ(testing::TestServer::runOnce(dir.path(), c.args, {}, out), c.status) << c.args[0];
        // A substring has to do, because runServer prints the whole usage after a flag error.
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
    }
}

TEST(OneShotModes, UsageAndFlagErrorsTouchNothing) {
    // The last case puts a valid flag before an unknown one: the error must stop the run before
    // the valid flag has any effect.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--bogus"},
                                                 {"--port"}, {"--minz=abc"}, {"--seed-demo", "--nope"}}) {
        testing::TempDir dir;
        std::string out;
        int status = testing::TestServer::runOnce(dir.path(), args, {{"DRAVO_ADMIN_PASSWORD", ""}}, out);
        EXPECT_EQ(status, args[0] == "--help" || args[0] == "-h" ? 0 : 2) << args[0];
        EXPECT_NE(out.find("Usage of"), std::string::npos) << out;
        EXPECT_EQ(out.find("password: "), std::string::npos) << out;
        // Would fail if runServer called openServer before parsing the flags, as that creates the
        // log and the databases.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << args[0];
    }
}

TEST(Startup, FirstAdministratorWithGeneratedPasswordIsShownOnceAndNeverLogged) {
    testing::TempDir dir;
    std::string out;
    // A one-shot mode opens the office and ends at once.
    testing::TestServer::runOnce(dir.path(), {"--basemap-index"}, {{"DRAVO_ADMIN_PASSWORD", ""}}, out);
    auto pos = out.find("password: ");
    ASSERT_NE(pos, std::string::npos) << out;
    // "password: " is 10 characters long, so a match at 40 puts the password at 50.
    std::string password = out.substr(pos + 10, 16);
    std::string log = testing::querySql(dir.file("database.db"), "SELECT 1");  // file exists
    EXPECT_EQ(log, "1");
    std::ifstream in(dir.file("server.log"));
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // Proves that the log was written and read; without it the next check would also pass on an
    // empty log.
    EXPECT_NE(all.find("Default administrator account created"), std::string::npos);
    EXPECT_EQ(all.find(password), std::string::npos);

    // A second start creates nothing and prints no password.
    std::string again;
    testing::TestServer::runOnce(dir.path(), {"--basemap-index"}, {{"DRAVO_ADMIN_PASSWORD", ""}}, again);
    EXPECT_EQ(again.find("password: "), std::string::npos);
    // Both runs share one directory, so a second administrator would show up as a count of 2.
    EXPECT_EQ(testing::querySql(dir.file("database.db"), "SELECT COUNT(*) FROM agents"), "1");
}

}  // namespace
}  // namespace dravo::server
