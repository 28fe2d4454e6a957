/*
 * Checks the text that formatRecord() builds: the time stamp's shape, quoting, escapes and the
 * empty value.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace dravo::log {
namespace {

TEST(Log, RecordsAreKeyValueTextWithQuotedValuesWhereNeeded) {
    std::string r = formatRecord("INFO", "Uploads directory ready", {{"path", "/srv/a b"}, {"n", 3}, {"q", "x\"y\nz"}});
    EXPECT_TRUE(std::regex_search(r, std::regex("^time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d ")))
        << r;
    // The number stays bare, while the path is quoted for its space.
    EXPECT_NE(r.find(" level=INFO msg=\"Uploads directory ready\" path=\"/srv/a b\" n=3 q=\"x\\\"y\\nz\""),
              std::string::npos)
        << r;
    // The newline in q was escaped, so the record stays on one line.
    EXPECT_EQ(r.find('\n'), std::string::npos);
    std::string plain = formatRecord("WARN", "done", {{"k", ""}});
    EXPECT_NE(plain.find("msg=done k=\"\""), std::string::npos) << plain;
}

}  // namespace
}  // namespace dravo::log
