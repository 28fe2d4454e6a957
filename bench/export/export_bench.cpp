// Accounting export speed: every sheet over 100,000 transactions, 20,000 invoices with items and payments and
// 20,000 commissions, against libxlsxwriter alone writing the same cells with the same formats.
//
// Each measurement runs in a child process of its own, so its peak memory (ru_maxrss from wait4) is the
// export's alone. The writer-alone figure replays cells recorded from the very same export straight into
// libxlsxwriter, so the two differ only by what the export adds: queries, joins, date conversion, labels.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/schema.h"
#include "export/accounting_workbook.h"
#include "export/export_request.h"
#include "export/xlsx_output.h"

using namespace dravo;
using namespace dravo::accexport;

namespace {

// The counts are tied together: invoice payments refer to transaction ids 1..kTransactions, and a
// commission is written for an invoice while its number is at most kCommissions, so with both at
// 20,000 each invoice gets one.
constexpr int kTransactions = 100000;
constexpr int kInvoices = 20000;
constexpr int kCommissions = 20000;
constexpr int kAgents = 40;
constexpr int kCustomers = 5000;
constexpr int kProperties = 3000;

// CPU time of the whole process, user and system, over all its threads. Only the difference of two
// calls is meaningful as a cost.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The steady clock does not jump when the system time is set, so the difference is a true elapsed
// time.
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Gives a date from 2023-01-01 to 2025-12-28. The day stops at 28 so that every month, February
// included, yields a valid date.
std::string isoDate(std::mt19937& rng) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 2023 + static_cast<int>(rng() % 3), 1 + static_cast<int>(rng() % 12),
                  1 + static_cast<int>(rng() % 28));
    return buf;
}

// Joins a date and a time with the leading space in the format, as in "2024-05-07 13:04:59".
std::string stamp(std::mt19937& rng) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                  static_cast<int>(rng() % 60));
    return isoDate(rng) + buf;
}

// Prints the statement with its error and hands back the result, so a caller may go on or stop.
bool run(db::Connection& c, const char* sql) {
    auto st = c.exec(sql);
    if (!st) std::fprintf(stderr, "%s: %s\n", sql, st.error.c_str());
    return st.ok;
}

// Builds the fixture in an order that lets later rows refer to earlier ones by id: agents,
// customers, properties, categories and accounts, then transactions, then invoices with what hangs
// on them. Returns false without a connection, otherwise the outcome of the COMMIT. It expects an
// empty database, because the ids it refers to are counted from 1.
bool fill(db::Database& database) {
    auto conn = database.acquire();
    if (!conn) return false;
    // The tables must exist before the insert statements below are prepared against them.
    db::createDatabaseSchemaOn(*conn);
    db::Connection& c = *conn;
    // A fixed seed makes each run of the same build draw the same sequence, so rounds and runs
    // compare like with like.
    std::mt19937 rng(42);
    const char* firstNames[] = {"علی", "مریم", "رضا", "سارا", "حسین", "زهرا", "محمد", "فاطمه"};
    const char* lastNames[] = {"کریمی", "رضایی", "احمدی", "محمدی", "حسینی", "موسوی", "جعفری"};
    const char* notes[] = {"", "پرداخت نقدی", "بابت قرارداد اجاره واحد دوم", "تسویه حساب", "قسط اول"};

    // One transaction spans all the inserts, well over 200,000 rows, so that they are not
    // committed one by one.
    run(c, "BEGIN");
    {
        db::Statement st(c, "INSERT INTO agents (username, password, first_name, last_name, role) VALUES (?, 'x', ?, ?, 'agent')");
        for (int i = 0; i < kAgents; ++i) {
            st.reset();
            // 8 first names and 7 last names share no factor, so the pairs repeat only after 56
            // agents and these 40 all have distinct full names: agent 0 takes the pair (0, 0),
            // agent 8 takes (0, 1).
            st.bindAll("agent" + std::to_string(i), firstNames[i % 8], lastNames[i % 7]);
            st.run();
        }
    }
    {
        db::Statement st(c, "INSERT INTO customers (first_name, last_name, phone1_new) VALUES (?, ?, ?)");
        for (int i = 0; i < kCustomers; ++i) {
            st.reset();
            // Starting at 1000000 keeps the tail at seven digits, so the numbers are unique and
            // equally long: customer 4999 gets 09121004999.
            st.bindAll(firstNames[rng() % 8], lastNames[rng() % 7], "0912" + std::to_string(1000000 + i));
            st.run();
        }
    }
    {
        db::Statement st(c, "INSERT INTO melk (Type, address, price, lat, lng) VALUES ('1', ?, ?, ?, ?)");
        for (int i = 0; i < kProperties; ++i) {
            st.reset();
            // The coordinates identify the property: transactions and invoices carry no property
            // id, only a latitude and longitude computed from the index by this same expression,
            // so the doubles come out equal. Change the formula here and in both places below
            // together. Prices cycle from 1,000,000 (i = 0) to 500,000,000 (i = 499).
            st.bindAll("تهران، خیابان ولیعصر، کوچه " + std::to_string(i) + "، پلاک " + std::to_string(i % 90),
                       static_cast<double>(1000000 * (1 + i % 500)), 35.6 + i * 1e-4, 51.3 + i * 1e-4);
            st.run();
        }
    }
    // Six categories here and three accounts below match the ranges 1..6 and 1..3 drawn for
    // transactions and payments. Adding or removing one means changing those ranges too.
    run(c, "INSERT INTO transaction_categories (name, type, icon) VALUES ('فروش', 'income', 'x'), ('اجاره', 'income', 'x'), "
           "('حقوق', 'expense', 'x'), ('کمیسیون', 'expense', 'x'), ('اجاره دفتر', 'expense', 'x'), ('قبوض', 'expense', 'x')");
    run(c, "INSERT INTO bank_accounts (name, bank_name, account_number, initial_balance, current_balance) VALUES "
           "('حساب جاری', 'ملت', '1234567890', 1000000, 50000000), ('صندوق', 'ملی', '2233445566', 0, 1200000), "
           "('پس انداز', 'تجارت', '9988776655', 5000000, 7000000)");
    {
        db::Statement st(c,
                         "INSERT INTO transactions (type, category_id, amount, description, transaction_date, property_lat, "
                         "property_lng, customer_id, contract_id, agent_id, bank_account_id, status, notes, created_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kTransactions; ++i) {
            st.reset();
            bool expense = rng() % 3 == 0;
            int prop = static_cast<int>(rng() % kProperties);
            // About half the transactions have a property. The others pass an empty optional for
            // both coordinates, so latitude and longitude are present or absent together.
            bool withProperty = rng() % 2 == 0;
            st.bindAll(expense ? "expense" : "income", static_cast<int64_t>(1 + rng() % 6),
                       static_cast<double>(10000 * (1 + rng() % 100000)),
                       std::string(expense ? "پرداخت هزینه " : "دریافت بابت ") + std::to_string(i), isoDate(rng),
                       withProperty ? std::optional<double>(35.6 + prop * 1e-4) : std::nullopt,
                       withProperty ? std::optional<double>(51.3 + prop * 1e-4) : std::nullopt,
                       static_cast<int64_t>(rng() % kCustomers), static_cast<int64_t>(rng() % 50),
                       static_cast<int64_t>(1 + rng() % kAgents), static_cast<int64_t>(1 + rng() % 3),
                       rng() % 10 == 0 ? "draft" : "confirmed", notes[rng() % 5], stamp(rng));
            st.run();
        }
    }
    {
        db::Statement inv(c,
                          "INSERT INTO invoices (invoice_number, customer_id, issue_date, due_date, total_amount, paid_amount, "
                          "status, property_lat, property_lng, notes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        db::Statement item(c, "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, total) VALUES (?, ?, ?, ?, ?)");
        db::Statement pay(c,
                          "INSERT INTO invoice_payments (invoice_id, transaction_id, bank_account_id, amount, payment_date, notes) "
                          "VALUES (?, ?, ?, ?, ?, ?)");
        db::Statement com(c,
                          "INSERT INTO commissions (agent_id, invoice_id, deal_type, deal_amount, commission_amount, percentage, "
                          "status, agency_commission_amount, paid_date, notes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const char* statuses[] = {"draft", "issued", "paid", "overdue", "cancelled"};
        const char* comStatuses[] = {"pending", "approved", "paid"};
        // Starts at 1 because i also serves as the invoice id in the items, payments and
        // commissions written below.
        for (int i = 1; i <= kInvoices; ++i) {
            int prop = static_cast<int>(rng() % kProperties);
            int items = 1 + static_cast<int>(rng() % 4);
            // The amounts agree across tables. With unit 200,000 and 3 items the total is 600,000,
            // matching three item rows of quantity 1; with 2 payments paid is 300,000, matching
            // two payment rows of 150,000. At most two quarters are paid, whatever status is
            // drawn.
            double unit = static_cast<double>(100000 * (1 + rng() % 500));
            double total = unit * items;
            int payments = static_cast<int>(rng() % 3);
            double paid = payments * (total / 4);
            char number[32];
            // The year part cycles through 1402 to 1404 and the serial is padded to at least three
            // digits, not cut: invoice 1 is INV-1403-001 and invoice 20000 is INV-1404-20000.
            std::snprintf(number, sizeof number, "INV-%d-%03d", 1402 + i % 3, i);
            inv.reset();
            inv.bindAll(number, static_cast<int64_t>(rng() % kCustomers), isoDate(rng), isoDate(rng), total, paid,
                        statuses[rng() % 5], 35.6 + prop * 1e-4, 51.3 + prop * 1e-4, notes[rng() % 5], stamp(rng));
            inv.run();
            for (int k = 0; k < items; ++k) {
                item.reset();
                item.bindAll(static_cast<int64_t>(i), "حق العمل مشاور املاک - ردیف " + std::to_string(k + 1), 1.0, unit, unit);
                item.run();
            }
            for (int k = 0; k < payments; ++k) {
                pay.reset();
                // The transactions are already inserted, so the drawn id refers to one of them.
                pay.bindAll(static_cast<int64_t>(i), static_cast<int64_t>(1 + rng() % kTransactions),
                            static_cast<int64_t>(1 + rng() % 3), total / 4, isoDate(rng), notes[rng() % 5]);
                pay.run();
            }
            if (i <= kCommissions) {
                const char* st = comStatuses[rng() % 3];
                double amount = total;
                com.reset();
                // The deal is 50 times the commission, which agrees with the 2 percent stored
                // beside it: 600,000 is 2 percent of 30,000,000. The agency share is 30 percent of
                // the commission, here 180,000. Only a paid commission gets a paid date.
                com.bindAll(static_cast<int64_t>(1 + rng() % kAgents), static_cast<int64_t>(i), rng() % 2 ? "sale" : "rental",
                            amount * 50, amount, 2.0, st, amount * 0.3,
                            std::string(st) == "paid" ? std::optional<std::string>(isoDate(rng)) : std::nullopt,
                            notes[rng() % 5], stamp(rng));
                com.run();
            }
        }
    }
    {
        db::Statement cfg(c, "INSERT INTO agent_salary_config (agent_id, base_salary, commission_rate) VALUES (?, ?, 5)");
        // The fixed figures add up: 150,000,000 base plus 20,000,000 commission less 1,000,000
        // deductions is the net of 169,000,000.
        db::Statement sal(c,
                          "INSERT INTO salaries (agent_id, year, month, base_salary, commission_total, advances, deductions, "
                          "bonus, net_payable, status) VALUES (?, ?, ?, 150000000, 20000000, 0, 1000000, 0, 169000000, ?)");
        db::Statement adv(c,
                          "INSERT INTO salary_advances (agent_id, amount, request_date, repay_month, repay_year, status) "
                          "VALUES (?, 5000000, ?, ?, 1403, 'pending')");
        for (int a = 1; a <= kAgents; ++a) {
            cfg.reset();
            cfg.bindAll(static_cast<int64_t>(a), 150000000.0);
            cfg.run();
            // 24 months for each agent: m = 12 is month 12 of 1402 and m = 13 is month 1 of 1403.
            // The first 19 salaries are paid and the last 5 pending. Advances reuse the month
            // number with the year fixed at 1403, so each month of that year gets two for each
            // agent.
            for (int m = 1; m <= 24; ++m) {
                sal.reset();
                sal.bindAll(static_cast<int64_t>(a), static_cast<int64_t>(1402 + (m - 1) / 12),
                            static_cast<int64_t>(1 + (m - 1) % 12), m < 20 ? "paid" : "pending");
                sal.run();
                adv.reset();
                adv.bindAll(static_cast<int64_t>(a), isoDate(rng), static_cast<int64_t>(1 + (m - 1) % 12));
                adv.run();
            }
        }
    }
    return run(c, "COMMIT");
}

// ---- recording the export's cells, for the writer-alone run ----

struct Cell {
    // The row and column have the widths libxlsxwriter uses for its own indexes. The text is held
    // as an offset because the shared buffer moves as it grows, which would leave a pointer
    // dangling.
    uint32_t row;
    uint16_t col;
    bool isText;
    double number;
    uint32_t textAt;  // offset into Recorder::texts
    lxw_format* style;
};

// One sheet as recorded. A table sheet is replayed from spec and records, a summary sheet from
// title, subtitle and headingRows; cells holds what was written below the fixed top rows in either
// case.
struct RecordedSheet {
    std::string name;
    bool summary = false;
    TableSpec spec;
    std::string title, subtitle;
    std::vector<Cell> cells;
    std::vector<uint32_t> headingRows;
    int64_t records = 0;
};

// Keeps every cell with the style the real writer would give it, so the replay writes identical content.
class Recorder final : public SheetOutput {
public:
    // The styles are held by reference and the cells keep pointers to formats from them, so both
    // the styles and their workbook must live until the replay is done.
    Recorder(XlsxStyles& styles) : styles_(styles) {}
    std::vector<RecordedSheet> sheets;
    std::vector<char> texts;
    size_t cellCount = 0;

    void beginTable(const TableSpec& spec) override {
        sheets.emplace_back();
        auto& s = sheets.back();
        s.name = spec.name;
        s.spec = spec;
        cellFmt_.clear();
        totalFmt_.clear();
        for (const auto& c : spec.columns) {
            // Both formats of each column are looked up once here, so that recording a cell costs
            // only an index into a vector.
            cellFmt_.push_back(styles_.cell(c.format, c.align));
            totalFmt_.push_back(styles_.total(c.format, c.align));
        }
        // Rows 0 to 2 belong to the title, subtitle and column headers. They are not recorded as
        // cells; the replay writes them from the spec.
        row_ = 3;
        totals_ = false;
    }
    using SheetOutput::text;
    // Copies the text with its closing zero byte, so the replay can pass the address at that
    // offset as a C string. The using declaration above keeps other overloads of the base class
    // visible, which this override would hide.
    void text(int col, const char* value) override {
        uint32_t at = static_cast<uint32_t>(texts.size());
        texts.insert(texts.end(), value, value + std::strlen(value) + 1);
        sheets.back().cells.push_back({row_, static_cast<uint16_t>(col), true, 0, at, style(col)});
    }
    void number(int col, double value) override {
        sheets.back().cells.push_back({row_, static_cast<uint16_t>(col), false, value, 0, style(col)});
    }
    // A row ended after beginTotals is not a record. With 5 records the data fills rows 3 to 7 and
    // the totals land on row 8, which is 3 + records; the replay finds the totals row by that sum.
    void endRow() override {
        if (!totals_) ++sheets.back().records;
        ++row_;
    }
    // From here to the next beginTable, style() hands out the totals formats.
    void beginTotals() override { totals_ = true; }
    void endTable() override {}
    void beginSummary(const std::string& name, const std::string& title, const std::string& subtitle) override {
        sheets.emplace_back();
        auto& s = sheets.back();
        s.name = name;
        s.summary = true;
        s.title = title;
        s.subtitle = subtitle;
        // Rows 0 and 1 are for the title and subtitle, which the replay writes itself.
        row_ = 2;
    }
    void heading(const std::string& text) override {
        // The row is noted so that the replay can merge this cell across both columns instead of
        // writing it as a plain one.
        sheets.back().headingRows.push_back(row_);
        summaryCell(0, text.c_str(), styles_.heading);
        ++row_;
    }
    void pair(const std::string& label, const std::string& value) override {
        summaryCell(0, label.c_str(), styles_.label);
        summaryCell(1, value.c_str(), styles_.label);
        ++row_;
    }
    void pair(const std::string& label, double value, const char* format) override {
        summaryCell(0, label.c_str(), styles_.label);
        // The value keeps its number format, unlike the text form of pair, which gives both cells
        // the label style.
        sheets.back().cells.push_back({row_, 1, false, value, 0, styles_.cell(format, Align::Right)});
        ++row_;
    }
    // Recording cannot fail here and nothing sets the message, so it stays empty.
    const std::string& error() const override { return error_; }

private:
    // The column must be an index into the columns of the table begun last, since there is no
    // bounds check.
    lxw_format* style(int col) const { return totals_ ? totalFmt_[col] : cellFmt_[col]; }
    void summaryCell(int col, const char* value, lxw_format* f) {
        uint32_t at = static_cast<uint32_t>(texts.size());
        texts.insert(texts.end(), value, value + std::strlen(value) + 1);
        sheets.back().cells.push_back({row_, static_cast<uint16_t>(col), true, 0, at, f});
    }
    XlsxStyles& styles_;
    std::vector<lxw_format*> cellFmt_, totalFmt_;
    uint32_t row_ = 0;
    bool totals_ = false;
    std::string error_;
};

// Counts cells and keeps nothing: what reading costs without a writer.
class NullOutput final : public SheetOutput {
public:
    size_t cells = 0;
    void beginTable(const TableSpec&) override {}
    using SheetOutput::text;
    void text(int, const char*) override { ++cells; }
    void number(int, double) override { ++cells; }
    void endRow() override {}
    void beginTotals() override {}
    void endTable() override {}
    void beginSummary(const std::string&, const std::string&, const std::string&) override {}
    void heading(const std::string&) override { ++cells; }
    void pair(const std::string&, const std::string&) override { cells += 2; }
    void pair(const std::string&, double, const char*) override { cells += 2; }
    const std::string& error() const override { return error_; }

private:
    std::string error_;
};

// Both measured runs ask for this same list, which is what makes their cells comparable.
ExportRequest everything() {
    ExportRequest r;
    for (const auto& s : kSections) r.sections.push_back(s.section);
    return r;
}

// ---- the two measured runs (each in its own child process) ----

__attribute__((noinline)) int exportRun(const std::string& dbPath, const std::string& out) {
    // The return value becomes the exit status of the child: 2 when the database does not open, 3
    // when building fails, 4 when the file cannot be finished, 0 on success.
    std::string err;
    auto database = db::Database::open(dbPath, db::Kind::Office, err);
    if (!database) return 2;
    auto conn = database->acquire();
    // The date is fixed rather than taken from the clock, and is the same in the recording run, so
    // both workbooks carry the same content.
    WorkbookContext ctx{kDefaultTitle, "2025-06-01"};
    XlsxOutput book(out, kDefaultTitle, "Dravo");
    // All sheets are read inside one transaction. The COMMIT comes before the result is checked,
    // so the transaction ends on a failed build too.
    conn->exec("BEGIN");
    auto st = buildAccountingWorkbook(*conn, everything(), ctx, book);
    conn->exec("COMMIT");
    if (!st) {
        std::fprintf(stderr, "export failed: %s\n", st.error.c_str());
        return 3;
    }
    return book.close(err) ? 0 : 4;
}

// The writer alone: the recorded cells straight into libxlsxwriter, then the file. Out of line so that a
// profiler can count it apart from the recording (callgrind --toggle-collect='*replay*').
__attribute__((noinline)) lxw_error replay(lxw_workbook* wb, XlsxStyles& styles, const Recorder& rec) {
    // The same title and author that the export passes to its output. The struct has plain char
    // pointers, hence the casts.
    lxw_doc_properties props{};
    props.title = const_cast<char*>(kDefaultTitle);
    props.author = const_cast<char*>("Dravo");
    workbook_set_properties(wb, &props);
    for (const auto& s : rec.sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, s.name.c_str());
        worksheet_right_to_left(ws);
        if (s.summary) {
            worksheet_set_column(ws, 0, 0, 34, nullptr);
            worksheet_set_column(ws, 1, 1, 48, nullptr);
            worksheet_merge_range(ws, 0, 0, 0, 1, s.title.c_str(), styles.title);
            worksheet_merge_range(ws, 1, 0, 1, 1, s.subtitle.c_str(), styles.subtitle);
            // The recorder appends heading rows and cells in the same rising order, and a heading
            // has exactly one cell. One index moving forward is therefore enough to match them,
            // without a search.
            size_t h = 0;
            for (const auto& c : s.cells) {
                if (h < s.headingRows.size() && s.headingRows[h] == c.row) {
                    worksheet_merge_range(ws, c.row, 0, c.row, 1, &rec.texts[c.textAt], c.style);
                    ++h;
                } else if (c.isText) {
                    worksheet_write_string(ws, c.row, c.col, &rec.texts[c.textAt], c.style);
                } else {
                    worksheet_write_number(ws, c.row, c.col, c.number, c.style);
                }
            }
            continue;
        }
        const auto& cols = s.spec.columns;
        // The table needs at least one column, because with none the subtraction would wrap round.
        lxw_col_t last = static_cast<lxw_col_t>(cols.size() - 1);
        worksheet_freeze_panes(ws, 3, 0);
        for (size_t i = 0; i < cols.size(); ++i)
            worksheet_set_column(ws, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), cols[i].width, nullptr);
        // The workbook is opened in constant memory mode, where a row is final once a later one is
        // begun. Title, subtitle, headers, records and totals must therefore be written from top
        // to bottom.
        worksheet_merge_range(ws, 0, 0, 0, last, s.spec.title.c_str(), styles.title);
        worksheet_merge_range(ws, 1, 0, 1, last, s.spec.subtitle.c_str(), styles.subtitle);
        for (size_t i = 0; i < cols.size(); ++i)
            worksheet_write_string(ws, 2, static_cast<lxw_col_t>(i), cols[i].header, styles.header);
        // The filter covers the header and the records but leaves out the totals, so sorting or
        // filtering does not touch them: with 5 records it spans rows 2 to 7.
        worksheet_autofilter(ws, 2, 0, static_cast<lxw_row_t>(2 + s.records), last);
        uint32_t totalsRow = static_cast<uint32_t>(3 + s.records);
        uint32_t blanked = 0;
        for (const auto& c : s.cells) {
            // On reaching the first totals cell, the whole row is filled with blanks in its style,
            // so columns without a total are formatted too. This must happen once and before the
            // values; a second pass would wipe totals already written. Without a totals row no
            // cell matches.
            if (c.row == totalsRow && blanked == 0) {
                for (lxw_col_t k = 0; k <= last; ++k) worksheet_write_blank(ws, c.row, k, c.style);
                blanked = 1;
            }
            if (c.isText) worksheet_write_string(ws, c.row, c.col, &rec.texts[c.textAt], c.style);
            else worksheet_write_number(ws, c.row, c.col, c.number, c.style);
        }
        if (s.records == 0) worksheet_merge_range(ws, 3, 0, 3, last, "موردی یافت نشد", styles.empty);
    }
    // Closing packs the file and frees the workbook with its formats, so this cost is part of the
    // timed replay and neither the workbook nor the recorded styles may be used afterwards.
    return workbook_close(wb);
}

// Records the export's cells (not timed), then times libxlsxwriter writing them; the time goes to `timeFd`.
int writerAloneRun(const std::string& dbPath, const std::string& out, int timeFd) {
    std::string err;
    auto database = db::Database::open(dbPath, db::Kind::Office, err);
    if (!database) return 2;
    lxw_workbook_options options{};
    // Keeps only the current row in memory and writes finished rows to a temporary file, which is
    // why the replay must go in row order.
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    // Created before recording, because the recorded cells point to formats that belong to this
    // very workbook. The replay has to write into the same one.
    lxw_workbook* wb = workbook_new_opt(out.c_str(), &options);
    XlsxStyles styles(wb);
    Recorder rec(styles);
    {
        // The inner block ends the use of the connection before the database is let go below.
        auto conn = database->acquire();
        WorkbookContext ctx{kDefaultTitle, "2025-06-01"};
        conn->exec("BEGIN");
        auto st = buildAccountingWorkbook(*conn, everything(), ctx, rec);
        conn->exec("COMMIT");
        if (!st) return 3;
    }
    // Let go before the clock starts, so that closing the database is not counted as writing time.
    database.reset();

    auto t0 = std::chrono::steady_clock::now();
    double cpu0 = cpuSeconds();
    lxw_error rc = replay(wb, styles, rec);
    double t[2] = {seconds(t0), cpuSeconds() - cpu0};
    // Sends wall time and then CPU time, the order in which inChild reads them. The 16 bytes fit
    // easily in the pipe's buffer, so the write does not block although the parent reads only
    // after this process has ended.
    if (write(timeFd, t, sizeof t) != sizeof t) return 5;
    return rc == LXW_NO_ERROR ? 0 : 4;
}

// ok starts as false, so a measurement that could not be set up counts as failed.
struct Measured {
    bool ok = false;
    double seconds = 0;
    double cpu = 0;  // user + system time: steadier than wall time on a shared machine
    long maxRssKb = 0;
};

// Forks, runs body in the child with the write end of a pipe, and waits for it. A run is good only
// if the child exits normally with status 0. With timeFromPipe the times come from the child
// itself and must arrive complete.
template <class F>
Measured inChild(F body, bool timeFromPipe) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // _exit skips the exit handlers and does not flush stdio buffers inherited from the
        // parent, which would print its pending output twice.
        _exit(body(fds[1]));
    }
    // The parent keeps no write end, so reading the pipe can meet its end rather than wait for a
    // writer that is gone.
    close(fds[1]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measured m;
    // Taken from outside, the time runs from before the fork to the child's end. For the export it
    // thus includes opening the database and finishing the file.
    m.seconds = seconds(t0);
    m.maxRssKb = usage.ru_maxrss;
    m.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (timeFromPipe) {
        // Replaces the outside figures, which would include the recording. The peak memory is not
        // replaced and still covers it, which is why main reports a peak for the export only.
        double t[2] = {0, 0};
        m.ok = m.ok && read(fds[0], t, sizeof t) == sizeof t;
        m.seconds = t[0];
        m.cpu = t[1];
    }
    close(fds[0]);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    // A word gives 0 from atoi and is raised to 1, as are 0 and negative numbers. Without an
    // argument there are 3 rounds.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;  // "profile", "workbook": see below

    // "export_bench replay DIR": the writer-alone run over DIR/database.db, to DIR/writer.xlsx, for a profiler
    // (callgrind --toggle-collect='*replay*' beside the export's --toggle-collect='*exportRun*').
    if (argc > 2 && std::string(argv[1]) == "replay") {
        std::string dir = argv[2];
        // The times are written to a descriptor in any case; here they are dropped, since the
        // profiler does the measuring.
        int devNull = open("/dev/null", O_WRONLY);
        int rc = writerAloneRun(dir + "/database.db", dir + "/writer.xlsx", devNull);
        close(devNull);
        std::printf("writer alone: rc %d -> %s/writer.xlsx\n", rc, dir.c_str());
        return rc;
    }

    // "export_bench workbook DIR": the export of DIR/database.db (made first when missing) to DIR/export.xlsx.
    // Two builds pointed at the same directory write from the very same rows, including the rows whose
    // creation time the database stamps itself, so their workbooks can be compared part by part.
    if (argc > 2 && std::string(argv[1]) == "workbook") {
        std::string dir = argv[2];
        std::string dbPath = dir + "/database.db";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // The fixture is made only when the file is missing, so later calls on the same directory
        // read the rows already there.
        if (!std::filesystem::exists(dbPath)) {
            std::string err;
            auto database = db::Database::open(dbPath, db::Kind::Office, err);
            if (!database || !fill(*database)) {
                std::fprintf(stderr, "fixture failed: %s\n", err.c_str());
                return 1;
            }
        }
        auto t0 = std::chrono::steady_clock::now();
        int rc = exportRun(dbPath, dir + "/export.xlsx");
        std::printf("export: %.3f s (rc %d) -> %s/export.xlsx\n", seconds(t0), rc, dir.c_str());
        return rc;
    }

    // A new directory for each run means that fill starts from an empty database.
    char tmpl[] = "/tmp/export-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::string dbPath = dir + "/database.db";
    {
        std::string err;
        // Lives only inside this block, so the database is let go before the first fork and each
        // child opens its own.
        auto database = db::Database::open(dbPath, db::Kind::Office, err);
        if (!database) {
            std::fprintf(stderr, "open: %s\n", err.c_str());
            return 1;
        }
        auto t0 = std::chrono::steady_clock::now();
        if (!fill(*database)) return 1;
        std::printf("fixture: %d transactions, %d invoices with items and payments, %d commissions (%.1f s)\n",
                    kTransactions, kInvoices, kCommissions, seconds(t0));
    }

    // "export_bench profile": one export in this process, for a profiler.
    if (argc > 1 && std::string(argv[1]) == "profile") {
        auto t0 = std::chrono::steady_clock::now();
        int rc = exportRun(dbPath, dir + "/export.xlsx");
        std::printf("export: %.3f s (rc %d)\n", seconds(t0), rc);
        // Reading alone, sheet by sheet: the queries and cell preparation without any writer.
        std::string err;
        auto database = db::Database::open(dbPath, db::Kind::Office, err);
        auto conn = database->acquire();
        for (const auto& info : kSections) {
            ExportRequest one;
            // One section at a time, so that the time and cell count can be put down to a single
            // sheet.
            one.sections = {info.section};
            NullOutput null;
            WorkbookContext ctx{kDefaultTitle, "2025-06-01"};
            auto t1 = std::chrono::steady_clock::now();
            buildAccountingWorkbook(*conn, one, ctx, null);
            std::printf("  read %-18s %.3f s, %zu cells\n", std::string(info.key).c_str(), seconds(t1), null.cells);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        return rc;
    }

    // Best of several rounds for each side, by wall time and by CPU time.
    double exportWall = 1e9, writerWall = 1e9, exportCpu = 1e9, writerCpu = 1e9;
    long peakKb = 0;
    for (int i = 0; i < rounds; ++i) {
        // Export and writer take turns within a round, so a slow spell of the machine tends to
        // touch both. The export ignores the pipe because its time is taken from outside.
        Measured e = inChild([&](int) { return exportRun(dbPath, dir + "/export.xlsx"); }, false);
        Measured w = inChild([&](int fd) { return writerAloneRun(dbPath, dir + "/writer.xlsx", fd); }, true);
        if (!e.ok || !w.ok) {
            std::fprintf(stderr, "run failed (export ok=%d, writer ok=%d)\n", e.ok, w.ok);
            return 1;
        }
        std::printf("round %d: export %.3f s wall / %.3f s cpu (peak %.1f MiB); libxlsxwriter alone %.3f s wall / %.3f s cpu\n",
                    i + 1, e.seconds, e.cpu, e.maxRssKb / 1024.0, w.seconds, w.cpu);
        // Each figure keeps its own minimum, so the best wall time and the best CPU time may come
        // from different rounds. Peak memory keeps the maximum instead.
        exportWall = std::min(exportWall, e.seconds);
        writerWall = std::min(writerWall, w.seconds);
        exportCpu = std::min(exportCpu, e.cpu);
        writerCpu = std::min(writerCpu, w.cpu);
        peakKb = std::max(peakKb, e.maxRssKb);
    }
    // The two sizes are a rough check that both sides wrote the same content.
    auto size = [](const std::string& p) { return std::filesystem::file_size(p) / (1024.0 * 1024.0); };
    std::printf("workbook: %.1f MiB (export), %.1f MiB (writer alone)\n", size(dir + "/export.xlsx"),
                size(dir + "/writer.xlsx"));
    std::printf("export (all 14 sheets): %.3f s wall, %.3f s cpu\n", exportWall, exportCpu);
    std::printf("libxlsxwriter alone, same cells and formats: %.3f s wall, %.3f s cpu\n", writerWall, writerCpu);
    // Divides the best figures of each side: 1.3 s for the export against 1.0 s for the writer
    // prints 1.30.
    std::printf("ratio: %.2f wall, %.2f cpu (target <= 1.30)\n", exportWall / writerWall, exportCpu / writerCpu);
    std::printf("export peak memory (ru_maxrss of its process): %.1f MiB\n", peakKb / 1024.0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
