// A list copy's tests and searches against SQLite's own comparisons, one condition at a time and together, on
// columns that hold one kind besides NULL (which the copy tests without reading the kinds) and on columns that
// mix kinds (which it tests as SQLite does, cell by cell).
#include "db/list_copy.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "db/schema_defs.h"
#include "text/persian.h"
#include "tests/list_copy_check.h"

namespace dravo::db {
namespace {

// The copy's values, each as its statement reads it: "+" takes a column's affinity away, so that SQLite
// compares the bound value as it is, as the copy does.
const char* const kValues[] = {
    "COALESCE(status,'')",   // texts only
    "+status",               // texts and NULLs
    "CAST(metraj AS REAL)",  // reals and NULLs
    "+price",                // reals and NULLs (the column's affinity made every number a real)
    "+lat",                  // a mix: reals, integers, texts, blobs, NULLs
    "+agent_id",             // whole numbers and NULLs, one of them the number a copied NULL holds
    "agent_id % 1000",       // whole numbers and NULLs
};
constexpr int kValueCount = 7;

class ListCopyTests : public testing::OfficeFileTest {
protected:
    void fill(int n) {
        std::mt19937 rng(7);
        auto pick = [&](std::initializer_list<const char*> values) {
            auto it = values.begin();
            std::advance(it, rng() % values.size());
            return std::string(*it);
        };
        std::string sql = "INSERT INTO melk (Type, status, metraj, price, lat, lng, address, \"desc\", agent_id) VALUES ";
        for (int i = 0; i < n; ++i) {
            if (i) sql += ", ";
            sql += "('1', " + pick({"NULL", "'available'", "'sold'", "'rented'", "''", "'Sold'", "'سفارشی'"}) + ", " +
                   pick({"NULL", "'120'", "'85.5'", "''", "'0'", "'-3'", "'abc'"}) + ", " +
                   pick({"NULL", "1000", "2500000000", "0", "-1.5", "85.5"}) + ", " +
                   pick({"NULL", "35.7", "36", "'north'", "X'01'", "85.5", "0"}) + ", " + std::to_string(i) + ", " +
                   pick({"NULL", "'خیابان ولیعصر'", "'ولي عصر'", "''", "'Vanak'"}) + ", " +
                   pick({"NULL", "'نوساز'", "'ولیعصر شمالی'", "'x'"}) + ", " +
                   pick({"NULL", "0", "2", "120", "-3", "9007199254740993", "-2251799813685247"}) + ")";
        }
        exec(sql);
    }

    ListCopySource source() const {
        std::string select = "SELECT rowid";
        for (const char* v : kValues) (select += ", ") += v;
        select += ", address, \"desc\" FROM melk ORDER BY rowid";
        return ListCopySource::watching(schema::kPropertiesChange, select, kValueCount, 2);
    }

    // The rows SQL finds for `where` (bound to `args`), in the copy's order.
    std::vector<int64_t> sqlRows(const std::string& where, const SqlArgs& args) {
        auto conn = db->acquire();
        Statement st(*conn, "SELECT rowid FROM melk WHERE " + where + " ORDER BY rowid");
        bindArgs(st, args);
        std::vector<int64_t> out;
        while (st.step()) out.push_back(st.i64(0));
        EXPECT_TRUE(st.ok()) << st.error() << "\n" << where;
        return out;
    }

    // The copy's whole answer (every row on one page) and one page from inside it and one past its end.
    void expectSame(ListCopy& copy, const CopyQuery& q, const std::string& where, const SqlArgs& args,
                    const std::string& label) {
        const std::vector<int64_t> want = sqlRows(where, args);
        auto conn = db->acquire();
        auto all = copy.page(*conn, q, {1, 100000});
        ASSERT_TRUE(all) << label;
        EXPECT_EQ(all->total, static_cast<int64_t>(want.size())) << label;
        EXPECT_EQ(all->rowids, want) << label;
        auto last = copy.page(*conn, q, {3, 7});
        ASSERT_TRUE(last) << label;
        std::vector<int64_t> slice(want.begin() + std::min<size_t>(14, want.size()),
                                   want.begin() + std::min<size_t>(21, want.size()));
        EXPECT_EQ(last->rowids, slice) << label;
        auto beyond = copy.page(*conn, q, {1000, 50});
        ASSERT_TRUE(beyond) << label;
        EXPECT_EQ(beyond->total, static_cast<int64_t>(want.size())) << label;
        EXPECT_TRUE(beyond->rowids.empty()) << label;
    }
};

TEST_F(ListCopyTests, EveryTestComparesAsSqliteDoes) {
    fill(300);
    ListCopy copy(*db, source());
    ASSERT_TRUE(copy.rebuild());
    struct Op {
        CopyCondition::Op op;
        const char* sql;
    };
    const Op ops[] = {{CopyCondition::Equal, "="},
                      {CopyCondition::NotEqual, "!="},
                      {CopyCondition::AtLeast, ">="},
                      {CopyCondition::AtMost, "<="},
                      {CopyCondition::Below, "<"}};
    // Words the copy holds and words it does not, numbers a double holds and one it cannot, and NULL.
    const SqlArgs args = {std::string("sold"), std::string("available"), std::string(""),     std::string("m"),
                          std::string("zzz"),  std::string("سفارشی"),    std::string("north"), int64_t{0},
                          int64_t{120},        85.5,                     -3.0,                 int64_t{2500000000},
                          int64_t{9007199254740993}, int64_t{9007199254740992}, int64_t{2}, 2.0, 2.5,
                          // the whole number a copied NULL holds, and one below it
                          int64_t{-2251799813685247}, std::numeric_limits<int64_t>::min(), nullptr};
    for (int v = 0; v < kValueCount; ++v)
        for (const auto& op : ops)
            for (const auto& arg : args) {
                CopyQuery q;
                q.conditions.push_back({op.op, v, arg});
                std::string label = std::string(kValues[v]) + " " + op.sql + " arg " + std::to_string(arg.index()) +
                                    (std::holds_alternative<std::string>(arg) ? " " + std::get<std::string>(arg) : "");
                expectSame(copy, q, std::string(kValues[v]) + " " + op.sql + " ?", {arg}, label);
            }
}

TEST_F(ListCopyTests, TestsAndSearchesTogether) {
    fill(300);
    ListCopy copy(*db, source());
    ASSERT_TRUE(copy.rebuild());
    struct Case {
        CopyQuery query;
        std::string where;
        SqlArgs args;
    };
    using C = CopyCondition;
    const Case cases[] = {
        {{{{C::Equal, 0, std::string("sold")}, {C::AtLeast, 2, int64_t{0}}}, {}},
         "COALESCE(status,'') = ? AND CAST(metraj AS REAL) >= ?", {std::string("sold"), int64_t{0}}},
        {{{{C::NotEqual, 1, std::string("sold")}, {C::AtMost, 3, 1000.0}, {C::Below, 4, std::string("n")}}, {}},
         "+status != ? AND +price <= ? AND +lat < ?", {std::string("sold"), 1000.0, std::string("n")}},
        // A search in one text, in either, and one no text holds. folded_has() is handed the folded needle, as
        // Filter::foldedAny hands it.
        {{{}, {{0, 1, "ولیعصر"}}}, "folded_has(?, address)", {std::string("ولیعصر")}},
        {{{}, {{0, 2, "ولیعصر"}}}, "folded_has(?, address, \"desc\")", {std::string("ولیعصر")}},
        {{{{C::Equal, 1, std::string("available")}}, {{0, 2, "ولي"}, {1, 2, "شمالی"}}},
         "+status = ? AND folded_has(?, address, \"desc\") AND folded_has(?, \"desc\")",
         {std::string("available"), foldPersian("ولي"), foldPersian("شمالی")}},
        {{{}, {{0, 2, "نیست"}}}, "folded_has(?, address, \"desc\")", {std::string("نیست")}},
        // No row passes both.
        {{{{C::Equal, 0, std::string("sold")}, {C::Equal, 0, std::string("rented")}}, {}},
         "COALESCE(status,'') = ? AND COALESCE(status,'') = ?", {std::string("sold"), std::string("rented")}},
    };
    int n = 0;
    for (const auto& c : cases) expectSame(copy, c.query, c.where, c.args, "case " + std::to_string(n++));
}

// Thousands of distinct texts, each met twice far apart: the copy numbers each once however many it has met.
TEST_F(ListCopyTests, ManyDistinctTexts) {
    std::string sql = "INSERT INTO melk (Type, lat, lng, address, \"desc\") VALUES ";
    for (int i = 0; i < 4000; ++i)
        sql += std::string(i ? ", " : "") + "('1', " + std::to_string(i) + ", 0, 'پلاک " + std::to_string(i % 2000) +
               "', " + (i % 3 ? "'ك " + std::to_string(i) + "'" : std::string("NULL")) + ")";
    exec(sql);
    ListCopy copy(*db, source());
    ASSERT_TRUE(copy.rebuild());
    for (const char* typed : {"پلاک 12", "پلاک 1999", "ک 39", "پلاک 2000", "3"}) {
        CopyQuery q;
        q.searches.push_back({0, 2, typed});
        expectSame(copy, q, "folded_has(?, address, \"desc\")", {foldPersian(typed)}, typed);
    }
}

}  // namespace
}  // namespace dravo::db
