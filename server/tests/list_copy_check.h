#pragma once
// What the tests of the lists held in memory share: a migrated office file, a reader that keeps every
// column as text, and the check that a copy's page is the page the SQL path gives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/database.h"
#include "db/list_copy.h"
#include "db/list_query.h"
#include "tests/test_server.h"

namespace dravo::testing {

// A new main file at `file`, brought to the current schema as a first start does.
std::unique_ptr<db::Database> openMigratedOffice(const std::string& file);

// A test on a new main file of its own.
class OfficeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = openMigratedOffice(dir.file("database.db"));
        ASSERT_TRUE(db);
    }
    void exec(const std::string& sql) {
        auto conn = db->acquire();
        auto st = conn->exec(sql);
        ASSERT_TRUE(st.ok) << st.error << "\n" << sql;
    }
    TempDir dir;
    std::unique_ptr<db::Database> db;
};

// Every column of the row as its text ("<null>" for NULL), so two answers compare cell by cell.
bool rowTexts(db::Statement& row, nlohmann::ordered_json& out, std::string& error);

// Expects `copy` to answer the page of `filter` over "<countFrom>" exactly as the SQL path does (its count,
// then collectSeekPage over `seek`, whose `where` is set here), rows read by `reader`.
void expectCopyAnswersAsSql(db::Database& database, db::ListCopy& copy,
                            const std::function<std::optional<db::CopyQuery>(db::Connection&)>& query,
                            const db::Filter& filter, db::SeekPage seek, const std::string& countFrom,
                            const db::PageParams& page, const db::RowReader& reader, const std::string& label);

}  // namespace dravo::testing
