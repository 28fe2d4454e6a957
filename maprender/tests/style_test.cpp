/*
 * Parses style documents and checks what the parser keeps, drops and refuses. The first test puts
 * sound and faulty layers into one document, evaluates the surviving members at chosen zooms and
 * with a feature, and counts the warnings gathered on the way. The second feeds in documents that
 * must fail as a whole. Together they draw the line between a fault that costs one member or layer
 * and one that costs the entire style.
 */
#include <gtest/gtest.h>

#include "maprender/style.h"

using namespace dravo::maprender;

namespace {

// The checks below address layers by index, in document order. As the heatmap is left out, the
// labels layer after it moves up to index 6; inserting a layer shifts the later indexes.
TEST(Style, ReadsLayersAndMembersOnce) {
    const char* doc = R"J({
      "version": 8, "name": "t",
      "sources": {"openmaptiles": {"type": "vector"}},
      "layers": [
        {"id": "bg", "type": "background", "paint": {"background-color": "#f8f4f0"}},
        {"id": "water", "type": "fill", "source": "openmaptiles", "source-layer": "water",
         "filter": ["==", "class", "lake"], "minzoom": 5, "maxzoom": 20,
         "paint": {"fill-color": "#a0c8f0", "fill-opacity": 0.5, "fill-antialias": true}},
        {"id": "roads", "type": "line", "source": "openmaptiles", "source-layer": "transportation",
         "layout": {"line-cap": "round"},
         "paint": {"line-color": "#fff", "line-width": ["interpolate", ["linear"], ["zoom"], 10, 1, 16, 8],
                   "line-dasharray": [2, 1], "line-blur": 1}},
        {"id": "bad-colour", "type": "line", "source-layer": "transportation", "paint": {"line-color": "#12"}},
        {"id": "bad-op", "type": "line", "source-layer": "transportation", "paint": {"line-width": ["let", "w", 1, ["var", "w"]]}},
        {"id": "bad-filter", "type": "line", "source-layer": "transportation", "filter": ["within", {}]},
        {"id": "heat", "type": "heatmap", "source-layer": "poi"},
        {"id": "labels", "type": "symbol", "source-layer": "place",
         "layout": {"text-field": "{name} ({ref})", "text-font": ["Vazirmatn Bold", "Noto Sans"], "text-offset": [0, 1]}}
      ]})J";
    auto r = parseStyle(doc);
    ASSERT_TRUE(r.ok()) << r.error;
    const Style& s = *r.value;
    EXPECT_EQ(s.name, "t");
    ASSERT_EQ(s.layers.size(), 7u);  // the heatmap layer is left out
    EXPECT_EQ(s.layers[0].type, LayerType::Background);
    const StyleLayer& water = s.layers[1];
    EXPECT_EQ(water.sourceLayer, "water");
    EXPECT_EQ(water.minzoom, 5);
    // The upper zoom limit is exclusive: with maxzoom 20 the layer shows at 19.5 but no longer at
    // 20.
    EXPECT_TRUE(water.inZoom(19.5));
    EXPECT_FALSE(water.inZoom(20));
    ASSERT_TRUE(water.fillColor);
    // A context without a feature will do here, because the members evaluated with it depend on no
    // feature property.
    EvalContext z12{12, nullptr};
    // Zoom 13 is halfway between the stops at 10 and 16, so the width is halfway from 1 to 8: 1 +
    // 0.5 * 7 = 4.5.
    EXPECT_NEAR(evalNumber(s.layers[2].lineWidth, EvalContext{13, nullptr}, 0), 4.5, 1e-9);
    EXPECT_EQ(evalNumbers(s.layers[2].lineDasharray, z12), (std::vector<double>{2, 1}));
    EXPECT_FALSE(s.layers[3].lineColor);  // bad colour: member ignored, layer kept
    EXPECT_FALSE(s.layers[4].lineWidth);  // unknown operator: member ignored
    EXPECT_FALSE(s.layers[5].visible);    // unreadable filter: layer skipped rather than drawing everything
    const StyleLayer& labels = s.layers[6];
    EXPECT_EQ(evalStrings(labels.textFont, z12), (std::vector<std::string>{"Vazirmatn Bold", "Noto Sans"}));
    PropertyMapFeature f;
    f.properties = {{"name", Value("ونک")}, {"ref", Value(7.0)}};
    // Both tokens are replaced inside the surrounding text, and the number 7.0 must print as 7
    // without a decimal part.
    EXPECT_EQ(evalString(labels.textField, EvalContext{12, &f}), "ونک (7)");

    // Each unsupported thing is reported once, however many layers carry it.
    auto count = [&](const std::string& needle) {
        // Counts warnings that contain the text, not occurrences within one warning. The quotes in
        // most needles tie the match to the whole name.
        int n = 0;
        for (const auto& w : s.warnings) n += w.find(needle) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("\"fill-antialias\""), 1);
    EXPECT_EQ(count("\"line-cap\""), 1);
    EXPECT_EQ(count("\"line-blur\""), 1);
    EXPECT_EQ(count("invalid color"), 1);
    EXPECT_EQ(count("\"let\""), 1);
    EXPECT_EQ(count("heatmap"), 1);
    EXPECT_EQ(count("bad-filter"), 1);
}

// In order: text that is not JSON, a root that is not an object, no layers, a layer without an id,
// and two layers sharing one id.
TEST(Style, RefusesDocumentsItCannotRead) {
    const char* bad[] = {
        "not json",
        "[]",
        R"({"version": 8})",
        R"({"layers": [{"type": "fill", "source-layer": "x"}]})",
        R"({"layers": [{"id": "a", "type": "fill", "source-layer": "x"}, {"id": "a", "type": "line", "source-layer": "x"}]})",
    };
    for (const char* doc : bad) {
        auto r = parseStyle(doc);
        EXPECT_FALSE(r.ok()) << doc;
        // Searching backwards from position 0 can match just at the start, so this checks that the
        // message begins with the prefix.
        EXPECT_EQ(r.error.rfind("parse street style: ", 0), 0u) << r.error;
    }
}

}  // namespace
