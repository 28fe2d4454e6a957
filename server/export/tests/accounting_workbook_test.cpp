// The accounting sheets in-process, through an output that keeps every cell: the texts of joined rows (names,
// categories, bank accounts, addresses) must be what the records' own joins give, whatever the keys hold.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <variant>

#include "accounting/records.h"
#include "db/database.h"
#include "db/schema.h"
#include "export/accounting_workbook.h"
#include "export/sheet_output.h"
#include "jalali/jalali.h"
#include "tests/test_server.h"

namespace dravo::accexport {
namespace {

using Value = std::variant<std::string, double>;

// A cell that was never written holds an empty string, the default of the variant's first type,
// and so compares like an empty text.
struct Sheet {
    std::vector<std::vector<Value>> rows;  // the record rows, then the totals row
};

// Keeps the cells of the table sheets by sheet name.
class Grid final : public SheetOutput {
public:
    std::map<std::string, Sheet> sheets;

    void beginTable(const TableSpec& spec) override {
        // Adding further sheets to a std::map does not move existing entries, so this pointer
        // stays valid while `sheets` grows.
        current_ = &sheets[spec.name];
        columns_ = spec.columns.size();
        // The last row is the one being filled. beginTable opens the first, endRow closes it by
        // opening the next, and endTable drops the spare one. Two records and a totals row give 1
        // + 3 - 1 = 3 rows.
        current_->rows.emplace_back(columns_);
    }
    using SheetOutput::text;
    // at() throws for a column outside the table's spec, so a misplaced cell fails the test
    // instead of writing past the row.
    void text(int col, const char* value) override { current_->rows.back().at(static_cast<size_t>(col)) = value; }
    void number(int col, double value) override { current_->rows.back().at(static_cast<size_t>(col)) = value; }
    void endRow() override { current_->rows.emplace_back(columns_); }
    // Nothing to open here: the endRow() of the last record has already added the row that the
    // totals fill.
    void beginTotals() override {}
    void endTable() override { current_->rows.pop_back(); }
    // Summary cells are not kept. With no current sheet, table cells need a new beginTable()
    // before they can be written.
    void beginSummary(const std::string&, const std::string&, const std::string&) override { current_ = nullptr; }
    void heading(const std::string&) override {}
    void pair(const std::string&, const std::string&) override {}
    void pair(const std::string&, double, const char*) override {}
    // Stays empty, so a failed status in build() does not come from this output.
    const std::string& error() const override { return error_; }

private:
    Sheet* current_ = nullptr;
    size_t columns_ = 0;
    std::string error_;
};

// Keys of every kind the columns can hold: ids that exist and ones that do not, NULL, a negative and a very
// large id, an id stored as text and as a fraction, names with missing parts and spaces, positions shared by
// two properties, a property without an address, whole-number coordinates.
const char* kFixture = R"SQL(
INSERT INTO agents (id, username, password, first_name, last_name, role) VALUES
  (2, 'sara', 'x', '  سارا ', NULL, 'agent'), (3, 'karimi', 'x', NULL, 'کریمی', 'agent'),
  (7000000000, 'far', 'x', 'دور', 'دست', 'agent');
INSERT INTO customers (id, first_name, last_name) VALUES
  (1, 'علی', 'رضایی'), (2, NULL, NULL), (5000000, 'زهرا', ' موسوی ');
INSERT INTO transaction_categories (id, name, type, icon) VALUES (1, 'فروش', 'income', 'i'), (2, 'اجاره دفتر', 'expense', 'e');
INSERT INTO bank_accounts (id, name, bank_name, account_number, initial_balance, current_balance) VALUES
  (1, 'صندوق', 'ملت', '1', 0, 0), (2, 'قدیمی', 'ملی', '2', 0, 0);
INSERT INTO melk (Type, address, price, lat, lng) VALUES
  ('1', 'اول', 1, 35.7, 51.4), ('1', 'دوم', 2, 35.7, 51.4), ('1', NULL, 3, 35.8, 51.5), ('1', 'سوم', 4, 36, 52);
INSERT INTO transactions (id, type, category_id, amount, description, transaction_date, property_lat, property_lng,
  customer_id, contract_id, agent_id, bank_account_id, status, notes, created_at) VALUES
  (1, 'income', 1, 10, 'a', '2025-01-09', 35.7, 51.4, 1, 0, 2, 1, 'confirmed', '', '2025-01-09 10:00:00'),
  (2, 'expense', 99, 20, 'b', '2025-01-08', NULL, NULL, 2, 0, 3, 0, 'confirmed', '', '2025-01-08 10:00:00'),
  (3, 'income', NULL, 30, 'c', '2025-01-07', 35.8, 51.5, NULL, 0, NULL, NULL, 'confirmed', '', '2025-01-07 10:00:00'),
  (4, 'income', -1, 40, 'd', '2025-01-06', 36, 52, 5000000, 0, 'abc', 2, 'confirmed', '', '2025-01-06 10:00:00'),
  (5, 'income', 2, 50, 'e', '2025-01-05', 35.7, 51.5, 1, 0, 2, 1, 'confirmed', '', '2025-01-05 10:00:00'),
  (6, 'income', 1, 60, 'f', '2025-01-04', 35.7, NULL, 1.5, 0, 7000000000, -5, 'confirmed', '', '2025-01-04 10:00:00'),
  (7, 'income', 1, 70, 'g', '2025-01-03', 35.7, 51.4, '2', 0, '3', 2, 'confirmed', '', '2025-01-03 10:00:00');
INSERT INTO invoices (id, invoice_number, customer_id, issue_date, due_date, total_amount, paid_amount, status,
  property_lat, property_lng, notes, created_at) VALUES
  (1, 'F-1', 1, '2025-02-03', '2025-03-01', 100, 0, 'issued', 36, 52, '', '2025-02-03 10:00:00'),
  (2, 'F-2', 404, '2025-02-02', '2025-03-01', 200, 0, 'issued', NULL, NULL, '', '2025-02-02 10:00:00'),
  (3, 'F-3', 5000000, '2025-02-01', '2025-03-01', 300, 0, 'issued', 35.7, 51.4, '', '2025-02-01 10:00:00');
INSERT INTO invoice_payments (id, invoice_id, transaction_id, bank_account_id, amount, payment_date, notes) VALUES
  (1, 1, 1, 2, 10, '2025-02-05', ''), (2, 2, 1, 9, 20, '2025-02-04', ''), (3, 3, 1, -3, 30, '2025-02-03', '');
INSERT INTO commissions (id, agent_id, invoice_id, deal_type, deal_amount, commission_amount, percentage, status,
  agency_commission_amount, created_at) VALUES
  (1, 2, 1, 'sale', 1000, 20, 2, 'pending', 5, '2025-02-03 10:00:00'),
  (2, 8, 2, 'sale', 1000, 20, 2, 'pending', 5, '2025-02-02 10:00:00'),
  (3, 7000000000, 77, 'sale', 1000, 20, 2, 'pending', 5, '2025-02-01 10:00:00');
)SQL";

// The field's SQL without its '$' characters, ready to be placed in a plain SELECT. An unknown key
// fails the test and yields "", so the null field is never dereferenced.
template <class T>
std::string sqlOf(const db::Record<T>& record, std::string_view key) {
    const db::Field<T>* f = record.field(key);
    EXPECT_NE(f, nullptr) << key;
    std::string out;
    if (f)
        for (char c : f->sql)
            if (c != '$') out += c;
    return out;
}

// Compares the exported cells with the results of plain SQL joins over the same rows. Each test
// gets its own database file with the schema and the fixture rows; build() runs the export into a
// Grid, joined() runs the reference statement, and expectColumns() matches the two row by row.
class AccountingWorkbook : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        database = db::Database::open(dir.file("database.db"), db::Kind::Office, err);
        ASSERT_TRUE(database) << err;
        conn = std::make_unique<db::PooledConnection>(database->acquire());
        // These checks must be fatal, since the following lines dereference the connection.
        ASSERT_TRUE(*conn);
        db::createDatabaseSchemaOn(**conn);
        db::Status filled = (*conn)->exec(kFixture);
        ASSERT_TRUE(filled.ok) << filled.error;
    }

    // applyFilters keeps its default of false and no transaction is opened here, so the export
    // reads through the fixture's connection as it stands.
    Grid build(std::vector<Section> sections) {
        ExportRequest request;
        request.sections = std::move(sections);
        Grid grid;
        // A fixed date for `today` keeps the sheets independent of the clock.
        db::Status st = buildAccountingWorkbook(**conn, request, {kDefaultTitle, "2025-06-01"}, grid);
        EXPECT_TRUE(st.ok) << st.error;
        return grid;
    }

    // What the record's own joins give, row by row in the sheet's order.
    std::vector<std::vector<std::string>> joined(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        // If the statement does not compile, `st` stays null: the loop is skipped, and finalizing
        // a null statement does nothing.
        EXPECT_EQ(sqlite3_prepare_v2((*conn)->raw(), sql.c_str(), -1, &st, nullptr), SQLITE_OK)
            << sqlite3_errmsg((*conn)->raw()) << "\n" << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            out.emplace_back();
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                // NULL becomes "", the same as an unwritten cell in the Grid, so a missing joined
                // row and an empty cell compare equal.
                out.back().push_back(t ? reinterpret_cast<const char*>(t) : "");
            }
        }
        sqlite3_finalize(st);
        return out;
    }

    static std::string text(const Sheet& s, size_t row, size_t col) {
        const Value& v = s.rows.at(row).at(col);
        EXPECT_TRUE(std::holds_alternative<std::string>(v)) << "row " << row << " column " << col;
        // The marker lets a numeric cell show up as a readable mismatch, where std::get on the
        // wrong type would throw.
        return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string("<number>");
    }

    // Every record's cells in `columns` against the joined statement's columns, in order.
    void expectColumns(const Sheet& s, const std::vector<size_t>& columns, const std::string& sql) {
        auto expected = joined(sql);
        // Fatal, because the loops below index both sides by the same row number. It ends only
        // this helper; the calling test goes on.
        ASSERT_EQ(s.rows.size(), expected.size() + 1);  // and the totals row
        for (size_t r = 0; r < expected.size(); ++r)
            for (size_t i = 0; i < columns.size(); ++i)
                EXPECT_EQ(text(s, r, columns[i]), expected[r][i]) << "record " << r + 1 << " column " << columns[i];
    }

    // The Grid is keyed by the name given to beginTable(), here looked up in the section table;
    // at() throws if that sheet was not written. The reference lives only as long as the grid.
    static const Sheet& sheetOf(const Grid& grid, Section s) {
        return grid.sheets.at(std::string(sectionInfo(s).sheetName));
    }

    // Members are destroyed in reverse order: the connection goes before its database, and the
    // database before the directory that holds its file. Keep this order.
    testing::TempDir dir;
    std::unique_ptr<db::Database> database;
    std::unique_ptr<db::PooledConnection> conn;
};

// Each '$' stands for a table alias. COALESCE gives '' both when no property lies at the position
// and when the one found has a NULL address.
const std::string kAddress =
    "COALESCE((SELECT m.address FROM melk m WHERE m.lat = $.property_lat AND m.lng = $.property_lng LIMIT 1), '')";

std::string address(const char* alias) {
    std::string out = kAddress;
    // The search restarts from the beginning after each replacement, so it ends only because an
    // alias contains no '$' itself.
    for (size_t at; (at = out.find('$')) != std::string::npos;) out.replace(at, 1, alias);
    return out;
}

TEST_F(AccountingWorkbook, TransactionTextsAreWhatTheJoinsGive) {
    Grid grid = build({Section::Transactions});
    const Sheet& tx = sheetOf(grid, Section::Transactions);
    const auto& t = accounting::transactionTable();
    // The ORDER BY has to match the order of the sheet, since rows are paired by position. TRIM is
    // applied to the names because the sheet shows them without outer spaces.
    expectColumns(tx, {4, 6, 10, 11, 13},
                  "SELECT " + sqlOf(t, "category_name") + ", " + sqlOf(t, "bank_account_name") + ", TRIM(" +
                      sqlOf(t, "customer_name") + "), TRIM(" + sqlOf(t, "agent_name") + "), " + address("t") +
                      " FROM " + accounting::transactionFrom() + " ORDER BY t.transaction_date DESC, t.id DESC");

    // The same, spelled out: repeated keys read from memory must not lose their text, and keys that name no
    // row, or name it in another form, must not pick up another record's text.
    auto row = [&](size_t r) {
        return std::vector<std::string>{text(tx, r, 4), text(tx, r, 6), text(tx, r, 10), text(tx, r, 11), text(tx, r, 13)};
    };
    using V = std::vector<std::string>;
    // Dates fall as ids rise in the fixture, so row(0) is transaction 1 and row(6) is transaction
    // 7. The stored name '  سارا ' with a NULL last name comes out as "سارا".
    EXPECT_EQ(row(0), (V{"فروش", "صندوق", "علی رضایی", "سارا", "اول"}));
    // Category 99 and bank account 0 do not exist, customer 2 has no names and the position is
    // NULL; only the agent leaves a text.
    EXPECT_EQ(row(1), (V{"", "", "", "کریمی", ""}));
    EXPECT_EQ(row(2), (V{"", "", "", "", ""}));
    // Only the outer spaces go: the last name ' موسوی ' begins with a space of its own, so two
    // remain between the names. Agent 'abc' and category -1 match nothing.
    EXPECT_EQ(row(3), (V{"", "قدیمی", "زهرا  موسوی", "", "سوم"}));
    // Latitude 35.7 and longitude 51.5 both occur among the properties, but never in the same one,
    // so matching a single coordinate would give a wrong address.
    EXPECT_EQ(row(4), (V{"اجاره دفتر", "صندوق", "علی رضایی", "سارا", ""}));
    // Customer 1.5 must not be cut down to customer 1. Agent 7000000000 does not fit in 32 bits,
    // so a narrowed id would lose the name "دور دست".
    EXPECT_EQ(row(5), (V{"فروش", "", "", "دور دست", ""}));
    // The ids stored as text still find their rows: '3' gives the agent's name, and '2' a customer
    // whose name is empty. Two properties share this position; the first one's address is
    // expected.
    EXPECT_EQ(row(6), (V{"فروش", "قدیمی", "", "کریمی", "اول"}));
}

TEST_F(AccountingWorkbook, InvoicePaymentAndCommissionTextsAreWhatTheJoinsGive) {
    Grid grid = build({Section::Invoices, Section::InvoicePayments, Section::Commissions});
    const auto& i = accounting::invoiceTable();
    // Each of the three sheets is checked twice: against the join for all records, then against
    // spelled-out texts, so that an error common to export and join would still show.
    expectColumns(sheetOf(grid, Section::Invoices), {1, 10},
                  "SELECT TRIM(" + sqlOf(i, "customer_name") + "), " + address("i") + " FROM " +
                      accounting::invoiceFrom() + " ORDER BY i.issue_date DESC, i.id DESC");
    EXPECT_EQ(text(sheetOf(grid, Section::Invoices), 0, 1), "علی رضایی");
    // Invoice F-2 names customer 404, who does not exist.
    EXPECT_EQ(text(sheetOf(grid, Section::Invoices), 1, 1), "");
    EXPECT_EQ(text(sheetOf(grid, Section::Invoices), 2, 10), "اول");

    const auto& p = accounting::paymentTable();
    // The join on invoices leaves out payments without an invoice; all three in the fixture have
    // one.
    expectColumns(sheetOf(grid, Section::InvoicePayments), {4},
                  "SELECT " + sqlOf(p, "bank_account_name") + " FROM " + accounting::paymentFrom() +
                      " JOIN invoices i ON i.id = p.invoice_id ORDER BY p.payment_date DESC, p.id DESC");
    // Payment 1 has bank account 2, while its transaction 1 has account 1. Expecting "قدیمی" shows
    // that the payment's own account is used.
    EXPECT_EQ(text(sheetOf(grid, Section::InvoicePayments), 0, 4), "قدیمی");

    const auto& c = accounting::commissionTable();
    expectColumns(sheetOf(grid, Section::Commissions), {1, 2},
                  "SELECT TRIM(" + sqlOf(c, "agent_name") + "), " + sqlOf(c, "invoice_number") + " FROM " +
                      accounting::commissionFrom() + " ORDER BY c.created_at DESC, c.id DESC");
    EXPECT_EQ(text(sheetOf(grid, Section::Commissions), 0, 1), "سارا");
    EXPECT_EQ(text(sheetOf(grid, Section::Commissions), 2, 1), "دور دست");
    // Commission 3 refers to invoice 77, which does not exist, so its number is empty while its
    // agent is still named.
    EXPECT_EQ(text(sheetOf(grid, Section::Commissions), 2, 2), "");
}

// More positions and days than the memos first make room for, visited in an order that jumps about, each seen
// several times, many positions sharing a latitude and some holding no property: every record keeps its own
// address and dates.
TEST_F(AccountingWorkbook, ManyPositionsAndDaysKeepTheirOwnTexts) {
    // 7919 shares no factor with 1500, so i = 1 and 2 land on positions 420 and 839, and all 1500
    // are visited before one repeats. Only ten latitudes exist. Every ninth record moves its
    // longitude by half a step and meets no property, 444 of the 4000. Both inserts compute
    // coordinates with the same expression, because the lookup compares them for exact equality.
    ASSERT_TRUE((*conn)->exec(R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
INSERT INTO melk (Type, address, price, lat, lng) SELECT '1', 'ملک ' || i, i, 40 + (i % 10) * 0.01, 50 + i * 0.001 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000),
  at(i, p, d) AS (SELECT i, (i * 7919) % 1500 + 1, date('2019-01-01', '+' || ((i * 613) % 2500) || ' days') FROM n)
INSERT INTO transactions (type, category_id, amount, description, transaction_date, property_lat, property_lng,
  customer_id, contract_id, agent_id, bank_account_id, status, notes, created_at)
SELECT 'income', 1, i, 'x', d, 40 + (p % 10) * 0.01, 50 + p * 0.001 + (CASE WHEN i % 9 = 0 THEN 0.0005 ELSE 0 END),
  1, 0, 2, 1, 'confirmed', '', d || printf(' %02d:%02d:00', i % 24, i % 60) FROM at;
)SQL").ok);
    Grid grid = build({Section::Transactions});
    const Sheet& tx = sheetOf(grid, Section::Transactions);
    // The seven fixture transactions are still there, so they are part of this comparison too.
    expectColumns(tx, {13}, "SELECT " + address("t") + " FROM transactions t ORDER BY t.transaction_date DESC, t.id DESC");
    auto stored = joined("SELECT t.transaction_date, t.created_at FROM transactions t ORDER BY t.transaction_date DESC, t.id DESC");
    ASSERT_EQ(tx.rows.size(), stored.size() + 1);
    for (size_t r = 0; r < stored.size(); ++r) {
        // Fatal checks stop at the first wrong record instead of reporting thousands. The expected
        // text comes from jalaliDate itself, so this tests that each record gets its own date, not
        // the calendar conversion.
        ASSERT_EQ(text(tx, r, 1), jalaliDate(stored[r][0])) << "record " << r + 1;
        ASSERT_EQ(text(tx, r, 14), jalaliDateTime(stored[r][1])) << "record " << r + 1;
    }
}

// The texts come from the transaction the export reads in: a name changed after an earlier export in the same
// connection is seen by the next one.
TEST_F(AccountingWorkbook, EachExportReadsTheNamesAfresh) {
    // The Grid is a temporary that lives until the end of the statement; text() returns a copy, so
    // nothing refers to it afterwards.
    EXPECT_EQ(text(sheetOf(build({Section::Transactions}), Section::Transactions), 0, 10), "علی رضایی");
    // Row 0 is transaction 1, whose customer is 1. Both exports use the same connection, so a name
    // remembered from the first one would show up in the second.
    ASSERT_TRUE((*conn)->exec("UPDATE customers SET last_name = 'احمدی' WHERE id = 1").ok);
    EXPECT_EQ(text(sheetOf(build({Section::Transactions}), Section::Transactions), 0, 10), "علی احمدی");
}

}  // namespace
}  // namespace dravo::accexport
