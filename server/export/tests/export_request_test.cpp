// Date texts, download names and the request body of the accounting export, without a server.
#include <gtest/gtest.h>

#include "export/export_dates.h"
#include "export/export_request.h"

namespace dravo::accexport {
namespace {

TEST(ExportDates, ExclusiveEndsAndLabels) {
    struct Case {
        std::string in, exclusive;
    };
    // The date is trimmed, cut to ten characters and moved one day on: " 2025-03-31 23:00:00"
    // becomes 2025-04-01. Blank text gives an empty string. Text that is no real date, such as
    // 2025-02-30, comes back cut but not moved. The row with Persian digits shows that ten
    // characters are counted, not ten bytes.
    const Case cases[] = {
        {"2025-03-20", "2025-03-21"},        {"2024-02-28", "2024-02-29"},   {"2024-12-31", "2025-01-01"},
        {" 2025-03-31 23:00:00", "2025-04-01"}, {"", ""},                     {"   ", ""},
        {"2025-02-30", "2025-02-30"},        {"not a date at all", "not a date"}, {"۱۴۰۴/۰۱/۰۱xxxx", "۱۴۰۴/۰۱/۰۱"},
    };
    for (const auto& c : cases) EXPECT_EQ(endExclusiveDate(c.in), c.exclusive) << c.in;

    EXPECT_EQ(rangeLabel("", ""), "همه تاریخ‌ها");
    // The second argument is an exclusive end, so the label shows the day before it: 2025-04-01
    // means up to 2025-03-31, which is 1404/01/11.
    EXPECT_EQ(rangeLabel("2025-03-21", "2025-04-01"), "از 1404/01/01 تا 1404/01/11");
    EXPECT_EQ(rangeLabel("2025-03-21", ""), "از 1404/01/01");
    // The day before 2025-03-21 is 1403/12/30, the thirtieth of Esfand in a leap year, so the step
    // back must be taken on the calendar and not on the printed digits.
    EXPECT_EQ(rangeLabel("", "2025-03-21"), "تا 1403/12/30");
    // Text that is not a date is shown as it came.
    EXPECT_EQ(rangeLabel("n/a", "garbage"), "از n/a تا garbage");
}

TEST(ExportDates, DownloadNames) {
    // The inclusive end 2025-03-31 goes in as 2025-04-01, and the name steps back again to
    // 1404-01-11.
    EXPECT_EQ(downloadFileName("2025-03-21", endExclusiveDate("2025-03-31"), "2025-06-01"),
              "accounting-1404-01-01_to_1404-01-11.xlsx");
    EXPECT_EQ(downloadFileName("2025-03-21", "", "2025-06-01"), "accounting-1404-01-01_to_all.xlsx");
    EXPECT_EQ(downloadFileName("", endExclusiveDate("2025-03-20"), "2025-06-01"), "accounting-all_to_1403-12-30.xlsx");
    // The third date reaches the name when both ends are empty; the names above contain no trace
    // of 2025-06-01.
    EXPECT_EQ(downloadFileName("", "", "2025-03-21"), "accounting-1404-01-01.xlsx");
}

TEST(ExportDates, DispositionKeepsOutsideTextInsideTheHeader) {
    EXPECT_EQ(attachmentDisposition("accounting-1404-01-01.xlsx"),
              "attachment; filename=\"accounting-1404-01-01.xlsx\"; filename*=UTF-8''accounting-1404-01-01.xlsx");
    // In the plain name the quote, CR, LF, colon, blank and slash each become an underscore, and
    // the two-byte letter becomes a single one. The UTF-8 form keeps them all, percent-encoded
    // byte by byte, so that letter reads %D8%A7 and no raw line break can start a new header.
    std::string evil = attachmentDisposition("a\"b\r\nX-Evil: 1/\xd8\xa7.xlsx");
    EXPECT_EQ(evil, "attachment; filename=\"a_b__X-Evil__1__.xlsx\"; filename*=UTF-8''a%22b%0D%0AX-Evil%3A%201%2F%D8%A7.xlsx");
}

TEST(ExportDates, FirstCharsNeverSplitsALetter) {
    EXPECT_EQ(firstChars("تاریخ نامعتبر", 3), "تار");
    // The text is trimmed before it is cut: six letters, a blank and three more letters make the
    // ten characters kept.
    EXPECT_EQ(rangeStart("  ابتدای بازه نامعتبر  "), "ابتدای باز");
}

TEST(ExportRequestParse, SectionsAreKeptInSheetOrderAndUnknownKeysIgnored) {
    ExportRequest r;
    // The repeated pnl yields one section, and the result follows the sheets' order although pnl
    // came first in the request.
    ASSERT_EQ(parseExportRequest(R"({"sections":["pnl","bogus","summary","pnl","pending_deals"]})", r), ParseResult::Ok);
    EXPECT_EQ(r.sections, (std::vector<Section>{Section::Summary, Section::Pnl, Section::PendingDeals}));
    EXPECT_FALSE(r.applyFilters);
}

TEST(ExportRequestParse, EveryMemberIsRead) {
    ExportRequest r;
    // The texts differ from field to field, so a value read into the wrong member shows up. The
    // unknown filter group and the extra number must not fail the parse.
    ASSERT_EQ(parseExportRequest(R"({"sections":["transactions"],"apply_filters":true,"start":"2025-01-01","end":"2025-02-01",
        "filters":{"transactions":{"type":"income","category_id":"4","start":"a","end":"b","show_drafts":true},
                   "invoices":{"status":"paid"},"commissions":{"agent_id":"3","status":"pending"},
                   "salaries":{"year":"1404","month":"2","agent_id":"5"},"reports":{"start":"c","end":"d"},
                   "unknown":{"x":1}},"extra":42})",
                                 r),
              ParseResult::Ok);
    EXPECT_TRUE(r.applyFilters);
    EXPECT_EQ(r.start, "2025-01-01");
    EXPECT_EQ(r.end, "2025-02-01");
    EXPECT_EQ(r.transactions.type, "income");
    EXPECT_EQ(r.transactions.categoryId, "4");
    EXPECT_EQ(r.transactions.start, "a");
    EXPECT_EQ(r.transactions.end, "b");
    EXPECT_TRUE(r.transactions.showDrafts);
    EXPECT_EQ(r.invoices.status, "paid");
    EXPECT_EQ(r.commissions.agentId, "3");
    EXPECT_EQ(r.commissions.status, "pending");
    EXPECT_EQ(r.salaries.year, "1404");
    EXPECT_EQ(r.salaries.month, "2");
    EXPECT_EQ(r.salaries.agentId, "5");
    EXPECT_EQ(r.reports.start, "c");
    EXPECT_EQ(r.reports.end, "d");
}

TEST(ExportRequestParse, BadBodies) {
    struct Case {
        std::string body;
        ParseResult expected;
    };
    const Case cases[] = {
        {"", ParseResult::Invalid},
        {"{", ParseResult::Invalid},
        {"[]", ParseResult::Invalid},
        {R"("summary")", ParseResult::Invalid},
        {R"({"sections":"summary"})", ParseResult::Invalid},
        {R"({"sections":["summary", 3]})", ParseResult::Invalid},
        {R"({"sections":["summary"],"apply_filters":"yes"})", ParseResult::Invalid},
        {R"({"sections":["summary"],"start":20250101})", ParseResult::Invalid},
        {R"({"sections":["summary"],"filters":[]})", ParseResult::Invalid},
        {R"({"sections":["summary"],"filters":{"transactions":{"category_id":4}}})", ParseResult::Invalid},
        {R"({"sections":["summary"],"filters":{"transactions":{"show_drafts":"true"}}})", ParseResult::Invalid},
        {R"({"sections":["summary"],"filters":{"salaries":"1404"}})", ParseResult::Invalid},
        {R"({})", ParseResult::NoSections},
        {R"({"sections":null})", ParseResult::NoSections},
        {R"({"sections":[]})", ParseResult::NoSections},
        {R"({"sections":["Summary","bogus"]})", ParseResult::NoSections},
        {R"({"sections":["summary"],"start":null,"filters":{"transactions":null}})", ParseResult::Ok},
    };
    for (const auto& c : cases) {
        // A new request for each case keeps values from an earlier body out of the next.
        ExportRequest r;
        EXPECT_EQ(parseExportRequest(c.body, r), c.expected) << c.body;
    }
}

}  // namespace
}  // namespace dravo::accexport
