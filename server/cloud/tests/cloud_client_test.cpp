/*
 * Checks the cloud client against a local HTTP fake: what a search sends, and how missing credit,
 * a server error and a refused token come back as results. One fake serves the whole suite. SetUp
 * therefore clears its recorded calls and failure switches before each test.
 */
#include "cloud/cloud_client.h"

#include <gtest/gtest.h>

#include "cloud/tests/fake_cloud.h"

namespace dravo::cloud {
namespace {

using dravo::testing::FakeCloud;

class CloudClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake = new FakeCloud();
        ASSERT_TRUE(fake->start());
    }
    static void TearDownTestSuite() { delete fake; }
    void SetUp() override {
        fake->clear();
        fake->insufficient = false;
        fake->failing = false;
    }
    // The extra slash makes these requests also check that the base address is normalised: the
    // recorded path must be "/api/v1/search" without a doubled slash.
    CloudClient client() { return CloudClient(fake->url() + "/", fake->token); }
    static inline FakeCloud* fake = nullptr;
};

TEST_F(CloudClientTest, SearchSendsTheBearerCredentialAndEscapedQuery) {
    // The space, "&", "/" and "?" would break the query if sent raw; the fake must decode them
    // back to the same text.
    auto r = client().search({{"city", "تهران & کرج"}, {"type", "a/b?c"}, {"page", "2"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body["results"].size(), 1u);
    auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "/api/v1/search");
    EXPECT_EQ(calls[0].auth, "Bearer " + fake->token);
    EXPECT_EQ(calls[0].query.find("city")->second, "تهران & کرج");
    EXPECT_EQ(calls[0].query.find("type")->second, "a/b?c");
}

TEST_F(CloudClientTest, InsufficientCreditsKeepsBalanceAndCost) {
    fake->insufficient = true;
    // The fake answers this with HTTP 200, so the client has to recognise the refusal from the
    // body.
    auto r = client().divarSearch({});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.insufficientCredits);
    EXPECT_EQ(r.body["balance"], 0);
    EXPECT_EQ(r.body["cost"], 1);
}

TEST_F(CloudClientTest, ErrorsAndRefusedCredentials) {
    fake->failing = true;
    auto r = client().search({});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cloud: service answered HTTP 500: internal trouble");
    fake->failing = false;
    auto bad = CloudClient(fake->url(), "wrong").status();
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("invalid credential"), std::string::npos) << bad.error;
    std::string base, err;
    EXPECT_FALSE(CloudClient::base("ftp://x", base, err));
    EXPECT_FALSE(CloudClient::base("", base, err));
    EXPECT_TRUE(CloudClient::base("https://cloud.example/", base, err));
    EXPECT_EQ(base, "https://cloud.example");
}

}  // namespace
}  // namespace dravo::cloud
