/*
 * Answers one list page twice, first with plain SQL and then from the in-memory copy, and expects
 * the same total and rows. The SQL side sets the expected values. Both sides use the same row
 * reader, so the way cells are turned into text cannot differ between them.
 */
#include "tests/list_copy_check.h"

#include <gtest/gtest.h>

#include "db/schema.h"

namespace dravo::testing {

std::unique_ptr<db::Database> openMigratedOffice(const std::string& file) {
    std::string err;
    auto database = db::Database::open(file, db::Kind::Office, err);
    // EXPECT and not ASSERT, because a gtest ASSERT cannot be used in a function that returns a
    // value; the null pointer goes on to the caller.
    EXPECT_TRUE(database) << err;
    if (database) db::migrateMain(*database, true);
    return database;
}

bool rowTexts(db::Statement& row, nlohmann::ordered_json& out, std::string&) {
    out = nlohmann::ordered_json::array();
    for (int c = 0; c < row.columnCount(); ++c) out.push_back(row.isNull(c) ? std::string("<null>") : row.text(c));
    return true;
}

void expectCopyAnswersAsSql(db::Database& database, db::ListCopy& copy,
                            const std::function<std::optional<db::CopyQuery>(db::Connection&)>& query,
                            const db::Filter& filter, db::SeekPage seek, const std::string& countFrom,
                            const db::PageParams& page, const db::RowReader& reader, const std::string& label) {
    seek.where = filter.sql();
    int64_t total = 0;
    nlohmann::ordered_json want;
    std::string err;
    {
        auto conn = database.acquire();
        db::Statement count(*conn, "SELECT COUNT(*) FROM " + countFrom + filter.sql());
        db::bindArgs(count, filter.args());
        ASSERT_TRUE(count.step()) << label << ": " << count.error();
        total = count.i64(0);
        ASSERT_TRUE(db::collectSeekPage(*conn, seek, filter.args(), page, total, reader, want, err)) << label << ": " << err;
    }
    int64_t gotTotal = 0;
    nlohmann::ordered_json got;
    bool answered = false;
    ASSERT_TRUE(db::readCopiedPage(database, copy, query, page, seek, reader, gotTotal, got, err, answered))
        << label << ": " << err;
    // The return value alone is not enough: the call also reports whether the copy answered, and
    // only an answered page counts here.
    ASSERT_TRUE(answered) << label;
    EXPECT_EQ(gotTotal, total) << label;
    EXPECT_EQ(got, want) << label;
}

}  // namespace dravo::testing
