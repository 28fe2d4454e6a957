// The developer commands, run as programs the way a style writer uses them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "mvt_builder.h"

using namespace dravo::maprender::test;
using nlohmann::json;

namespace {

// Holds the exit code of a command and what it wrote to standard output. The status stays -1 when
// popen fails or when the shell did not exit normally, for instance after a signal.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs cmd through the shell, so it may carry redirections such as "< file" or "2>/dev/null";
// standard error is not captured. A program that cannot be found gives the shell's 127, not -1.
ToolRun run(const std::string& cmd) {
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Comes after the read loop has reached the end of the output: closing the pipe earlier could
    // end a command that is still writing with SIGPIPE and change its status.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::filesystem::path tempFile(const std::string& name, const std::string& content) {
    // The process id keeps test programs that run at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("maprender-tools-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / name;
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a tool opens it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(StyleEval, OneAnswerPerLine) {
    std::string input =
        R"({"expression": ["interpolate", ["linear"], ["zoom"], 10, 1, 14, 5], "zoom": 12, "properties": {}, "geometry-type": "Point"})" "\n"
        R"({"expression": ["coalesce", ["get", "name:fa"], ["get", "name"]], "zoom": 14, "properties": {"name": "Tehran"}, "geometry-type": "Point"})" "\n"
        "\n"
        R"({"expression": ["interpolate", ["linear"], ["zoom"], 10, "#ff0000", 12, "#0000ff"], "zoom": 11, "properties": {}})" "\n"
        R"({"expression": ["==", ["geometry-type"], "Polygon"], "zoom": 1, "properties": {}, "geometry-type": "Polygon"})" "\n"
        R"({"expression": ["let", "a", 1], "zoom": 1, "properties": {}})" "\n"
        R"({"expression": ["to-number", ["get", "x"]], "zoom": 1, "properties": {"x": "abc"}})" "\n"
        "not json at all\n";
    auto file = tempFile("in.jsonl", input);
    ToolRun r = run(std::string(STYLE_EVAL_BIN) + " < " + file.string());
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> lines;
    std::stringstream ss(r.out);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    // Eight lines go in and seven come out: the blank one gets no answer, while the bad ones get
    // an error line and leave the exit status at 0.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    // Zoom 12 is halfway from 10 to 14, so the value is 1 + (5 - 1) * 0.5 = 3.
    EXPECT_EQ(lines[0], R"({"value": 3})");
    EXPECT_EQ(lines[1], R"({"value": "Tehran"})");
    EXPECT_EQ(lines[2], R"({"value": [0.5, 0, 0.5, 1]})");
    EXPECT_EQ(lines[3], R"({"value": true})");
    // These are the "let" expression, the number made from "abc" and the text that is not JSON.
    // The wording of the messages is left open.
    for (int i : {4, 5, 6}) {
        json j = json::parse(lines[i]);
        ASSERT_TRUE(j.contains("error")) << lines[i];
        EXPECT_FALSE(j["error"].get<std::string>().empty());
    }
}

TEST(MvtDump, PrintsLayersAsFeatureCollections) {
    TestLayer roads{"transportation", {}};
    roads.features.push_back({2, {{{0, 0}, {10, 20}}}, {{"class", std::string("primary")}, {"lanes", int64_t{2}}, {"width", 7.5}, {"oneway", true}}, 3});
    TestLayer water{"water", {}};
    // The second ring runs the other way round, with a signed area of -3600, which makes it a hole
    // in the first. With no id given, this feature must print a null one.
    water.features.push_back({3, {square(0, 0, 100, 100), {{20, 20}, {20, 80}, {80, 80}, {80, 20}, {20, 20}}}, {}});
    TestLayer places{"place", {}};
    places.features.push_back({1, {{{5, 6}}}, {{"name", std::string("ونک")}}});
    auto file = tempFile("t.mvt", gzip(encodeTile({roads, water, places})));
    ToolRun r = run(std::string(MVT_DUMP_BIN) + " " + file.string());
    ASSERT_EQ(r.status, 0) << r.out;
    // Plain json sorts its keys, which would put "place" first, so the order can be seen only
    // through ordered_json.
    EXPECT_EQ(nlohmann::ordered_json::parse(r.out).begin().key(), "transportation");  // tile order kept
    json j = json::parse(r.out);
    ASSERT_TRUE(j.is_object());
    const json& road = j["transportation"]["features"][0];
    EXPECT_EQ(j["transportation"]["type"], "FeatureCollection");
    EXPECT_EQ(road["type"], "Feature");
    EXPECT_EQ(road["id"], 3);
    EXPECT_EQ(road["properties"]["class"], "primary");
    EXPECT_TRUE(road["properties"]["lanes"].is_number_integer());
    EXPECT_TRUE(road["properties"]["width"].is_number_float());
    EXPECT_TRUE(road["properties"]["oneway"].is_boolean());
    EXPECT_EQ(road["geometry"], json::parse(R"({"type": "LineString", "coordinates": [[0, 0], [10, 20]]})"));
    const json& lake = j["water"]["features"][0];
    EXPECT_EQ(lake["geometry"]["type"], "Polygon");
    EXPECT_EQ(lake["geometry"]["coordinates"].size(), 2u);  // outer ring and hole
    EXPECT_EQ(lake["id"], nullptr);
    EXPECT_EQ(j["place"]["features"][0]["geometry"]["coordinates"], json::parse("[5, 6]"));
    EXPECT_EQ(j["place"]["features"][0]["properties"]["name"], "ونک");
}

TEST(MvtDump, MalformedTileExitsWithOne) {
    auto file = tempFile("bad.mvt", "\x1a\xff\xff\xff\x0f garbage");
    ToolRun r = run(std::string(MVT_DUMP_BIN) + " " + file.string() + " 2>/dev/null");
    EXPECT_EQ(r.status, 1);
    // The message belongs on standard error, so that a reader of the output never takes it for
    // JSON.
    EXPECT_EQ(r.out, "");
    ToolRun missing = run(std::string(MVT_DUMP_BIN) + " /nonexistent/file.mvt 2>/dev/null");
    EXPECT_EQ(missing.status, 1);
}

}  // namespace
