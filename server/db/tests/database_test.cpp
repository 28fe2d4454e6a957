/*
 * Runs the Database pool and its Connection, Statement and Transaction wrappers against real
 * SQLite files in temporary directories. Tests borrow connections with acquire() and give them
 * back when the PooledConnection is destroyed or replaced, so the inner blocks decide when a
 * connection returns to the pool. Where the limits matter, a small PoolLimits forces sharing,
 * waiting or reuse of one connection; elsewhere the defaults apply. Expected values are read back
 * through SQL or through the pool's own counters.
 */
#include "db/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/test_server.h"

namespace dravo::db {
namespace {

using dravo::testing::TempDir;

std::string pragma(Connection& c, const char* name) {
    Statement st(c, std::string("PRAGMA ") + name);
    return st.step() ? st.text(0) : "?";
}

TEST(Database, EveryConnectionGetsItsPragmas) {
    TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("office.db"), Kind::Office, err);
    ASSERT_TRUE(db) << err;
    auto a = db->acquire();
    auto b = db->acquire();  // a second, newly opened connection
    // Both connections are held together, so b cannot be a handed out a second time; settings
    // applied only to the first connection would show up here.
    for (Connection* c : {&*a, &*b}) {
        EXPECT_EQ(pragma(*c, "journal_mode"), "wal");
        EXPECT_EQ(pragma(*c, "busy_timeout"), "5000");
        EXPECT_EQ(pragma(*c, "synchronous"), "1");
        EXPECT_EQ(pragma(*c, "foreign_keys"), "1");
    }
    auto tiles = Database::open(dir.file("tiles.db"), Kind::TileCache, err);
    auto t = tiles->acquire();
    EXPECT_EQ(pragma(*t, "journal_mode"), "wal");
    EXPECT_EQ(pragma(*t, "foreign_keys"), "1");
    EXPECT_EQ(pragma(*t, "synchronous"), "2");  // left at SQLite's default
}

TEST(Database, PoolNeverOpensMoreThanItsLimitAndKeepsFewIdle) {
    TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("office.db"), Kind::Office, err);
    std::vector<PooledConnection> held;
    // No limits were passed to open(), so this checks the defaults: eight connections at most, and
    // four kept once all are idle.
    for (int i = 0; i < 8; ++i) held.push_back(db->acquire());
    EXPECT_EQ(db->openCount(), 8);

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto c = db->acquire();  // blocks until one is given back
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got.load());
    // One connection has to come back before join(): the waiter is blocked in acquire(), and
    // joining it first would leave both threads waiting.
    held.pop_back();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_LE(db->openCount(), 8);

    held.clear();
    EXPECT_EQ(db->idleCount(), 4);
    EXPECT_EQ(db->openCount(), 4);
}

// The connections are opened without SQLite's own per-connection lock, so the pool alone must keep any
// connection from being used by two threads at once, also while connections are closed and opened anew
// (more borrowers than connections, fewer idle kept than open).
TEST(Database, ThreadsSharingThePoolNeverHoldTheSameConnectionAtOnce) {
    TempDir dir;
    std::string err;
    // Three connections at most and one kept idle, for eight threads: borrowers have to wait, and
    // returned connections beyond the idle one are closed and later replaced.
    auto db = Database::open(dir.file("office.db"), Kind::Office, err, PoolLimits{3, 1, std::chrono::seconds(300)});
    ASSERT_TRUE(db) << err;
    {
        auto c = db->acquire();
        ASSERT_TRUE(c->exec("CREATE TABLE t (thread INTEGER, i INTEGER)").ok);
        EXPECT_EQ(sqlite3_db_mutex(c->raw()), nullptr);  // no lock of its own to fall back on
    }
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::mutex heldMu;
    std::set<sqlite3*> held;
    std::atomic<int> shared{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto c = db->acquire();
                if (!c) {
                    ++failures;
                    continue;
                }
                {
                    std::lock_guard lock(heldMu);
                    // insert() reports false when the handle is already in the set, which means
                    // another thread holds the same connection at this moment.
                    if (!held.insert(c->raw()).second) ++shared;
                }
                {
                    Statement ins(*c, "INSERT INTO t (thread, i) VALUES (?, ?)");
                    if (!ins.bindAll(t, i).run().ok) ++failures;
                    Statement mine(*c, "SELECT COUNT(*) FROM t WHERE thread = ?");
                    mine.bind(1, t);
                    // Each insert commits by itself, so the count must be i + 1 whichever
                    // connection this round got: on the third round (i = 2) the thread must see
                    // its three rows. A stale view or a lost write counts as a failure.
                    if (!mine.step() || mine.i64(0) != i + 1) ++failures;
                }
                // The handle leaves the set while the connection is still borrowed, since c is
                // destroyed after this lock. Erasing after the return would let another thread
                // borrow and insert the same handle first, and be counted as sharing.
                std::lock_guard lock(heldMu);
                held.erase(c->raw());
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    auto c = db->acquire();
    // 8 threads with 40 inserts each must leave 320 rows.
    EXPECT_EQ(queryInt(*c, "SELECT COUNT(*) FROM t"), kThreads * kEach);
    EXPECT_LE(db->openCount(), 3);
}

TEST(Database, ANestedBorrowOnAnExhaustedPoolDoesNotDeadlock) {
    TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("office.db"), Kind::Office, err, PoolLimits{1, 1, std::chrono::seconds(300)});
    auto held = db->acquire();
    auto nested = db->acquire();  // every connection is held by this very thread
    ASSERT_TRUE(nested);
    EXPECT_TRUE(nested->exec("CREATE TABLE t (v INTEGER)").ok);
    // Assigning an empty PooledConnection gives the extra connection back while the first is still
    // held, so the one counted next is the held one.
    nested = PooledConnection();
    EXPECT_EQ(db->openCount(), 1);  // the extra one is closed on return
}

TEST(Database, BindingKeepsTextOutOfTheStatement) {
    TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("office.db"), Kind::Office, err);
    auto c = db->acquire();
    ASSERT_TRUE(c->exec("CREATE TABLE t (name TEXT, n INTEGER, x REAL)").ok);
    const std::string hostile = "x'); DROP TABLE t; --";
    Statement ins(*c, "INSERT INTO t (name, n, x) VALUES (?, ?, ?)");
    ASSERT_TRUE(ins.bindAll(hostile, int64_t{42}, 1.5).run().ok);
    Statement sel(*c, "SELECT name, n, x FROM t");
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.text(0), hostile);
    EXPECT_EQ(sel.i64(1), 42);
    EXPECT_DOUBLE_EQ(sel.f64(2), 1.5);
    EXPECT_EQ(quoteLiteral("it's"), "'it''s'");

    // A statement that fails to prepare can still be called: step() and run() report failure, so a
    // caller that skipped ok() still sees it.
    Statement broken(*c, "SELEC nonsense");
    EXPECT_FALSE(broken.ok());
    EXPECT_FALSE(broken.step());
    EXPECT_FALSE(broken.run().ok);
}

TEST(Database, AnEmptyTextIsStoredAsEmptyNotNull) {
    TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("office.db"), Kind::Office, err);
    auto c = db->acquire();
    ASSERT_TRUE(c->exec("CREATE TABLE t (related TEXT NOT NULL)").ok);
    Statement ins(*c, "INSERT INTO t (related) VALUES (?)");
    // A default string_view has a null data pointer, and sqlite3_bind_text turns a null pointer
    // into SQL NULL. Passed through unchanged, it would break the NOT NULL column and fail this
    // insert.
    ASSERT_TRUE(ins.bind(1, std::string_view{}).run().ok);
    Statement sel(*c, "SELECT related IS NULL, length(related) FROM t");
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.i64(0), 0);
    EXPECT_EQ(sel.i64(1), 0);
}

TEST(Database, TransactionRollsBackUnlessCommittedAndConnectionsComeBackClean) {
    TempDir dir;
    std::string err;
    // With a single pooled connection, each block borrows the one the previous block gave back, so
    // anything left behind on it would show.
    auto db = Database::open(dir.file("office.db"), Kind::Office, err, PoolLimits{1, 1, std::chrono::seconds(300)});
    {
        auto c = db->acquire();
        ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER)").ok);
        {
            Transaction tx(*c);
            ASSERT_TRUE(tx.ok());
            c->exec("INSERT INTO t VALUES (1)");
        }  // rolled back
        Transaction tx(*c);
        c->exec("INSERT INTO t VALUES (2)");
        ASSERT_TRUE(tx.commit().ok);
    }
    {
        // A handler that leaves a transaction open must not hand its lock to the next borrower.
        auto c = db->acquire();
        c->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (3);");
    }
    auto c = db->acquire();
    // Only the committed 2 remains: 1 went with the uncommitted Transaction, and 3 with the
    // transaction left open when its connection was returned.
    EXPECT_EQ(queryInt(*c, "SELECT SUM(v) FROM t"), 2);
    // A second Database has a pool of its own and so a separate connection, which a write lock
    // left by the first would keep from writing.
    auto other = Database::open(dir.file("office.db"), Kind::Office, err);
    auto oc = other->acquire();
    EXPECT_TRUE(oc->exec("INSERT INTO t VALUES (4)").ok);  // not locked
}

TEST(Database, ColumnProbeIsRememberedUntilForgotten) {
    TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("office.db"), Kind::Office, err);
    {
        auto c = db->acquire();
        c->exec("CREATE TABLE melk (lat REAL)");
    }
    EXPECT_TRUE(db->hasColumn("melk", "lat"));
    // This negative answer is cached as well, so the ALTER TABLE below stays unseen until
    // forgetColumns() is called. Code that adds columns has to make that call.
    EXPECT_FALSE(db->hasColumn("melk", "divar_post_id"));
    {
        auto c = db->acquire();
        c->exec("ALTER TABLE melk ADD COLUMN divar_post_id TEXT NOT NULL DEFAULT ''");
    }
    EXPECT_FALSE(db->hasColumn("melk", "divar_post_id"));  // remembered
    db->forgetColumns();
    EXPECT_TRUE(db->hasColumn("melk", "divar_post_id"));
}

}  // namespace
}  // namespace dravo::db
