// The HTTP layer on its own: open paths of the route table, and the body reader.
#include <gtest/gtest.h>

#include "http/body_reader.h"
#include "http/router.h"

namespace dravo::httpd {
namespace {

// Takes the three kinds of open pattern through openPath(): plain text, wildcard and parameters,
// plus one route that needs authentication.
TEST(Router, OpenPathsAreTheOpenRoutes) {
    Router r;
    Handler none = [](Request&, Response&) {};
    r.open(Method::Post, "/login", none);
    r.open(Method::Get, "/map/*tile", none);
    r.open(Method::Get, "/tiles/:z/:x", none);
    r.get("/me", none);
    struct Case {
        const char* path;
        bool open;
    };
    // /login/ differs from its pattern by a slash, /map lacks the slash that ends the wildcard's
    // prefix, and /tiles/1 is one segment short.
    const Case cases[] = {
        {"/login", true},   {"/login/", false}, {"/map/1/2/3.png", true}, {"/map/", true},  {"/map", false},
        {"/tiles/1/2", true}, {"/tiles/1", false}, {"/me", false},         {"/other", false},
    };
    for (const auto& c : cases) EXPECT_EQ(r.openPath(c.path), c.open) << c.path;

    std::vector<std::pair<std::string, std::string>> params;
    const Route* tile = r.match(Method::Get, "/map/1/2/3.png", params);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(params, (std::vector<std::pair<std::string, std::string>>{{"tile", "/1/2/3.png"}}));
    EXPECT_EQ(r.match(Method::Get, "/map/", params), nullptr);  // a wildcard stands for one segment at least
}

TEST(Router, ALiteralEndingIsTakenOffTheLastParameter) {
    Router r;
    Handler none = [](Request&, Response&) {};
    r.open(Method::Get, "/map/street/:z/:x/:y.png", none);
    r.open(Method::Get, "/map/:z/:x/:y.png", none);
    std::vector<std::pair<std::string, std::string>> params;
    // This path has five segments and the second pattern four, so length decides between the
    // routes, not the score.
    const Route* street = r.match(Method::Get, "/map/street/14/10530/6451.png", params);
    ASSERT_NE(street, nullptr);
    EXPECT_EQ(street->pattern, "/map/street/:z/:x/:y.png");
    EXPECT_EQ(params, (std::vector<std::pair<std::string, std::string>>{{"z", "14"}, {"x", "10530"}, {"y", "6451"}}));
    // params is used again: match() clears it first, so back() is this path's y.
    ASSERT_NE(r.match(Method::Get, "/map/3/1/2.png", params), nullptr);
    EXPECT_EQ(params.back(), (std::pair<std::string, std::string>{"y", "2"}));
    EXPECT_EQ(r.match(Method::Get, "/map/3/1/2", params), nullptr);     // the ending is required
    EXPECT_EQ(r.match(Method::Get, "/map/3/1/.png", params), nullptr);  // and something before it
    EXPECT_EQ(r.match(Method::Get, "/map/3/1/2.jpg", params), nullptr);
    EXPECT_TRUE(r.openPath("/map/3/1/2.png"));
}

// Two of the reads meet a wrong type; the others still succeed, and error() keeps the earlier
// mistake.
TEST(BodyReader, ReadsKindsAndNamesTheFirstMistake) {
    BodyReader b(nlohmann::json::parse(R"({"name":"x","agent_id":"7","amount":1.5,"n":4.0,"flag":0,"list":{}})"));
    ASSERT_TRUE(b.parsed());
    std::string name;
    int64_t agent = 3, n = 0;
    double amount = 0;
    bool flag = true;
    EXPECT_TRUE(b.text("name", name));
    EXPECT_FALSE(b.integer("agent_id", agent));
    EXPECT_EQ(agent, 3);  // left alone
    EXPECT_TRUE(b.number("amount", amount));
    // 4.0 passes as an integer since it has no fraction; 1.5 is refused further down.
    EXPECT_TRUE(b.integer("n", n));
    EXPECT_TRUE(b.flag("flag", flag));
    // "list" is an object, so no array comes back, yet error() goes on naming agent_id.
    EXPECT_EQ(b.array("list"), nullptr);
    // A missing name is no mistake: the call succeeds and n keeps its 4.
    EXPECT_TRUE(b.integer("absent", n));
    EXPECT_EQ(n, 4);
    EXPECT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "agent_id: expected integer");
    EXPECT_EQ(name, "x");
    EXPECT_EQ(amount, 1.5);
    EXPECT_FALSE(flag);

    // A fraction, a number far beyond int64_t and a boolean.
    for (const char* text : {"1.5", "1e300", "true"}) {
        BodyReader one(nlohmann::json::parse(std::string(R"({"id":)") + text + "}"));
        int64_t v = 0;
        EXPECT_FALSE(one.integer("id", v)) << text;
    }
    // Valid JSON, but an array rather than an object.
    EXPECT_FALSE(BodyReader(nlohmann::json::parse("[1]")).parsed());
    Request req;
    req.body = "{oops";
    EXPECT_FALSE(BodyReader(req).parsed());
}

TEST(BodyReader, LegacyBodiesMatchNamesInAnyCaseAfterTheExactOne) {
    BodyReader b(nlohmann::json::parse(R"({"lat":1.5,"Lat":2.5,"LNG":3.5,"Water":true})"), kLegacyBody);
    double lat = 0, lng = 0;
    int64_t water = 0;
    // Both "lat" and "Lat" are present, and the exact spelling wins with 2.5; "Lng" has no exact
    // match and falls back to "LNG".
    EXPECT_TRUE(b.number("Lat", lat));
    EXPECT_TRUE(b.number("Lng", lng));
    // A legacy body also gives true as the integer 1, which the default reader refused above.
    EXPECT_TRUE(b.integer("water", water));
    EXPECT_EQ(lat, 2.5);
    EXPECT_EQ(lng, 3.5);
    EXPECT_EQ(water, 1);
    BodyReader strict(nlohmann::json::parse(R"({"LAT":1})"));
    EXPECT_FALSE(strict.has("lat"));
}

}  // namespace
}  // namespace dravo::httpd
