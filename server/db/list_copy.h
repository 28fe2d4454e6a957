#pragma once
// A paged list held in memory: every row of its table in the list's order, with the values its filters
// compare and the texts its searches fold, so that a page of any filtered list is counted and picked without
// SQLite visiting every row; only the page's own rows are then read through SQL.
//
// A copy answers only for the state of the file it was read from: an app_settings key that triggers on the
// table renew with a random value on every write, by whatever connection or program, must read the same in
// the caller's snapshot. When it does not, the caller reads through SQL and a rebuild runs in the background a
// moment later.
// A file without the token or without one of the triggers (an archive file) is never answered from memory.
#include <nlohmann/json_fwd.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/list_query.h"
#include "db/schema_defs.h"

namespace dravo::db {

struct ListCopySource {
    // The table's change token: its app_settings key, and the triggers (all of which must exist) that renew it.
    schema::ChangeToken token{};
    // "SELECT rowid, <values...>, <texts...> FROM <table> ORDER BY <the list's order>, rowid": each value
    // as the list's SQL filter sees it (the same COALESCE or CAST), each text as its search reads it.
    std::string select;
    int values = 0;
    int texts = 0;

    // What to read from a table the main file keeps a change token for.
    static ListCopySource watching(const schema::ChangeToken& token, std::string select, int values, int texts = 0);
};

// One test of a copied value against a bound value, as SQLite compares two values without affinity: NULL
// passes nothing; otherwise numbers sort before texts and texts before blobs, numbers compare by value and
// texts by their bytes.
struct CopyCondition {
    enum Op { Equal, NotEqual, AtLeast, AtMost, Below };
    Op op = Equal;
    int value = 0;  // which of the source's values
    SqlArg arg;     // a text or a number
};

// A search as people type it, folded as Filter::foldedAny folds it, found in any of the texts [first, end).
struct CopySearch {
    int first = 0, end = 0;
    std::string typed;
};

struct CopyQuery {
    std::vector<CopyCondition> conditions;
    std::vector<CopySearch> searches;
};

struct CopiedPage {
    int64_t total = 0;
    std::vector<int64_t> rowids;  // the page's rows, in the list's order
};

class ListCopy {
public:
    ListCopy(Database& database, ListCopySource source);
    ~ListCopy();
    ListCopy(const ListCopy&) = delete;
    ListCopy& operator=(const ListCopy&) = delete;

    // The page of `query`, read on `conn` inside the caller's ReadSnapshot. Empty when the copy does not
    // hold the state that snapshot sees (a rebuild is then started) or cannot say what the SQL would (a
    // search holding LIKE's wildcards).
    std::optional<CopiedPage> page(Connection& conn, const CopyQuery& query, const PageParams& page);

    // Reads the file again now, on this thread; false when it could not (no token, no triggers, an error).
    bool rebuild();
    // Waits for a background rebuild to end.
    void waitIdle();

    struct Snapshot;

private:
    std::optional<std::string> readToken(Connection& conn) const;
    void startRebuild(const std::string& token);

    Database& database_;
    const ListCopySource source_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::shared_ptr<const Snapshot> current_;
    std::string failedToken_;
    bool rebuilding_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

// One page through `copy` in one snapshot of the file, its rows read by "<head> WHERE <alias>.rowid IN (...)
// <order>, <alias>.rowid [DESC]" with `reader`. `query` makes the copy's query on the snapshot's connection
// (none: only SQL can say). `answered` tells whether the copy answered (else the caller reads through SQL);
// false with `error` when the file could not be read.
bool readCopiedPage(Database& database, ListCopy& copy,
                    const std::function<std::optional<CopyQuery>(Connection&)>& query, const PageParams& page,
                    const SeekPage& rowsOf, const RowReader& reader, int64_t& total, nlohmann::ordered_json& rows,
                    std::string& error, bool& answered);

// The same page with its records written straight from the statement's columns (db::collectJsonRows) into
// `rows`: the JSON array, or null when the page has none.
bool readCopiedPageJson(Database& database, ListCopy& copy,
                        const std::function<std::optional<CopyQuery>(Connection&)>& query, const PageParams& page,
                        const SeekPage& rowsOf, const std::vector<JsonColumn>& columns, const RowCheck& check,
                        int64_t& total, std::string& rows, std::string& error, bool& answered);

// The copy of `database` kept under `name`, made from `source` on first use and dropped with the database.
std::shared_ptr<ListCopy> listCopyOf(Database& database, const std::string& name, const ListCopySource& source);

}  // namespace dravo::db
