#pragma once
// SQLite access for the server: a small connection pool per database file and RAII statements.
// Errors come back as values (Status, ok()/error()); nothing here throws.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace dravo::db {

struct Status {
    bool ok = true;
    std::string error;
    int code = 0;  // SQLite's extended result code of the failure; 0 when it did not come from SQLite
    static Status success() { return {}; }
    static Status failure(std::string message, int code = 0) { return {false, std::move(message), code}; }
    explicit operator bool() const { return ok; }
    // A constraint refused the write (any kind), or a UNIQUE / PRIMARY KEY constraint in particular.
    bool constraintFailed() const;
    bool uniqueFailed() const;
};

class Connection {
public:
    explicit Connection(sqlite3* handle);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements without results.
    Status exec(std::string_view sql);
    int64_t lastInsertId() const;
    int changes() const;
    std::string lastError() const;
    sqlite3* raw() const { return handle_; }

private:
    sqlite3* handle_;
};

class Statement {
public:
    Statement(Connection& conn, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The failure with SQLite's result code; success while ok().
    Status status() const { return ok() ? Status::success() : Status::failure(error_, code_); }

    // Parameters are 1-based, as in SQLite.
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullptr_t);
    // Column `col` of another statement's current row, with its type (copies between databases).
    Statement& bindValue(int index, const Statement& row, int col);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    template <class... A>
    Statement& bindAll(const A&... values) {
        int i = 1;
        (bind(i++, values), ...);
        return *this;
    }

    // True while a row is available; false when done or failed (then ok() is false).
    bool step();
    // Steps to completion, for statements without result rows.
    Status run();
    void reset();

    int columnCount() const;
    std::string columnName(int col) const;
    bool isNull(int col) const;
    int64_t i64(int col) const;
    double f64(int col) const;
    std::string text(int col) const;  // NULL reads as ""

private:
    void fail(int rc);
    Connection& conn_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string error_;
    int code_ = 0;
};

// The one transaction type: BEGIN IMMEDIATE .. COMMIT on a connection in autocommit mode, a savepoint
// inside a transaction the caller already holds (so a business function can run alone or as part of a
// larger batch, as the demonstration seeder does). Rolled back when destroyed uncommitted. Immediate so
// that two writers never both hold a read lock and then deadlock upgrading it.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool ok() const { return began_.ok; }
    const std::string& error() const { return began_.error; }
    const Status& status() const { return began_; }
    Status commit();

private:
    Connection& conn_;
    Status began_;
    bool nested_ = false;
    bool done_ = false;
};

// Several reads that must see one state of the file (a count and the page it counts): a deferred
// transaction, ended (rolled back, nothing having been written) when this goes out of scope.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Connection& conn);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    bool ok() const { return began_.ok; }

private:
    Connection& conn_;
    Status began_;
};

enum class Kind {
    Office,     // main and archive databases: WAL, busy timeout, synchronous NORMAL, foreign keys
    TileCache,  // map tile cache: WAL and foreign keys only
};

struct PoolLimits {
    int maxOpen = 8;
    int maxIdle = 4;
    std::chrono::seconds maxLifetime{300};
};

class Database;

// A connection borrowed from a pool; returned when it goes out of scope.
class PooledConnection {
public:
    PooledConnection() = default;
    PooledConnection(Database* owner, std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point born);
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    ~PooledConnection();
    explicit operator bool() const { return conn_ != nullptr; }
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

private:
    void release();
    Database* owner_ = nullptr;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point born_{};
};

class Database {
public:
    // Opens (creating if needed) the file and runs the per-kind PRAGMAs on the first connection.
    static std::unique_ptr<Database> open(const std::string& path, Kind kind, std::string& error,
                                          PoolLimits limits = {});
    ~Database();

    const std::string& path() const { return path_; }
    Kind kind() const { return kind_; }

    // Borrows a connection, waiting while all of them are in use. Empty (false) with `error` on failure.
    PooledConnection acquire(std::string* error = nullptr);
    // The same, but empty at once while the file is closed (closeAll): for work nobody waits on, which must
    // neither hold up a restore nor wait on one.
    PooledConnection acquireIfOpen(std::string* error = nullptr);

    // Closes every connection once the borrowed ones are back (waiting up to `wait`) and keeps the file
    // closed until reopen(); acquire() waits meanwhile. False, with the pool open as before, when some
    // connection stayed borrowed.
    bool closeAll(std::chrono::milliseconds wait);
    void reopen();

    // Does `table` have `column`? Answers are remembered per database handle; forget() clears them
    // after a migration adds columns.
    bool hasColumn(const std::string& table, const std::string& column);
    void forgetColumns();

    // Pool figures, for tests.
    int openCount();
    int idleCount();

    // State another layer keeps for this database (a cache of its contents), made by `make` on first use
    // under `key` and dropped with the database, before its connections close.
    template <class T, class Make>
    std::shared_ptr<T> attachment(const std::string& key, Make make) {
        std::lock_guard<std::mutex> lock(attachmentsMu_);
        auto& slot = attachments_[key];
        if (!slot) slot = make();
        return std::static_pointer_cast<T>(slot);
    }

private:
    friend class PooledConnection;
    Database(std::string path, Kind kind, PoolLimits limits);
    PooledConnection acquire(std::string* error, bool waitWhileClosed);
    std::unique_ptr<Connection> openConnection(std::string& error);
    void giveBack(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point born);

    struct Idle {
        std::unique_ptr<Connection> conn;
        std::chrono::steady_clock::time_point born;
    };

    std::string path_;
    Kind kind_;
    PoolLimits limits_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::deque<Idle> idle_;
    int open_ = 0;
    bool closed_ = false;
    std::mutex columnsMu_;
    std::map<std::string, bool> columns_;
    std::mutex attachmentsMu_;
    std::map<std::string, std::shared_ptr<void>> attachments_;
};

// Single-value helpers for the common one-line queries.
std::optional<int64_t> queryInt(Connection& conn, std::string_view sql, std::string* error = nullptr);
bool tableExists(Connection& conn, std::string_view table);

// SQL text literal with quotes doubled, for the rare statements that cannot take parameters (VACUUM INTO).
std::string quoteLiteral(std::string_view text);

}  // namespace dravo::db
