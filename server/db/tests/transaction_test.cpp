// The one transaction type, single-row reads and failures that carry SQLite's result code.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/query_one.h"
#include "tests/test_server.h"

namespace dravo::db {
namespace {

// Exercises transactions, constraint failures and single-row queries against a real SQLite file.
// Each test gets a fresh temporary database holding an empty table t, and the inserts,
// transactions and counts in a test share one pooled connection, so a count also sees rows not yet
// committed.
class Transactions : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        database = Database::open(dir.file("office.db"), Kind::Office, err);
        ASSERT_TRUE(database) << err;
        conn = database->acquire();
        ASSERT_TRUE(conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL)"));
    }
    // A query that yields no value gives -1, which can't be mistaken for the 0 of an empty table.
    int64_t count() { return queryInt(*conn, "SELECT COUNT(*) FROM t").value_or(-1); }
    Status insert(const char* name) {
        Statement st(*conn, "INSERT INTO t (name) VALUES (?)");
        st.bind(1, name);
        return st.run();
    }

    // Declaration order matters: members are destroyed in reverse, so the connection goes before
    // its database, and the database before the directory holding its file.
    testing::TempDir dir;
    std::unique_ptr<Database> database;
    PooledConnection conn;
};

TEST_F(Transactions, CommitKeepsAndDestructionRollsBack) {
    {
        Transaction tx(*conn);
        ASSERT_TRUE(tx.ok()) << tx.error();
        ASSERT_TRUE(insert("kept"));
        ASSERT_TRUE(tx.commit());
    }
    {
        Transaction tx(*conn);
        // No commit follows, so leaving the scope must undo this row and the count stays at 1.
        ASSERT_TRUE(insert("dropped"));
    }
    EXPECT_EQ(count(), 1);
}

TEST_F(Transactions, InsideACallersTransactionItIsASavepoint) {
    Transaction outer(*conn);
    ASSERT_TRUE(outer.ok());
    ASSERT_TRUE(insert("outer"));
    {
        Transaction inner(*conn);
        ASSERT_TRUE(inner.ok()) << inner.error();
        ASSERT_TRUE(insert("inner, undone"));
    }  // only the inner work goes
    {
        Transaction inner(*conn);
        ASSERT_TRUE(insert("inner, kept"));
        ASSERT_TRUE(inner.commit());
    }
    // Counted while outer is still open: "outer" plus "inner, kept" make 2.
    EXPECT_EQ(count(), 2);
    ASSERT_TRUE(outer.commit());
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(queryInt(*conn, "SELECT COUNT(*) FROM t WHERE name LIKE '%undone%'").value_or(-1), 0);
}

TEST_F(Transactions, FailuresCarryTheSqliteCode) {
    ASSERT_TRUE(insert("a"));
    Status dup = insert("a");
    EXPECT_FALSE(dup.ok);
    EXPECT_TRUE(dup.uniqueFailed());
    EXPECT_TRUE(dup.constraintFailed());
    Status notNull = [&] {
        Statement st(*conn, "INSERT INTO t (name) VALUES (NULL)");
        return st.run();
    }();
    EXPECT_TRUE(notNull.constraintFailed());
    EXPECT_FALSE(notNull.uniqueFailed());
    // An unknown column is an ordinary SQL error, so the code is nonzero without being a
    // constraint failure.
    Status bad = conn->exec("SELECT nope FROM t");
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.constraintFailed());
    EXPECT_NE(bad.code, 0);
    EXPECT_TRUE(insert("b").ok);
    // The low byte of an extended result code is the primary one: 2067, a UNIQUE violation, & 0xff
    // gives 19.
    EXPECT_EQ(insert("b").code & 0xff, 19);  // SQLITE_CONSTRAINT
}

TEST_F(Transactions, QueryOneTellsFoundMissingAndError) {
    ASSERT_TRUE(insert("a"));
    auto name = [](Statement& st) { return st.text(0); };
    // The first row inserted into the fresh table gets id 1, so id 9 below matches nothing.
    auto found = queryOne(*conn, "SELECT name FROM t WHERE id = ?", {int64_t{1}}, name);
    EXPECT_TRUE(found);
    EXPECT_EQ(found.value, "a");
    auto missing = queryOne(*conn, "SELECT name FROM t WHERE id = ?", {int64_t{9}}, name);
    EXPECT_TRUE(missing.missing());
    auto failed = queryOne(*conn, "SELECT nope FROM t WHERE id = ?", {int64_t{1}}, name);
    EXPECT_TRUE(failed.failed());
    EXPECT_NE(failed.error.find("nope"), std::string::npos) << failed.error;
}

}  // namespace
}  // namespace dravo::db
