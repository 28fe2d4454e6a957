// The activity log's pages against the statement they stand in for ("ORDER BY id DESC LIMIT ? OFFSET ?"), on a
// log whose ids have gaps, for pages from both ends and past the last one.
#include "activity/log_page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/list_copy_check.h"

namespace dravo::activity {
namespace {

class LogPages : public testing::OfficeFileTest {
protected:
    void SetUp() override {
        OfficeFileTest::SetUp();
        if (HasFatalFailure()) return;
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 240) "
             "INSERT INTO activity_log (agent_id, agent_name, action, entity_type, entity_id, old_values, new_values, "
             "reverted) SELECT i % 3, 'مدیر', 'update', 'property', i, '{\"n\":' || i || '}', NULL, "
             "CASE WHEN i % 9 = 0 THEN NULL ELSE i % 2 END FROM n");
        // Rows gone from the middle, both ends and in runs: the ids no longer say a row's place.
        exec("DELETE FROM activity_log WHERE id IN (1, 2, 240, 100) OR id BETWEEN 150 AND 170 OR id % 13 = 0");
    }

    std::vector<std::string> oldPage(const db::PageParams& page) {
        auto conn = db->acquire();
        db::Statement st(*conn, "SELECT id, entity_id, COALESCE(reverted, 0) FROM activity_log ORDER BY id DESC "
                                "LIMIT ? OFFSET ?");
        st.bindAll(page.pageSize, page.offset());
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.text(0) + "/" + st.text(1) + "/" + st.text(2));
        EXPECT_TRUE(st.ok()) << st.error();
        return out;
    }
};

TEST_F(LogPages, EveryPageHoldsTheRowsOfTheOffsetStatement) {
    auto conn = db->acquire();
    const int64_t total = db::queryInt(*conn, "SELECT COUNT(*) FROM activity_log").value_or(-1);
    ASSERT_GT(total, 150);
    for (int64_t size : {1, 7, 50, 100}) {
        const int64_t pages = (total + size - 1) / size;
        for (int64_t number = 1; number <= pages + 1; ++number) {
            db::PageParams page{number, size};
            auto read = readLogPage(*conn, page);
            ASSERT_TRUE(read) << read.error;
            EXPECT_EQ(read.value.total, total);
            std::vector<std::string> got;
            for (const auto& e : read.value.entries)
                got.push_back(std::to_string(e.id) + "/" + e.entityId + "/" + std::to_string(e.reverted));
            ASSERT_EQ(got, oldPage(page)) << "page " << number << " of " << size;
        }
    }
    // Far past the end, where the offset arithmetic is largest.
    auto far = readLogPage(*conn, db::pageParams("999999999999", "100"));
    ASSERT_TRUE(far);
    EXPECT_TRUE(far.value.entries.empty());
    EXPECT_EQ(far.value.total, total);
}

TEST_F(LogPages, AnEmptyLogHasNoEntries) {
    exec("DELETE FROM activity_log");
    auto conn = db->acquire();
    for (int64_t number : {1, 2}) {
        auto read = readLogPage(*conn, {number, 50});
        ASSERT_TRUE(read) << read.error;
        EXPECT_EQ(read.value.total, 0);
        EXPECT_TRUE(read.value.entries.empty());
    }
}

TEST_F(LogPages, TheJsonTextOfAPageIsWhatItsEntriesTreesDump) {
    // Values the text writer must send as the tree does: NULLs in text and number columns, escapes, control
    // characters, invalid UTF-8, Persian text and a number stored as text.
    exec("INSERT INTO activity_log (agent_id, agent_name, action, entity_type, entity_id, old_values, new_values, "
         "created_at, reverted) VALUES (2.5, '', 'create', 'customer', '', NULL, NULL, NULL, NULL), "
         "('7', 'علی \"مدیر\"\\', 'update', 'property', '12', '{\"a\":\"\u200cخانه\"}', char(9) || char(1), "
         "'1405-01-01 10:00:00', '1'), "
         "(2, CAST(x'c328ff41' AS TEXT), 'delete', 'contract', 3.5, '', 'x', '2026-12-18', 2)");
    auto conn = db->acquire();
    const int64_t total = db::queryInt(*conn, "SELECT COUNT(*) FROM activity_log").value_or(-1);
    for (db::PageParams page : {db::PageParams{1, 5}, db::PageParams{2, 50}, db::PageParams{1, 1000},
                                db::PageParams{total + 1, 1}}) {
        auto tree = readLogPage(*conn, page);
        auto text = readLogPageJson(*conn, page);
        ASSERT_TRUE(tree) << tree.error;
        ASSERT_TRUE(text) << text.error;
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        for (const auto& e : tree.value.entries) entries.push_back(logEntryTable().json(e));
        EXPECT_EQ(text.value.entries, entries.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
            << "page " << page.page << " of " << page.pageSize;
        EXPECT_EQ(text.value.total, tree.value.total);
    }
}

TEST_F(LogPages, CountingAndSteppingReadTheNarrowIdIndexOfAMigratedFile) {
    // The wide rows are what made a deep page slow: neither the count nor the page's ids may read them.
    auto conn = db->acquire();
    auto plan = [&](const std::string& sql) {
        db::Statement st(*conn, "EXPLAIN QUERY PLAN " + sql);
        std::string out;
        while (st.step()) out += st.text(3) + "\n";
        return out;
    };
    EXPECT_NE(plan("SELECT COUNT(*) FROM activity_log").find("idx_activity_log_id"), std::string::npos);
    const db::SeekPage seek{"SELECT id FROM activity_log", "activity_log", "activity_log", "", " ORDER BY id DESC"};
    for (bool fromEnd : {false, true})
        EXPECT_NE(plan(db::seekPageSql(seek, fromEnd)).find("COVERING INDEX idx_activity_log_id"), std::string::npos)
            << plan(db::seekPageSql(seek, fromEnd));
}

}  // namespace
}  // namespace dravo::activity
