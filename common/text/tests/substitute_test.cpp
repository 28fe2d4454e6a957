#include "text/substitute.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Fills from a small map, keys as written.
dravo::PlaceholderFill from(const std::map<std::string, std::string, std::less<>>& values) {
  return [&values](std::string_view key, std::string& out) {
    auto it = values.find(key);
    if (it == values.end()) return false;
    out += it->second;
    return true;
  };
}

struct Case {
  const char* body;
  bool rescanUnknown;
  const char* filled;
};

class FillPlaceholders : public testing::TestWithParam<Case> {};

TEST_P(FillPlaceholders, FillsKnownKeysOnce) {
  static const std::map<std::string, std::string, std::less<>> values = {{"name", "Sara"}, {"loop", "{{name}}"}};
  EXPECT_EQ(dravo::fillPlaceholders(GetParam().body, from(values), GetParam().rescanUnknown), GetParam().filled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillPlaceholders,
    testing::Values(Case{"Hello {{name}}!", false, "Hello Sara!"},
                    Case{"{{name}}{{name}}", true, "SaraSara"},
                    // A value is never scanned again.
                    Case{"{{loop}}", false, "{{name}}"},
                    Case{"{{loop}}", true, "{{name}}"},
                    // Unknown keys stay as written.
                    Case{"a {{other}} b", false, "a {{other}} b"},
                    Case{"a {{other}} b", true, "a {{other}} b"},
                    // Inside an unknown placeholder a known one is filled only when rescanning.
                    Case{"{{x {{name}}", false, "{{x {{name}}"},
                    Case{"{{x {{name}}", true, "{{x Sara"},
                    // An unclosed placeholder ends the scan.
                    Case{"{{name", false, "{{name"},
                    Case{"{{name}} and {{", true, "Sara and {{"}));

TEST(AppendReplaced, WritesOnlyTheNamedCharacters) {
  std::string out = "<";
  dravo::appendReplaced(out, "a&b\"c", {{'&', "&amp;"}, {'"', "&quot;"}});
  EXPECT_EQ(out, "<a&amp;b&quot;c");
}

}  // namespace
