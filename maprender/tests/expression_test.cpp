/*
 * Runs style expressions and filters from JSON text through parsing to an evaluated value, and
 * checks colour text on its own. The operator and error tables go through run(), which builds a
 * feature, parses, evaluates and folds failures of both stages into one error string. The filter,
 * dependency and colour tests call the parser directly, since they look at the parsed object or
 * need a particular expected type. Table rows use non-fatal checks where they can, so one bad row
 * does not hide the others.
 */
#include <gtest/gtest.h>

#include "maprender/expression_parse.h"

using namespace dravo::maprender;
using nlohmann::json;

namespace {

// Success means an empty error. A null value alone does not show failure, because reading an
// absent property also gives null.
struct Eval {
    json value;       // expected {"value"} form, or null when an error is expected
    std::string error;
};

// Parses with ValueType::Any, so no particular result type is asked for. A parse failure and an
// error value from evaluation come back in the same form, and callers cannot tell which stage
// failed.
Eval run(const json& expr, double zoom = 10, const json& props = json::object(), const std::string& geom = "Point") {
    PropertyMapFeature f;
    f.geometry = geom;
    for (auto it = props.begin(); it != props.end(); ++it) {
        Value v;
        std::string err;
        jsonToValue(it.value(), v, err);
        f.properties.emplace_back(it.key(), v);
    }
    // The context keeps only a pointer to the feature, so f has to stay alive until eval() has
    // returned.
    EvalContext ctx{zoom, &f};
    std::string err;
    auto e = parseExpression(expr, ValueType::Any, err);
    if (!e) return {nullptr, err};
    Value v = e->eval(ctx);
    // Evaluation reports trouble as an error value, not through err, so it needs this second check
    // after a successful parse.
    if (v.isError()) return {nullptr, v.errorMessage()};
    return {valueToJson(v), ""};
}

TEST(Expression, OperatorsTable) {
    // The types matter to the rows: rank is a number, so it does not equal the text "3", while num
    // is text that to-number has to convert. There is no name:fa, which makes coalesce move on to
    // name.
    json props = {{"name", "ونک"}, {"name:en", "Vanak"}, {"rank", 3}, {"class", "primary"}, {"flag", true}, {"num", "12.5"}};
    // Rows that give no zoom or geometry run at zoom 10 on a Point.
    struct Case {
        const char* expr;
        const char* expected;
        double zoom = 10;
        const char* geom = "Point";
    };
    // A step stop takes effect at its own zoom, so stops 8 and 12 give 2 at zoom 10 and 3 at
    // exactly 12. Linear interpolation from 2 to 10 over zooms 10 to 14 gives 2 + 8 * 2/4 = 6 at
    // zoom 12, and holds the end values outside that range. With exponential base 2, zoom 11
    // between 10 and 12 is (2^1 - 1) / (2^2 - 1) = 1/3 of the way, so 0 to 3 gives 1.
    const Case cases[] = {
        {R"(["zoom"])", "10"},
        {R"(["get", "name:en"])", R"("Vanak")"},
        {R"(["get", "absent"])", "null"},
        {R"(["has", "rank"])", "true"},
        {R"(["!has", "rank"])", "false"},
        {R"(["geometry-type"])", R"("LineString")", 10, "LineString"},
        {R"(["literal", [1, 2, "a"]])", R"([1,2,"a"])"},
        {R"(["concat", ["get", "name:en"], " ", ["get", "rank"], "-", true])", R"("Vanak 3-true")"},
        {R"(["coalesce", ["get", "name:fa"], ["get", "name"]])", R"("ونک")"},
        {R"(["coalesce", ["get", "x"], ["get", "y"]])", "null"},
        {R"(["case", ["==", ["get", "rank"], 1], "one", ["==", ["get", "rank"], 3], "three", "other"])", R"("three")"},
        {R"(["case", false, 1, 2])", "2"},
        {R"(["match", ["get", "class"], ["motorway", "trunk"], 1, "primary", 2, 0])", "2"},
        {R"(["match", ["get", "rank"], [1, 2], "low", 3, "mid", "none"])", R"("mid")"},
        {R"(["match", ["get", "absent"], "a", 1, 0])", "0"},
        {R"(["to-string", ["get", "rank"]])", R"("3")"},
        {R"(["to-string", 1.5])", R"("1.5")"},
        {R"(["to-number", ["get", "num"]])", "12.5"},
        {R"(["to-number", "x", 7])", "7"},
        {R"(["step", ["zoom"], 1, 8, 2, 12, 3])", "2"},
        {R"(["step", ["zoom"], 1, 8, 2, 12, 3])", "1", 5},
        {R"(["step", ["zoom"], 1, 8, 2, 12, 3])", "3", 12},
        {R"(["interpolate", ["linear"], ["zoom"], 10, 2, 14, 10])", "6", 12},
        {R"(["interpolate", ["linear"], ["zoom"], 10, 2, 14, 10])", "2", 3},
        {R"(["interpolate", ["linear"], ["zoom"], 10, 2, 14, 10])", "10", 18},
        {R"(["interpolate", ["exponential", 2], ["zoom"], 10, 0, 12, 3])", "1", 11},
        {R"(["interpolate", ["linear"], ["zoom"], 10, "#000000", 20, "#ffffff"])", "[0.5,0.5,0.5,1]", 15},
        {R"(["interpolate", ["linear"], ["zoom"], 10, ["literal", [0, 10]], 20, ["literal", [10, 20]]])", "[5,15]", 15},
        {R"(["all", ["==", ["get", "class"], "primary"], [">", ["get", "rank"], 2]])", "true"},
        {R"(["all"])", "true"},
        {R"(["any", ["==", ["get", "class"], "x"], ["<", ["get", "rank"], 2]])", "false"},
        {R"(["!", ["has", "absent"]])", "true"},
        {R"(["!=", ["get", "class"], "primary"])", "false"},
        {R"(["==", ["get", "rank"], "3"])", "false"},
        {R"(["<=", ["get", "rank"], 3])", "true"},
        {R"([">=", "b", "a"])", "true"},
        {R"(["in", ["get", "class"], ["literal", ["primary", "secondary"]]])", "true"},
        {R"(["!in", ["get", "class"], ["literal", ["primary", "secondary"]]])", "false"},
        {R"(["in", "ona", "Vanak ona"])", "true"},
    };
    for (const auto& c : cases) {
        Eval r = run(json::parse(c.expr), c.zoom, props, c.geom);
        EXPECT_EQ(r.error, "") << c.expr;
        // JSON numbers compare by value, so 10 equals 10.0, but there is no tolerance. A new row
        // needs a result that comes out exactly in floating point.
        EXPECT_EQ(r.value, json::parse(c.expected)) << c.expr << " at zoom " << c.zoom << " gave " << r.value.dump();
    }
}

// Mixes expressions the parser must refuse with ones that fail only on evaluation, such as
// to-number on "abc" with no fallback. Only the presence of a message is checked, so its wording
// can change freely.
TEST(Expression, ErrorsTable) {
    const char* cases[] = {
        R"(["let", "a", 1, ["var", "a"]])",          // not supported
        R"(["get"])",                                  // wrong arity
        R"(["interpolate", ["cubic"], ["zoom"], 1, 2, 3, 4])",
        R"(["step", ["zoom"], 1, 5, 2, 3, 3])",        // stops out of order
        R"(["match", ["get", "a"], 1, 2])",            // no fallback
        R"({"stops": [[1, 2]]})",
        R"(["<", ["get", "class"], 3])",               // string against number at run time
        R"(["to-number", "abc"])",
        R"([1, 2, 3])",
    };
    json props = {{"class", "primary"}};
    for (const char* c : cases) {
        Eval r = run(json::parse(c), 10, props);
        EXPECT_NE(r.error, "") << c;
    }
}

// Channels run from 0 to 1, so 51 in rgb() becomes 51 / 255 = 0.2. A short hex digit is doubled,
// making the 8 in #0f08 equal to 0x88, and "White" shows that names ignore case.
TEST(Expression, ColoursParseInAllForms) {
    struct Case {
        const char* text;
        Color want;
    };
    const Case ok[] = {
        {"#fff", {1, 1, 1, 1}},
        {"#0f08", {0, 1, 0, 0x88 / 255.0}},
        {"#336699", {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1}},
        {"#33669980", {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 0x80 / 255.0}},
        {"rgb(255, 0, 51)", {1, 0, 0.2, 1}},
        {"rgba(0,0,255,0.5)", {0, 0, 1, 0.5}},
        {"hsl(120, 100%, 50%)", {0, 1, 0, 1}},
        {"hsla(0, 100%, 50%, 0.25)", {1, 0, 0, 0.25}},
        {"transparent", {0, 0, 0, 0}},
        {"White", {1, 1, 1, 1}},
    };
    for (const auto& c : ok) {
        auto got = parseColor(c.text);
        // Fatal, because the checks below dereference the result.
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_NEAR(got->r, c.want.r, 1e-6) << c.text;
        EXPECT_NEAR(got->g, c.want.g, 1e-6) << c.text;
        EXPECT_NEAR(got->b, c.want.b, 1e-6) << c.text;
        EXPECT_NEAR(got->a, c.want.a, 1e-6) << c.text;
    }
    // Covers a bad digit, a wrong digit count, missing channels, rgba without alpha, hsl without
    // percent signs, an unknown name and empty text.
    for (const char* bad : {"#ggg", "#12345", "rgb(1,2)", "rgba(1,2,3)", "hsl(10, 20, 30)", "blurple", "", "rgb(a,b,c)"})
        EXPECT_FALSE(parseColor(bad).has_value()) << bad;
}

// The older filter form names a property directly and lists its values as further arguments, while
// the expression form reads it with get and takes a literal array. Both must give the same verdict
// on one feature, even when nested in the same filter.
TEST(Filter, LegacyAndExpressionFormsAgree) {
    PropertyMapFeature f;
    // A multi-part type separates the two spellings: $type reports plain LineString, while
    // geometry-type keeps MultiLineString.
    f.geometry = "MultiLineString";
    f.properties = {{"class", Value("primary")}, {"admin_level", Value(4.0)}};
    // Read by the $id row, which expects the feature's own id and not a property.
    f.featureId = 42;
    EvalContext ctx{14, &f};
    struct Case {
        const char* filter;
        bool want;
    };
    const Case cases[] = {
        {R"(["==", "class", "primary"])", true},
        {R"(["==", ["get", "class"], "primary"])", true},
        {R"(["!=", "class", "primary"])", false},
        {R"(["in", "class", "primary", "secondary"])", true},
        {R"(["!in", "class", "primary", "secondary"])", false},
        {R"(["in", ["get", "class"], ["literal", ["motorway"]]])", false},
        {R"(["has", "class"])", true},
        {R"(["!has", "class"])", false},
        {R"(["<=", "admin_level", 4])", true},
        {R"([">", "admin_level", 4])", false},
        {R"(["<", "class", 4])", false},  // mismatched types never pass
        {R"(["==", "$type", "LineString"])", true},
        {R"(["==", ["geometry-type"], "MultiLineString"])", true},
        {R"(["==", "$id", 42])", true},
        {R"(["all", ["==", "class", "primary"], ["has", "admin_level"]])", true},
        {R"(["any", ["==", "class", "x"], ["==", ["get", "class"], "primary"]])", true},
        {R"(["none", ["==", "class", "primary"]])", false},
        {R"(["all", ["==", "class", "primary"], ["!", ["has", "admin_level"]]])", false},
        {"true", true},
        {"false", false},
    };
    for (const auto& c : cases) {
        std::string err;
        auto e = parseFilter(json::parse(c.filter), err);
        ASSERT_TRUE(e) << c.filter << ": " << err;
        EXPECT_EQ(passes(e->eval(ctx)), c.want) << c.filter;
    }
    std::string err;
    // An operator the filter parser does not know must yield a null filter and a reason, not a
    // filter that silently accepts or rejects features.
    EXPECT_FALSE(parseFilter(json::parse(R"(["within", "x"])"), err));
    EXPECT_NE(err, "");
}

// The flags are read from the parsed expression without evaluating it. Each expression uses one
// input and must leave the other flag false, so a flag that was always true would fail here.
TEST(Expression, TracksWhatItDependsOn) {
    std::string err;
    auto zoomOnly = parseExpression(json::parse(R"(["interpolate", ["linear"], ["zoom"], 10, 1, 14, 4])"), ValueType::Number, err);
    EXPECT_TRUE(zoomOnly->zoomDependent());
    EXPECT_FALSE(zoomOnly->featureDependent());
    auto perFeature = parseExpression(json::parse(R"(["match", ["get", "class"], "primary", 2, 1])"), ValueType::Number, err);
    EXPECT_TRUE(perFeature->featureDependent());
    EXPECT_FALSE(perFeature->zoomDependent());
}

// Asking for ValueType::Color makes text from a property turn into a colour during evaluation. Bad
// property text can therefore surface only as an error value, whereas a bad literal is already
// refused while parsing.
TEST(Expression, ColourContextTurnsPropertyTextIntoColours) {
    PropertyMapFeature f;
    f.properties = {{"colour", Value("#ff0000")}, {"bad", Value("nope")}};
    EvalContext ctx{10, &f};
    std::string err;
    auto e = parseExpression(json::parse(R"(["get", "colour"])"), ValueType::Color, err);
    ASSERT_TRUE(e);
    auto v = e->eval(ctx);
    ASSERT_NE(v.asColor(), nullptr);
    EXPECT_EQ(*v.asColor(), (Color{1, 0, 0, 1}));
    // Parsing succeeds here because the text is not known until a feature supplies it.
    auto bad = parseExpression(json::parse(R"(["get", "bad"])"), ValueType::Color, err);
    EXPECT_TRUE(bad->eval(ctx).isError());
    EXPECT_FALSE(parseExpression(json::parse(R"("#zzz")"), ValueType::Color, err));
    EXPECT_NE(err.find("invalid color"), std::string::npos);
}

}  // namespace
