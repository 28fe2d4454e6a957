#include "db/database.h"
#include "db/acquire.h"

#include <sqlite3.h>

#include "core/engine_errors.h"
#include "core/log.h"
#include "text/persian.h"

namespace dravo::db {

namespace {

// SQL fold(text): the searchable form of a stored text, so a search compares folded forms on both
// sides. NULL stays NULL; numbers are folded as their text.
void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    if (!text) return sqlite3_result_null(ctx);
    std::string folded = foldPersian(std::string_view(text, static_cast<size_t>(size)));
    sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// SQL folded_has(needle, text, ...): 1 when the already folded needle occurs in the folded form of any of the
// texts, else 0 (NULLs never match). The same answer as "fold(text) LIKE '%' || needle || '%'" OR-ed over the
// texts for a needle without LIKE's wildcards, at a fraction of the cost: no text is copied out per row.
void foldedHasFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    thread_local std::string folded;
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* n = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string_view needle(n ? n : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    for (int i = 1; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        if (!text) continue;
        foldPersianInto(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[i]))), folded);
        if (folded.find(needle) != std::string::npos) return sqlite3_result_int(ctx, 1);
    }
    sqlite3_result_int(ctx, 0);
}

}  // namespace

bool Status::constraintFailed() const { return !ok && (code & 0xff) == SQLITE_CONSTRAINT; }
bool Status::uniqueFailed() const {
    return !ok && (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY);
}

Connection::Connection(sqlite3* handle) : handle_(handle) {}

Connection::~Connection() {
    if (handle_) sqlite3_close_v2(handle_);
}

Status Connection::exec(std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string message = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        server::noteEngineError(message);
        return Status::failure(message, sqlite3_extended_errcode(handle_));
    }
    return Status::success();
}

int64_t Connection::lastInsertId() const { return sqlite3_last_insert_rowid(handle_); }
int Connection::changes() const { return sqlite3_changes(handle_); }
std::string Connection::lastError() const {
    std::string message = sqlite3_errmsg(handle_);
    server::noteEngineError(message);
    return message;
}

Statement::Statement(Connection& conn, std::string_view sql) : conn_(conn) {
    int rc = sqlite3_prepare_v2(conn.raw(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(rc);
}

void Statement::fail(int rc) {
    if (!error_.empty()) return;
    error_ = sqlite3_errmsg(conn_.raw());
    if (error_.empty()) error_ = sqlite3_errstr(rc);
    code_ = sqlite3_extended_errcode(conn_.raw());
    server::noteEngineError(error_);
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, int64_t value) {
    if (int rc = stmt_ ? sqlite3_bind_int64(stmt_, index, value) : SQLITE_OK; rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (int rc = stmt_ ? sqlite3_bind_double(stmt_, index, value) : SQLITE_OK; rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // An empty view may carry a null pointer, which SQLite stores as NULL instead of ''.
    const char* text = value.data() ? value.data() : "";
    int rc = stmt_ ? sqlite3_bind_text(stmt_, index, text, static_cast<int>(value.size()), SQLITE_TRANSIENT)
                   : SQLITE_OK;
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    if (int rc = stmt_ ? sqlite3_bind_null(stmt_, index) : SQLITE_OK; rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bindValue(int index, const Statement& row, int col) {
    int rc = stmt_ && row.stmt_ ? sqlite3_bind_value(stmt_, index, sqlite3_column_value(row.stmt_, col)) : SQLITE_OK;
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

bool Statement::step() {
    if (!stmt_ || !error_.empty()) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail(rc);
    return false;
}

Status Statement::run() {
    while (step()) {
    }
    return status();
}

void Statement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    error_.clear();
    code_ = 0;
}

int Statement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }
std::string Statement::columnName(int col) const {
    const char* n = stmt_ ? sqlite3_column_name(stmt_, col) : nullptr;
    return n ? n : "";
}
bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::i64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::f64(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::text(int col) const {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    if (!t) return {};
    return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Transaction::Transaction(Connection& conn) : conn_(conn) {
    nested_ = sqlite3_get_autocommit(conn.raw()) == 0;
    began_ = conn_.exec(nested_ ? "SAVEPOINT dravo_tx" : "BEGIN IMMEDIATE");
}

ReadSnapshot::ReadSnapshot(Connection& conn) : conn_(conn) {
    // Inside a caller's transaction the snapshot is already the caller's.
    began_ = sqlite3_get_autocommit(conn.raw()) == 0 ? Status::failure("already in a transaction") : conn_.exec("BEGIN");
}

ReadSnapshot::~ReadSnapshot() {
    if (began_.ok) conn_.exec("ROLLBACK");
}

Transaction::~Transaction() {
    if (!began_.ok || done_) return;
    if (nested_) {
        conn_.exec("ROLLBACK TO dravo_tx");
        conn_.exec("RELEASE dravo_tx");
    } else {
        conn_.exec("ROLLBACK");
    }
}

Status Transaction::commit() {
    if (!began_.ok) return began_;
    if (done_) return Status::failure("transaction already finished");
    Status s = conn_.exec(nested_ ? "RELEASE dravo_tx" : "COMMIT");
    if (s.ok) done_ = true;
    return s;
}

PooledConnection::PooledConnection(Database* owner, std::unique_ptr<Connection> conn,
                                   std::chrono::steady_clock::time_point born)
    : owner_(owner), conn_(std::move(conn)), born_(born) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : owner_(other.owner_), conn_(std::move(other.conn_)), born_(other.born_) {
    other.owner_ = nullptr;
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = other.owner_;
        conn_ = std::move(other.conn_);
        born_ = other.born_;
        other.owner_ = nullptr;
    }
    return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
    if (owner_ && conn_) owner_->giveBack(std::move(conn_), born_);
    owner_ = nullptr;
}

Database::Database(std::string path, Kind kind, PoolLimits limits)
    : path_(std::move(path)), kind_(kind), limits_(limits) {}

Database::~Database() {
    // An attachment may still be reading through this database (a background rebuild); it ends here,
    // while the pool it reads from is whole.
    std::map<std::string, std::shared_ptr<void>> attachments;
    {
        std::lock_guard<std::mutex> lock(attachmentsMu_);
        attachments.swap(attachments_);
    }
}

std::unique_ptr<Database> Database::open(const std::string& path, Kind kind, std::string& error, PoolLimits limits) {
    std::unique_ptr<Database> db(new Database(path, kind, limits));
    std::string err;
    auto first = db->openConnection(err);
    if (!first) {
        error = err;
        return nullptr;
    }
    db->open_ = 1;
    db->idle_.push_back({std::move(first), std::chrono::steady_clock::now()});
    return db;
}

std::unique_ptr<Connection> Database::openConnection(std::string& error) {
    sqlite3* handle = nullptr;
    // Without the connection's own lock (multi-thread mode): serialized mode takes it in every SQLite call,
    // dozens a row on the export's sheets, to guard against two threads using one connection at once, which
    // the pool already rules out. A connection is reachable only through the PooledConnection that owns it,
    // which cannot be copied, and it changes threads only through idle_, under mu_. Work that runs on other
    // threads (background loops, sends, uploads, renders, backups, the archive) is handed a Database and
    // borrows connections of its own; nothing keeps a Connection, a Statement or a raw handle past the
    // borrow it was made under. A Statement must still die before its connection goes back: declared after
    // it, in the same or an inner scope, as everywhere here.
    int rc = sqlite3_open_v2(path_.c_str(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        error = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        server::noteEngineError(error);
        if (handle) sqlite3_close_v2(handle);
        return nullptr;
    }
    auto conn = std::make_unique<Connection>(handle);
    rc = sqlite3_create_function_v2(handle, "fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    foldFunction, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(handle, "folded_has", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                        nullptr, foldedHasFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(handle);
        return nullptr;
    }
    // Every connection waits for a locked database, not just the first one.
    sqlite3_busy_timeout(handle, 5000);
    // Lists and counts read whole tables: mapped, the file's pages are read where the system already holds
    // them instead of being copied into each connection's small cache again and again.
    const char* officePragmas[] = {"PRAGMA journal_mode=WAL;", "PRAGMA busy_timeout=5000;",
                                   "PRAGMA synchronous=NORMAL;", "PRAGMA foreign_keys=ON;",
                                   "PRAGMA mmap_size=1073741824;"};
    const char* tilePragmas[] = {"PRAGMA journal_mode=WAL;", "PRAGMA foreign_keys=ON;"};
    auto run = [&](const char* sql) -> bool {
        Status s = conn->exec(sql);
        if (!s.ok) error = s.error;
        return s.ok;
    };
    if (kind_ == Kind::Office) {
        for (const char* p : officePragmas)
            if (!run(p)) return nullptr;
    } else {
        for (const char* p : tilePragmas)
            if (!run(p)) return nullptr;
    }
    return conn;
}

PooledConnection Database::acquire(std::string* error) { return acquire(error, true); }

PooledConnection Database::acquireIfOpen(std::string* error) { return acquire(error, false); }

PooledConnection Database::acquire(std::string* error, bool waitWhileClosed) {
    std::unique_lock lock(mu_);
    auto now = std::chrono::steady_clock::now();
    auto deadline = now + std::chrono::seconds(2);
    while (true) {
        if (closed_) {
            if (!waitWhileClosed) {
                if (error) *error = "database closed";
                return {};
            }
            freed_.wait(lock, [&] { return !closed_; });
            now = std::chrono::steady_clock::now();
            deadline = now + std::chrono::seconds(2);
        }
        while (!idle_.empty()) {
            Idle item = std::move(idle_.back());
            idle_.pop_back();
            if (now - item.born >= limits_.maxLifetime) {
                --open_;
                item.conn.reset();
                continue;
            }
            return PooledConnection(this, std::move(item.conn), item.born);
        }
        // A handler that already holds a connection may ask for a second one; if every connection is held
        // that way, waiting forever would deadlock the pool. After a bounded wait, open one beyond the limit.
        bool overflow = open_ >= limits_.maxOpen && std::chrono::steady_clock::now() >= deadline;
        if (open_ < limits_.maxOpen || overflow) {
            ++open_;
            lock.unlock();
            std::string err;
            auto conn = openConnection(err);
            if (!conn) {
                std::lock_guard relock(mu_);
                --open_;
                freed_.notify_all();
                if (error) *error = err;
                return {};
            }
            return PooledConnection(this, std::move(conn), std::chrono::steady_clock::now());
        }
        freed_.wait_until(lock, deadline);
        now = std::chrono::steady_clock::now();
    }
}

void Database::giveBack(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point born) {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    // A connection left inside a transaction (a handler that returned early) must not leak its lock.
    if (!sqlite3_get_autocommit(conn->raw())) conn->exec("ROLLBACK");
    if (open_ > limits_.maxOpen || static_cast<int>(idle_.size()) >= limits_.maxIdle ||
        now - born >= limits_.maxLifetime) {
        --open_;
        conn.reset();
    } else {
        idle_.push_back({std::move(conn), born});
    }
    // Both acquire() and closeAll() wait on this.
    freed_.notify_all();
}

bool Database::closeAll(std::chrono::milliseconds wait) {
    std::deque<Idle> closing;
    {
        std::unique_lock lock(mu_);
        closed_ = true;
        if (!freed_.wait_for(lock, wait, [&] { return open_ == static_cast<int>(idle_.size()); })) {
            closed_ = false;
            freed_.notify_all();
            return false;
        }
        closing.swap(idle_);
        open_ = 0;
    }
    closing.clear();  // the last close checkpoints the write-ahead log and removes it
    forgetColumns();
    return true;
}

void Database::reopen() {
    std::lock_guard lock(mu_);
    closed_ = false;
    freed_.notify_all();
}

bool Database::hasColumn(const std::string& table, const std::string& column) {
    std::string key = table + "." + column;
    {
        std::lock_guard lock(columnsMu_);
        auto it = columns_.find(key);
        if (it != columns_.end()) return it->second;
    }
    bool found = false;
    auto conn = acquire();
    if (!conn) return false;
    Statement st(*conn, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    st.bindAll(table, column);
    found = st.step();
    if (!st.ok()) return false;
    std::lock_guard lock(columnsMu_);
    columns_[key] = found;
    return found;
}

void Database::forgetColumns() {
    std::lock_guard lock(columnsMu_);
    columns_.clear();
}

int Database::openCount() {
    std::lock_guard lock(mu_);
    return open_;
}

int Database::idleCount() {
    std::lock_guard lock(mu_);
    return static_cast<int>(idle_.size());
}

std::optional<int64_t> queryInt(Connection& conn, std::string_view sql, std::string* error) {
    Statement st(conn, sql);
    if (st.step()) return st.i64(0);
    if (error) *error = st.ok() ? "no rows" : st.error();
    return std::nullopt;
}

bool tableExists(Connection& conn, std::string_view table) {
    Statement st(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    st.bind(1, table);
    return st.step();
}

std::string quoteLiteral(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else out += c;
    }
    out += "'";
    return out;
}

PooledConnection acquireOrLog(Database& database, std::string_view failure) {
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) log::error(failure, {{"error", err}});
    return conn;
}

}  // namespace dravo::db
