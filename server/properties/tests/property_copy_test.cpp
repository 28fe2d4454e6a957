// The in-memory property list against the SQL it stands in for: the same totals and the same rows in the
// same order for every filter, on a file full of the odd values older files and other programs leave, and
// never an answer from a state of the file it was not built from.
#include "properties/property_copy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "db/schema.h"
#include "db/schema_defs.h"
#include "properties/property_list.h"
#include "tests/fake_request.h"
#include "tests/list_copy_check.h"
#include "tests/test_server.h"

namespace dravo::properties {
namespace {

using nlohmann::ordered_json;

using testing::FakeRequest;

class PropertyListCopy : public testing::OfficeFileTest {
protected:

    // Properties with every kind of value the filters meet: ties on the coordinates, missing and textual
    // coordinates, prices and areas that are not numbers, missing deal types and statuses, Arabic letters and
    // joiners in the texts.
    void fill(int n) {
        std::mt19937 rng(11);
        auto pick = [&](std::initializer_list<const char*> values) {
            auto it = values.begin();
            std::advance(it, rng() % values.size());
            return std::string(*it);
        };
        std::string sql = "INSERT INTO melk (Type, metraj, address, price, lat, lng, phone, \"desc\", deal_type, status) VALUES ";
        for (int i = 0; i < n; ++i) {
            if (i) sql += ", ";
            // A type that is not a number is skipped by the reader on both paths; a few show that.
            sql += "(" + (i % 37 == 5 ? std::string("'x'") : pick({"'1'", "'2'", "'3'", "3"})) + ", " +
                   pick({"'120'", "'85.5'", "'abc'", "NULL", "'  90'", "'100m'", "''", "90"}) + ", " +
                   pick({"'خيابان ولي‌عصر، پلاك ۱۲'", "'ولیعصر 5'", "'Vanak  Square'", "NULL", "'كوچه علي'",
                         "'50% off'", "X'C3A9'"}) +
                   ", " + pick({"NULL", "'call'", "1000000000", "250000000.5", "5000", "0", "-3", "9007199254740992"}) + ", " +
                   pick({"35.7", "35.7", "35.71", "NULL", "'north'", "35", "36.125"}) + ", " +
                   pick({"51.4", "51.4", "NULL", "51.41", "'east'"}) + ", " +
                   pick({"'09121234567'", "'۰۹۱۲۵۵۵۰۰۰۰'", "NULL", "''", "'021-66'"}) + ", " +
                   pick({"'نوساز'", "'a_b'", "NULL", "'سند تک برگ'", "'آفتاب‌گیر'", "'say \"hi\"\\'", "X'FF41'",
                         "'tab' || char(9) || 'x'"}) + ", " +
                   pick({"NULL", "'sale'", "'rent'", "''", "'mortgage'"}) + ", " +
                   pick({"NULL", "'available'", "'sold'", "'rented'", "X'00'", "'Available'"}) + ")";
        }
        exec(sql);
    }

    // The page through the SQL path: the count, then the seek.
    std::pair<int64_t, ordered_json> sqlPage(const PropertyFilter& f, const db::PageParams& page) {
        ListQuery q = propertyListQuery(f, true, true);
        auto conn = db->acquire();
        int64_t total = 0;
        {
            db::Statement count(*conn, q.countSql);
            db::bindArgs(count, q.args);
            EXPECT_TRUE(count.step()) << count.error();
            total = count.i64(0);
        }
        ordered_json rows;
        std::string err;
        EXPECT_TRUE(db::collectSeekPage(*conn, q.seek, q.args, page, total, readPropertyRow, rows, err)) << err;
        return {total, rows};
    }

    struct Indexed {
        bool answered = false;
        int64_t total = 0;
        ordered_json rows;
    };
    Indexed indexed(const PropertyFilter& f, const db::PageParams& page) {
        Indexed out;
        std::string err;
        EXPECT_TRUE(indexedPage(*db, f, true, page, out.total, out.rows, err, out.answered)) << err;
        return out;
    }

    // The page as the route writes it, straight from the statement.
    struct Written {
        bool answered = false;
        int64_t total = 0;
        std::string rows;
    };
    Written written(const PropertyFilter& f, const db::PageParams& page) {
        Written out;
        std::string err;
        EXPECT_TRUE(indexedPageJson(*db, f, true, page, out.total, out.rows, err, out.answered)) << err;
        return out;
    }

};

TEST_F(PropertyListCopy, AnswersAsTheSqlListDoes) {
    fill(400);
    ASSERT_TRUE(propertyListCopy(*db)->rebuild());
    using Params = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Params params;
        std::string routeType;
    };
    const Case cases[] = {
        {{}, ""},
        {{}, "3"},
        {{}, "x"},
        {{}, "9"},
        {{{"property_type", "1"}}, ""},
        {{{"property_type", "2"}}, "3"},
        {{{"deal_type", "sale"}}, ""},
        {{{"deal_type", "rent"}}, ""},
        {{{"deal_type", ""}}, ""},
        {{{"deal_type", "none"}}, ""},
        {{{"min_price", "5000"}}, ""},
        {{{"max_price", "250000000.5"}}, ""},
        {{{"min_price", "-3"}, {"max_price", "0"}}, ""},
        {{{"min_price", " 1e3 "}}, ""},
        {{{"min_price", "cheap"}}, ""},
        {{{"max_price", "9223372036854775807"}}, ""},
        // Whole numbers a double cannot hold exactly, against a price that is one.
        {{{"min_price", "9007199254740993"}}, ""},
        {{{"max_price", "9007199254740991"}}, ""},
        {{{"min_price", "9007199254740992.0"}}, ""},
        {{{"min_metraj", "90"}}, ""},
        {{{"max_metraj", "85.5"}}, ""},
        {{{"min_metraj", "0"}, {"max_metraj", "0"}}, ""},
        {{{"status_mode", "active"}}, ""},
        {{{"status_mode", "archived"}}, ""},
        {{{"status_mode", "other"}}, ""},
        {{{"q", "ولیعصر"}}, ""},
        {{{"q", "پلاک 12"}}, ""},
        {{{"q", "vanak square"}}, ""},
        {{{"q", "علی"}}, ""},
        {{{"q", "12"}}, ""},
        {{{"q", "é"}}, ""},
        {{{"q", "آفتابگیر"}}, ""},
        {{{"q", "نیست"}}, ""},
        {{{"q", " \u200c "}}, ""},
        {{{"phone", "0912"}}, ""},
        {{{"phone", "۰۹۱۲"}}, ""},
        {{{"phone", "66"}}, ""},
        // Found in other texts of the same rows too, which a phone search must pass over.
        {{{"phone", "12"}}, ""},
        {{{"phone", "9"}}, ""},
        {{{"q", "0912"}, {"phone", "123"}}, ""},
        {{{"q", "ولیعصر"}, {"status_mode", "active"}, {"deal_type", "sale"}, {"min_price", "1"}}, "1"},
        {{{"min_metraj", "80"}, {"max_price", "1000000000"}, {"status_mode", "archived"}}, ""},
    };
    const db::PageParams pages[] = {{1, 50}, {2, 7}, {3, 100}, {5, 13}, {40, 10}, {1, 1}};
    for (const auto& c : cases) {
        FakeRequest r(c.params);
        PropertyFilter f = parsePropertyFilter(r.req, c.routeType);
        for (const auto& page : pages) {
            auto [total, rows] = sqlPage(f, page);
            Indexed got = indexed(f, page);
            std::string label = r.native.params.empty() ? "type " + c.routeType : r.native.params.begin()->first + "=" +
                                                                                   r.native.params.begin()->second;
            label += " page " + std::to_string(page.page) + "/" + std::to_string(page.pageSize);
            ASSERT_TRUE(got.answered) << label;
            EXPECT_EQ(got.total, total) << label;
            EXPECT_EQ(got.rows, rows) << label;
            // Written as text, the bytes the SQL path's records dump to (none: null).
            Written text = written(f, page);
            ASSERT_TRUE(text.answered) << label;
            EXPECT_EQ(text.total, total) << label;
            EXPECT_EQ(text.rows, (rows.empty() ? ordered_json(nullptr) : rows)
                                     .dump(-1, ' ', false, ordered_json::error_handler_t::replace))
                << label;
        }
    }
}

TEST_F(PropertyListCopy, WildcardSearchesAreLeftToSql) {
    fill(50);
    ASSERT_TRUE(propertyListCopy(*db)->rebuild());
    for (const char* typed : {"50%", "a_b"}) {
        FakeRequest r({{std::string("q"), std::string(typed)}});
        EXPECT_FALSE(indexed(parsePropertyFilter(r.req, ""), {1, 50}).answered) << typed;
        FakeRequest p({{std::string("phone"), std::string(typed)}});
        EXPECT_FALSE(indexed(parsePropertyFilter(p.req, ""), {1, 50}).answered) << typed;
    }
}

TEST_F(PropertyListCopy, AnyWriteByAnyProgramIsSeenBeforeTheNextAnswer) {
    fill(120);
    auto index = propertyListCopy(*db);
    ASSERT_TRUE(index->rebuild());
    FakeRequest r({});
    PropertyFilter all = parsePropertyFilter(r.req, "");
    const char* writes[] = {
        "UPDATE melk SET price = 7 WHERE rowid = 5",
        "UPDATE melk SET lat = -1 WHERE rowid = 40",
        "INSERT INTO melk (Type, lat, lng, address) VALUES ('1', 0, 0, 'first of all')",
        "DELETE FROM melk WHERE rowid IN (1, 2, 3)",
        "UPDATE melk SET status = 'sold'",
    };
    for (const char* write : writes) {
        // Another program: its own connection to the file.
        std::string err;
        ASSERT_TRUE(testing::execSql(dir.file("database.db"), write, &err)) << err;
        EXPECT_FALSE(indexed(all, {1, 100}).answered) << write;
        index->waitIdle();
        Indexed after = indexed(all, {1, 100});
        ASSERT_TRUE(after.answered) << write;
        auto [total, rows] = sqlPage(all, {1, 100});
        EXPECT_EQ(after.total, total) << write;
        EXPECT_EQ(after.rows, rows) << write;
    }
    // A write that changes nothing visible still counts as a change: the token does not try to guess.
    exec("UPDATE melk SET price = price WHERE rowid = 10");
    EXPECT_FALSE(indexed(all, {1, 100}).answered);
}

TEST_F(PropertyListCopy, AFileWithoutTheTriggersIsNeverAnsweredFromMemory) {
    fill(30);
    ASSERT_TRUE(propertyListCopy(*db)->rebuild());
    FakeRequest r({});
    PropertyFilter all = parsePropertyFilter(r.req, "");
    ASSERT_TRUE(indexed(all, {1, 10}).answered);
    // Writes made while a trigger is gone would not move the token.
    exec(std::string("DROP TRIGGER ") + db::schema::kPropertiesChange.triggers[1]);
    EXPECT_FALSE(indexed(all, {1, 10}).answered);
    EXPECT_FALSE(propertyListCopy(*db)->rebuild());
    // A file that never had a token (an archive file) is not either.
    testing::TempDir other;
    std::string err;
    auto archive = db::Database::open(other.file("archive.db"), db::Kind::Office, err);
    ASSERT_TRUE(archive) << err;
    db::migrateArchive(*archive, true);
    ordered_json rows;
    int64_t total = 0;
    bool answered = true;
    ASSERT_TRUE(indexedPage(*archive, all, true, {1, 10}, total, rows, err, answered)) << err;
    EXPECT_FALSE(answered);
}

TEST_F(PropertyListCopy, MigrationRenewsTheTokenOnlyWhenItRebuildsTables) {
    auto token = [&] {
        auto conn = db->acquire();
        db::Statement st(*conn, "SELECT value FROM app_settings WHERE key = ?");
        st.bind(1, db::schema::kPropertiesChange.key);
        return st.step() ? st.text(0) : std::string();
    };
    std::string first = token();
    ASSERT_FALSE(first.empty());
    // Another build's start goes through the schema steps again; with nothing to rebuild the token stays.
    exec("PRAGMA user_version = 0");
    db::migrateMain(*db, false);
    EXPECT_EQ(token(), first);
    // A file that lost its token gets one.
    exec(std::string("DELETE FROM app_settings WHERE key = '") + db::schema::kPropertiesChange.key + "'");
    exec("PRAGMA user_version = 0");
    db::migrateMain(*db, false);
    std::string second = token();
    EXPECT_FALSE(second.empty());
    // A table rebuilt to its current shape (its columns in another order) may number its rows anew.
    fill(5);
    ASSERT_TRUE(propertyListCopy(*db)->rebuild());
    exec("ALTER TABLE melk DROP COLUMN dimension");
    exec("PRAGMA user_version = 0");
    db::migrateMain(*db, false);
    EXPECT_NE(token(), second);
    FakeRequest r({});
    EXPECT_FALSE(indexed(parsePropertyFilter(r.req, ""), {1, 10}).answered);
}

}  // namespace
}  // namespace dravo::properties
