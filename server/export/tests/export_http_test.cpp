// The accounting workbook over HTTP, read back with a real spreadsheet reader (openpyxl).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "crypto/crypto.h"
#include "jalali/jalali.h"
#include "tests/test_server.h"

namespace dravo {
namespace {

using nlohmann::json;
using testing::TestServer;

// From the configured source folder: __FILE__ may be written relative to the build folder.
const std::string kScript = std::string(DRAVO_SERVER_SOURCE_DIR) + "/export/tests/dump_workbook.py";

// Request keys in the workbook's fixed sheet order. Entry i goes with entry i of kSheetNames, so a
// new sheet has to be added at the same position in both lists, or the order check in
// EverySheetThroughAReader fails.
const std::vector<std::string> kAllSections = {
    "summary",    "transactions",   "invoices",          "invoice_items", "invoice_payments",
    "commissions", "salary_configs", "salaries",         "salary_advances", "pnl",
    "commission_report", "categories", "bank_accounts", "pending_deals"};

// Sheet titles, index for index with kAllSections. They serve twice: as the expected tab order,
// and as the numbered list of sheets at the end of the summary.
const std::vector<std::string> kSheetNames = {
    "خلاصه",        "تراکنش‌ها",      "فاکتور‌ها",    "اقلام فاکتور", "پرداخت فاکتور", "کمیسیون‌ها",    "تنظیمات حقوق",
    "لیست حقوق",    "مساعده‌ها",      "سود و زیان",  "گزارش کمیسیون", "دسته‌بندی",      "حساب‌های بانکی", "معاملات در انتظار"};

// Excel number format with two parts: thousands separators for positive numbers, and red with a
// leading minus for negative ones. So 2300 is displayed as 2,300 while the cell still holds the
// plain number.
constexpr const char* kMoney = "#,##0;[Red]-#,##0";

// A small office whose figures can be checked by hand. Confirmed income is 3000, confirmed expense
// 1200, and a draft income of 500 shows which sheets count drafts. One bank account is inactive.
// The property is found through its coordinates 35.7, 51.4, which the transaction and the invoice
// repeat. 2025-03-21 is the first day of Jalali year 1404, which keeps the expected dates easy to
// derive.
const char* kFixture = R"SQL(
INSERT INTO agents (id, username, password, first_name, last_name, role, is_active) VALUES (2, 'sara', 'x', 'سارا', 'کریمی', 'agent', 1);
INSERT INTO customers (id, first_name, last_name) VALUES (1, 'علی', 'رضایی');
INSERT INTO melk (Type, address, price, lat, lng) VALUES ('1', 'خیابان آزادی', 5000000, 35.7, 51.4);
INSERT INTO transaction_categories (id, name, type, icon, created_at) VALUES
  (1, 'فروش', 'income', 'i', '2025-01-05 10:00:00'), (2, 'اجاره دفتر', 'expense', 'e', '2025-01-06 11:00:00');
INSERT INTO bank_accounts (id, name, bank_name, account_number, initial_balance, current_balance, currency, is_active, created_at) VALUES
  (1, 'صندوق', 'ملت', '123', 1000, 2500, 'IRR', 1, '2025-01-01 09:00:00'),
  (2, 'قدیمی', 'ملی', '456', 0, 0, 'IRR', 0, '2025-01-01 09:00:00');
INSERT INTO transactions (id, type, category_id, amount, description, transaction_date, property_lat, property_lng,
  customer_id, contract_id, agent_id, bank_account_id, status, notes, created_at) VALUES
  (1, 'income', 1, 3000, 'دریافت', '2025-03-21', 35.7, 51.4, 1, 7, 2, 1, 'confirmed', 'n1', '2025-03-21 14:35:10'),
  (2, 'expense', 2, 1200, 'اجاره', '2025-03-25 09:00:00', NULL, NULL, 0, 0, 1, 1, 'confirmed', '', '2025-03-25 09:00:00'),
  (3, 'income', 1, 500, 'پیش', '2025-03-30', NULL, NULL, 0, 0, 1, 1, 'draft', '', '2025-03-30 10:00:00');
INSERT INTO invoices (id, invoice_number, customer_id, issue_date, due_date, total_amount, paid_amount, status,
  property_lat, property_lng, notes, created_at) VALUES
  (1, 'INV-1404-001', 1, '2025-03-22', '2025-04-21', 2000, 500, 'issued', 35.7, 51.4, 'x', '2025-03-22 10:00:00');
INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, total) VALUES (1, 'حق‌العمل', 2, 1000, 2000);
INSERT INTO invoice_payments (invoice_id, transaction_id, bank_account_id, amount, payment_date, notes) VALUES
  (1, 1, 1, 500, '2025-03-23', 'p');
INSERT INTO commissions (agent_id, invoice_id, deal_type, deal_amount, commission_amount, percentage, status,
  agency_commission_amount, created_at) VALUES (2, 1, 'rental', 100000, 2000, 2, 'approved', 600, '2025-03-22 10:00:00');
INSERT INTO agent_salary_config (agent_id, base_salary, commission_rate, is_active, created_at) VALUES
  (2, 10000, 5, 1, '2025-01-01 08:00:00');
INSERT INTO salaries (agent_id, year, month, base_salary, commission_total, advances, deductions, bonus, net_payable, status)
  VALUES (2, 1404, 1, 10000, 2000, 500, 0, 100, 11600, 'pending');
INSERT INTO salary_advances (agent_id, amount, request_date, repay_month, repay_year, status) VALUES
  (2, 500, '2025-03-24', 1, 1404, 'deducted');
)SQL";

// Today in local time as a Jalali date with dashes, the form used in the default file name. Cells
// show the same date with slashes, so EverySheetThroughAReader turns the dashes back.
std::string todayJalaliDashed() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // Three ints of up to 11 characters, two dashes and the terminator need 36 bytes, so even odd
    // field values fit without being cut.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::string j = jalaliDate(buf);
    // The slashes have to go because a file name cannot contain them.
    for (auto& c : j)
        if (c == '/') c = '-';
    return j;
}

// Column letter of a 0-based index (the sheets have at most 15 columns).
std::string col(int i) { return std::string(1, static_cast<char>('A' + i)); }

// Reads a whole answer on a fresh connection the server closes after it, so the server has finished with the
// request (and its file) when this returns.
std::string postAndReadToClose(int port, const std::string& path, const std::string& body, const std::string& token) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection gives an empty string. Callers first assert that the answer starts with
    // an HTTP status line, so this shows up as a failed test rather than as an empty success.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return {};
    }
    // The Connection: close header is what ends the read loop below: without it the server could
    // keep the connection open and recv would go on waiting. Content-Length counts bytes, which is
    // what size() gives for UTF-8 text too.
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " +
                      token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
    send(fd, req.data(), req.size(), 0);
    std::string out;
    char buf[65536];
    // recv returns 0 when the server closes and a negative value on an error. Both end the loop,
    // and whatever arrived until then is returned, headers and body together.
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// GoogleTest builds a new object for each test, so each one starts its own server with its own
// directories, and no data carries over from one test to the next.
class ExportHttp : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests can rely on a started server
    // and a non-empty admin token.
    void SetUp() override {
        // Pointing TMPDIR at tmp is what lets tempFiles() see the files an export leaves behind;
        // the tests that expect an empty directory depend on it.
        ASSERT_TRUE(server.start({}, {{"TMPDIR", tmp.path()}})) << server.lastError();
        token = server.loginAdmin();
        ASSERT_FALSE(token.empty());
    }
    // Runs SQL directly on the database file of the running server. It can be called again later
    // in a test to change the data, as TemporaryFileIsGoneAfterTheAnswer does to drop a table. It
    // must return void because ASSERT_TRUE leaves the function with a plain return.
    void fixture(const std::string& sql = kFixture) {
        std::string err;
        ASSERT_TRUE(testing::execSql(server.file("database.db"), sql, &err)) << err;
    }
    // Sends the request as the admin and leaves the status unchecked, so the caller can look at
    // headers and status itself. exportAndRead() is the shortcut when only the workbook matters.
    testing::HttpResult exportWith(const json& body) { return server.post("/api/accounting/export", body, token); }

    // The workbook as openpyxl sees it.
    json read(const testing::HttpResult& r) {
        // The name is the same on each call, so a later export in the same test overwrites the
        // earlier file. That does no harm because the content has already been returned as JSON.
        std::string file = work.file("book.xlsx");
        // The stream is an unnamed temporary, destroyed at the end of this statement. That flushes
        // and closes the file before Python opens it; a named stream would need an explicit close
        // here.
        std::ofstream(file, std::ios::binary) << r.body;
        std::string out;
        // Standard error is merged into the output, so a Python traceback ends up in the text,
        // makes the parse below fail and is printed in the failure message.
        FILE* p = popen(("/usr/bin/python3 " + kScript + " " + file + " 2>&1").c_str(), "r");
        if (!p) return {};
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        // The last argument turns exceptions off: bad text gives a discarded value, which the next
        // line reports together with the first 2000 characters of the script's output.
        json doc = json::parse(out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << out.substr(0, 2000);
        return doc;
    }
    // A status other than 200 is recorded as a failure and gives a null document, so an error body
    // is never handed to the spreadsheet reader.
    json exportAndRead(const json& body) {
        auto r = exportWith(body);
        EXPECT_EQ(r.status, 200) << r.body.substr(0, 500);
        return r.status == 200 ? read(r) : json();
    }
    // Returns a reference into book, so the book has to be kept in a variable for as long as the
    // sheet is used.
    static const json& sheet(const json& book, const std::string& name) {
        for (const auto& s : book["sheets"])
            if (s["name"] == name) return s;
        // Static, so that the reference returned for a missing sheet stays valid after the
        // function ends.
        static const json none;
        ADD_FAILURE() << "no sheet " << name;
        return none;
    }
    // Values of one row (1-based, as in the sheet).
    static json values(const json& s, int row) {
        json out = json::array();
        // Keeps the value alone and drops the styles. Blank cells come out as null, which is why
        // the expected rows contain nullptr.
        for (const auto& c : s["rows"][row - 1]) out.push_back(c["v"]);
        return out;
    }
    // Rows count from 1 but columns from 0, so cell(tx, 7, 5) is F7.
    static const json& cell(const json& s, int row, int column) { return s["rows"][row - 1][column]; }
    std::vector<std::string> tempFiles() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path())) out.push_back(e.path().filename());
        return out;
    }

    testing::TempDir tmp;   // the server's temporary directory
    testing::TempDir work;  // where the test keeps the downloaded file
    // Declared after the two directories, so it is destroyed before them: members go in reverse
    // order, and the server object is gone by the time its temporary directory is.
    TestServer server;
    std::string token;
};

// Checks the layout common to the table sheets in one loop, then the values sheet by sheet, then
// the summary. In a table sheet row 1 is the title, row 2 the subtitle, row 3 the header, and
// records start at row 4 with a totals row after them.
TEST_F(ExportHttp, EverySheetThroughAReader) {
    fixture();
    // Out of order, with an unknown key: the sheets still come in their fixed order.
    std::vector<std::string> asked(kAllSections.rbegin(), kAllSections.rend());
    // An unknown key among valid ones is dropped without an error. A request with nothing but
    // unknown keys is refused instead, see BadRequestsAreRefusedClearly.
    asked.insert(asked.begin() + 3, "bogus");
    json book = exportAndRead({{"sections", asked}});
    // Stops here if the export or the parse failed, since the lookups below need an object.
    ASSERT_TRUE(book.is_object());

    EXPECT_EQ(book["title"], "گزارش حسابداری");
    EXPECT_EQ(book["creator"], "Dravo");
    EXPECT_EQ(book["active"], 0);
    std::vector<std::string> names;
    for (const auto& s : book["sheets"]) names.push_back(s["name"]);
    // Comparing whole lists catches a missing, repeated or misplaced sheet at once.
    EXPECT_EQ(names, kSheetNames);

    // Layout shared by every table sheet.
    const std::map<std::string, int> columns = {
        {"تراکنش‌ها", 15}, {"فاکتور‌ها", 13}, {"اقلام فاکتور", 5}, {"پرداخت فاکتور", 7}, {"کمیسیون‌ها", 14},
        {"تنظیمات حقوق", 5}, {"لیست حقوق", 13}, {"مساعده‌ها", 8}, {"سود و زیان", 4}, {"گزارش کمیسیون", 6},
        {"دسته‌بندی", 5}, {"حساب‌های بانکی", 10}, {"معاملات در انتظار", 13}};
    // Record counts that follow from kFixture. Profit and loss has one row per category, hence 2;
    // both bank accounts are listed, the inactive one too; pending deals has 0 because the only
    // invoice is issued, not a draft.
    const std::map<std::string, int> records = {
        {"تراکنش‌ها", 3}, {"فاکتور‌ها", 1}, {"اقلام فاکتور", 1}, {"پرداخت فاکتور", 1}, {"کمیسیون‌ها", 1},
        {"تنظیمات حقوق", 1}, {"لیست حقوق", 1}, {"مساعده‌ها", 1}, {"سود و زیان", 2}, {"گزارش کمیسیون", 1},
        {"دسته‌بندی", 2}, {"حساب‌های بانکی", 2}, {"معاملات در انتظار", 0}};
    for (const auto& s : book["sheets"]) {
        std::string name = s["name"];
        EXPECT_TRUE(s["rtl"].get<bool>()) << name;
        // The summary has label and value pairs instead of a table, so only its direction is
        // checked here and the rest at the end of the test.
        if (name == "خلاصه") continue;
        SCOPED_TRACE(name);
        // at() throws for a sheet that is not in the maps, so a new sheet cannot slip through this
        // loop without its expected sizes.
        int n = columns.at(name), recs = records.at(name);
        std::string last = col(n - 1);
        EXPECT_EQ(s["freeze"], "A4");
        // The filter spans the header and the records but leaves out the totals row, so filtering
        // cannot hide the total. Transactions, with 15 columns and 3 records, gives A3:O6.
        EXPECT_EQ(s["filter"], "A3:" + last + std::to_string(3 + recs));
        EXPECT_NE(std::find(s["merged"].begin(), s["merged"].end(), "A1:" + last + "1"), s["merged"].end());
        EXPECT_NE(std::find(s["merged"].begin(), s["merged"].end(), "A2:" + last + "2"), s["merged"].end());
        EXPECT_EQ(cell(s, 1, 0)["v"], "گزارش حسابداری — " + name);
        EXPECT_TRUE(cell(s, 1, 0)["bold"].get<bool>());
        EXPECT_EQ(cell(s, 1, 0)["size"], 14);
        EXPECT_EQ(cell(s, 1, 0)["color"], "1F2937");
        EXPECT_EQ(cell(s, 2, 0)["color"], "6B7280");
        EXPECT_EQ(s["rows"][2].size(), static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            const json& h = cell(s, 3, c);
            EXPECT_TRUE(h["bold"].get<bool>());
            EXPECT_EQ(h["fill"], "1D4ED8");
            EXPECT_EQ(h["color"], "FFFFFF");
            EXPECT_EQ(h["align"], "center");
            EXPECT_EQ(h["top"], "thin");
            EXPECT_EQ(h["top_color"], "D1D5DB");
        }
        if (recs > 0) {
            // Totals row right after the records, and nothing below it.
            ASSERT_EQ(s["rows"].size(), static_cast<size_t>(3 + recs + 1));
            const json& t = cell(s, 4 + recs, 0);
            // Categories have no amounts to add up, so their last row is labelled as a count
            // instead of a sum.
            EXPECT_EQ(t["v"], name == "دسته‌بندی" ? "تعداد" : "جمع");
            EXPECT_TRUE(t["bold"].get<bool>());
            EXPECT_EQ(t["fill"], "F3F4F6");
            EXPECT_EQ(t["color"], "111827");
            EXPECT_EQ(t["top"], "thin");
            // The totals row has a darker line above it than the record rows, which sets it off
            // from them.
            EXPECT_EQ(t["top_color"], "9CA3AF");
            EXPECT_EQ(t["bottom_color"], "D1D5DB");
            EXPECT_EQ(cell(s, 4, 0)["top_color"], "D1D5DB");
            EXPECT_EQ(cell(s, 4, 0)["valign"], "center");
        } else {
            // An empty table has a message merged over its full width in row 4, and no totals row.
            ASSERT_EQ(s["rows"].size(), 4u);
            EXPECT_EQ(cell(s, 4, 0)["v"], "موردی یافت نشد");
            EXPECT_EQ(cell(s, 4, 0)["align"], "center");
            EXPECT_EQ(cell(s, 4, 0)["color"], "6B7280");
            EXPECT_NE(std::find(s["merged"].begin(), s["merged"].end(), "A4:" + last + "4"), s["merged"].end());
        }
    }

    std::string todayJ = todayJalaliDashed();
    for (auto& c : todayJ)
        if (c == '-') c = '/';

    const json& tx = sheet(book, "تراکنش‌ها");
    EXPECT_EQ(cell(tx, 2, 0)["v"], "مبالغ به ریال | تاریخ تهیه: " + todayJ + " | همه تاریخ‌ها");
    EXPECT_NEAR(tx["widths"]["A"].get<double>(), 8, 1);
    EXPECT_NEAR(tx["widths"]["I"].get<double>(), 30, 1);
    EXPECT_EQ(values(tx, 3), json({"ردیف", "تاریخ (شمسی)", "تاریخ (میلادی)", "نوع", "دسته", "مبلغ", "حساب بانکی", "وضعیت",
                                   "شرح", "ملاحظات", "مشتری", "نماینده", "قرارداد", "ملک", "تاریخ ایجاد (شمسی)"}));
    // Newest first, drafts included when the tabs' filters are not applied.
    EXPECT_EQ(values(tx, 4), json({1, "1404/01/10", "2025-03-30", "درآمد", "فروش", 500, "صندوق", "پیش‌نویس", "پیش", nullptr,
                                   nullptr, "مدیر سیستم", 0, nullptr, "1404/01/10 10:00"}));
    // This transaction is stored with a time, 2025-03-25 09:00:00, and the date column keeps the
    // day alone.
    EXPECT_EQ(values(tx, 5)[2], "2025-03-25");
    EXPECT_EQ(values(tx, 5)[3], "هزینه");
    // The first column is a running number, not the id: transaction 1 is the oldest and so gets
    // number 3. The address comes from the property at the same coordinates, and the creation time
    // loses its seconds, 14:35:10 becoming 14:35.
    EXPECT_EQ(values(tx, 6), json({3, "1404/01/01", "2025-03-21", "درآمد", "فروش", 3000, "صندوق", "تأییدشده", "دریافت", "n1",
                                   "علی رضایی", "سارا کریمی", 7, "خیابان آزادی", "1404/01/01 14:35"}));
    EXPECT_EQ(cell(tx, 4, 0)["fmt"], "0");
    EXPECT_EQ(cell(tx, 4, 5)["fmt"], kMoney);
    EXPECT_EQ(cell(tx, 4, 5)["align"], "right");
    EXPECT_EQ(cell(tx, 4, 1)["align"], "center");
    // The total is net and includes the draft: 3000 + 500 - 1200 = 2300. The text two checks below
    // gives the two sides, 3500 and 1200.
    EXPECT_EQ(cell(tx, 7, 5)["v"], 2300);
    EXPECT_EQ(cell(tx, 7, 5)["fmt"], kMoney);
    EXPECT_EQ(cell(tx, 7, 8)["v"], "درآمد: 3500 | هزینه: 1200");

    const json& inv = sheet(book, "فاکتور‌ها");
    // The ninth column is what is still owed: 2000 - 500 = 1500. The due date 2025-04-21 falls on
    // 1404/02/01 because the first Jalali month has 31 days.
    EXPECT_EQ(values(inv, 4), json({"INV-1404-001", "علی رضایی", "1404/01/02", "2025-03-22", "1404/02/01", "2025-04-21", 2000,
                                    500, 1500, "صادر شده", "خیابان آزادی", "x", "1404/01/02 10:00"}));
    EXPECT_EQ(values(inv, 5), json({"جمع", nullptr, nullptr, nullptr, nullptr, nullptr, 2000, 500, 1500, nullptr, nullptr,
                                    nullptr, nullptr}));

    const json& items = sheet(book, "اقلام فاکتور");
    EXPECT_EQ(values(items, 4), json({"INV-1404-001", "حق‌العمل", 2, 1000, 2000}));
    // Quantities have two decimals, so a quantity of 2 is displayed as 2.00 although its value is
    // still 2.
    EXPECT_EQ(cell(items, 4, 2)["fmt"], "0.00");

    const json& pay = sheet(book, "پرداخت فاکتور");
    EXPECT_EQ(values(pay, 4), json({"INV-1404-001", "1404/01/03", "2025-03-23", 500, "صندوق", "p", 1}));

    const json& com = sheet(book, "کمیسیون‌ها");
    // The ninth column is the commission less the agency's share: 2000 - 600 = 1400. The stored
    // deal type rental is shown in Persian.
    EXPECT_EQ(values(com, 4), json({1, "سارا کریمی", "INV-1404-001", "اجاره", 100000, 2, 2000, 600, 1400, "تأیید شده",
                                    nullptr, nullptr, nullptr, "1404/01/02 10:00"}));
    EXPECT_EQ(values(com, 5)[8], 1400);

    // The subtitle ends with the scope of the sheet. Salary settings say all records rather than
    // all dates, and the salary list below says it goes by Jalali year and month.
    EXPECT_EQ(cell(sheet(book, "تنظیمات حقوق"), 2, 0)["v"], "مبالغ به ریال | تاریخ تهیه: " + todayJ + " | همه رکوردها");
    EXPECT_EQ(values(sheet(book, "تنظیمات حقوق"), 4), json({"سارا کریمی", 10000, 5, "فعال", "1403/10/12 08:00"}));

    const json& sal = sheet(book, "لیست حقوق");
    EXPECT_EQ(cell(sal, 2, 0)["v"], "مبالغ به ریال | تاریخ تهیه: " + todayJ + " | بر اساس سال/ماه شمسی");
    // Month 1 is shown by its name. The net pay agrees with the other columns: 10000 + 2000 - 500
    // - 0 + 100 = 11600.
    EXPECT_EQ(values(sal, 4), json({"سارا کریمی", 1404, "فروردین", 10000, 2000, 500, 0, 100, 11600, "در انتظار", nullptr,
                                    nullptr, nullptr}));

    EXPECT_EQ(values(sheet(book, "مساعده‌ها"), 4),
              json({"سارا کریمی", 500, "1404/01/04", "2025-03-24", 1404, "فروردین", "کسرده شده", nullptr}));

    const json& pnl = sheet(book, "سود و زیان");
    // Unlike the transactions sheet, profit and loss leaves the draft of 500 out: income is 3000,
    // not 3500, and the net is 3000 - 1200 = 1800. The totals row below repeats that net figure
    // and counts 2 transactions.
    EXPECT_EQ(cell(pnl, 2, 0)["v"], "همه تاریخ‌ها | درآمد: 3000 | هزینه: 1200 | سود خالص: 1800");
    EXPECT_EQ(values(pnl, 4), json({"اجاره دفتر", "هزینه", 1200, 1}));
    EXPECT_EQ(values(pnl, 5), json({"فروش", "درآمد", 3000, 1}));
    EXPECT_EQ(values(pnl, 6), json({"جمع", nullptr, 1800, 2}));

    EXPECT_EQ(values(sheet(book, "گزارش کمیسیون"), 4), json({"سارا کریمی", 1, 2000, 600, 2000, 0}));
    EXPECT_EQ(values(sheet(book, "گزارش کمیسیون"), 5), json({"جمع", 1, 2000, 600, 2000, 0}));

    const json& cat = sheet(book, "دسته‌بندی");
    // Again a running number: this category has id 2 in the fixture but stands first in the sheet.
    EXPECT_EQ(values(cat, 4), json({1, "اجاره دفتر", "هزینه", "e", "1403/10/17 11:00"}));
    EXPECT_EQ(values(cat, 6), json({"تعداد", 2, nullptr, nullptr, nullptr}));

    const json& bank = sheet(book, "حساب‌های بانکی");
    // The inactive account is listed here with its status, while the summary counts and adds
    // active accounts only.
    EXPECT_EQ(values(bank, 5), json({2, "قدیمی", "ملی", "456", 0, 0, "IRR", "غیرفعال", nullptr, "1403/10/12 09:00"}));
    EXPECT_EQ(values(bank, 6)[4], 1000);
    EXPECT_EQ(values(bank, 6)[5], 2500);

    EXPECT_EQ(cell(sheet(book, "معاملات در انتظار"), 2, 0)["v"],
              "مبالغ به ریال | تاریخ تهیه: " + todayJ + " | همه معاملات در انتظار");

    // The summary: label/value pairs under merged headings.
    const json& sum = sheet(book, "خلاصه");
    // The summary has no table header to keep in view, so no pane is frozen.
    EXPECT_EQ(sum["freeze"], nullptr);
    EXPECT_NEAR(sum["widths"]["A"].get<double>(), 34, 1);
    EXPECT_NEAR(sum["widths"]["B"].get<double>(), 48, 1);
    EXPECT_EQ(cell(sum, 1, 0)["v"], "گزارش حسابداری — خلاصه");
    // Expected rows from sheet row 3 on, so entry i is row i + 3. Money counts confirmed
    // transactions only, and the figures for the range equal the overall ones because no range was
    // asked for. The fixture's approved commission of 2000 is counted under the pending
    // commissions.
    json expected = json::array({
        json({"بازه گزارش", nullptr}), json({"بازه", "همه تاریخ‌ها"}), json({"تاریخ تهیه", todayJ}),
        json({"اعمال فیلترهای تب‌ها", "خیر"}), json({"خلاصه کل (تمام دوره‌ها)", nullptr}), json({"درآمد کل", 3000}),
        json({"هزینه کل", 1200}), json({"سود خالص", 1800}), json({"کمیسیون در انتظار", 2000}),
        json({"حقوق پرداخت‌نشده", 11600}), json({"موجودی کل حساب‌های فعال", 2500}), json({"تعداد حساب‌های فعال", 1}),
        json({"خلاصه بازه انتخابی", nullptr}), json({"درآمد بازه", 3000}), json({"هزینه بازه", 1200}),
        json({"سود خالص بازه", 1800}), json({"برگه‌های این خروجی", nullptr})});
    // The list of sheets includes the summary itself as number 1, and the numbers are texts, not
    // numeric cells.
    for (size_t i = 0; i < kSheetNames.size(); ++i) expected.push_back(json({std::to_string(i + 1), kSheetNames[i]}));
    // The 2 stands for the title row and the row under it: 17 fixed entries and 14 sheet names
    // make 33 rows.
    ASSERT_EQ(sum["rows"].size(), expected.size() + 2);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(values(sum, static_cast<int>(i) + 3), expected[i]) << i + 3;
    // Rows of the four section headings, the entries above that have no value. Adding a line to a
    // section moves the headings after it, so these numbers change together with the expected
    // list.
    for (int row : {3, 7, 15, 19}) {
        EXPECT_NE(std::find(sum["merged"].begin(), sum["merged"].end(), "A" + std::to_string(row) + ":B" + std::to_string(row)),
                  sum["merged"].end());
        EXPECT_EQ(cell(sum, row, 0)["fill"], "EFF6FF");
        EXPECT_TRUE(cell(sum, row, 0)["bold"].get<bool>());
    }
    EXPECT_EQ(cell(sum, 8, 1)["fmt"], kMoney);
    // Row 14 is the number of active accounts, a count, so it has the plain integer format rather
    // than the money format of row 8.
    EXPECT_EQ(cell(sum, 14, 1)["fmt"], "0");
}

// No fixture is loaded, so this covers an export without any records. It also pins the response
// headers and the default file name, which carries today's date when no range is given.
TEST_F(ExportHttp, CategoriesAloneOnAnEmptyOffice) {
    auto r = exportWith({{"sections", {"categories"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    std::string name = "accounting-" + todayJalaliDashed() + ".xlsx";
    // The name is sent twice: in the plain form, and in the percent-encoded UTF-8 form that HTTP
    // defines for names outside ASCII. For this name the two are equal.
    EXPECT_EQ(r.header("content-disposition"),
              "attachment; filename=\"" + name + "\"; filename*=UTF-8''" + name);
    json book = read(r);
    ASSERT_EQ(book["sheets"].size(), 1u);
    const json& s = book["sheets"][0];
    EXPECT_EQ(s["name"], "دسته‌بندی");
    ASSERT_EQ(s["rows"].size(), 4u);
    EXPECT_EQ(values(s, 4)[0], "موردی یافت نشد");
    // With no records the filter covers the header row alone and leaves the message in row 4 out.
    EXPECT_EQ(s["filter"], "A3:E3");
}

// Pending deals: draft invoices on a property, each with all its commissions gathered in their id order (agents
// joined, the first commission's deal type and percentage, the largest deal amount, the agency shares added).
TEST_F(ExportHttp, PendingDealsGatherEachDealsCommissions) {
    // Commission 5 is inserted before 4, so insertion order and id order differ. The type of
    // commission 4 has spaces and a capital letter and must still be recognised. INV-C is not a
    // draft and INV-D has coordinates 0, 0, so neither may appear, nor may commission 7, which
    // belongs to INV-C.
    fixture(R"SQL(
INSERT INTO agents (id, username, password, first_name, last_name, role) VALUES
  (2, 'sara', 'x', 'سارا', 'کریمی', 'agent'), (3, 'reza', 'x', 'رضا', 'احمدی', 'agent');
INSERT INTO customers (id, first_name, last_name) VALUES (1, 'علی', 'رضایی');
INSERT INTO melk (Type, address, price, lat, lng) VALUES ('1', 'خیابان آزادی', 5000000, 35.7, 51.4);
INSERT INTO invoices (id, invoice_number, customer_id, issue_date, total_amount, status, property_lat, property_lng,
  notes, created_at) VALUES
  (1, 'INV-A', 1, '2025-03-22', 2000, 'draft', 35.7, 51.4, 'a', '2025-03-22 10:00:00'),
  (2, 'INV-B', 0, '2025-03-23', 700, 'draft', 35.7, 51.4, '', '2025-03-23 10:00:00'),
  (3, 'INV-C', 1, '2025-03-24', 900, 'issued', 35.7, 51.4, '', '2025-03-24 10:00:00'),
  (4, 'INV-D', 1, '2025-03-25', 900, 'draft', 0, 0, '', '2025-03-25 10:00:00');
INSERT INTO commissions (id, agent_id, invoice_id, deal_type, deal_amount, commission_amount, percentage, status,
  agency_commission_amount, created_at) VALUES
  (5, 3, 1, 'sale', 100000, 1000, 2.5, 'pending', 300, '2025-03-22 10:00:00'),
  (4, 2, 1, ' Rental ', 90000, 1000, 1.5, 'pending', 250, '2025-03-22 10:00:00'),
  (6, 2, 1, 'sale', 120000, 1000, 3, 'pending', 50, '2025-03-22 10:00:00'),
  (7, 3, 3, 'sale', 1, 1, 1, 'pending', 1, '2025-03-24 10:00:00');
)SQL");
    json book = exportAndRead({{"sections", {"pending_deals"}}});
    const json& s = sheet(book, "معاملات در انتظار");
    ASSERT_EQ(s["rows"].size(), 6u);
    EXPECT_EQ(s["filter"], "A3:M5");
    // Newest first; a deal without commissions shows none; the invoice off any property is not pending.
    EXPECT_EQ(values(s, 4), json({"INV-B", nullptr, "خیابان آزادی", 5000000, nullptr, nullptr, 0, 0, 700, 0, "1404/01/03",
                                  "2025-03-23", nullptr}));
    // Commissions 4, 5 and 6 in that order: agents 2, 3, 2, with the repeated name kept. Type and
    // 1.5 percent come from commission 4, and the deal amount is the largest of 90000, 100000 and
    // 120000. The 2000 is the invoice total, not the commissions' sum of 3000, and the agency
    // shares give 250 + 300 + 50 = 600.
    EXPECT_EQ(values(s, 5), json({"INV-A", "علی رضایی", "خیابان آزادی", 5000000, "سارا کریمی، رضا احمدی، سارا کریمی",
                                  "اجاره", 120000, 1.5, 2000, 600, "1404/01/02", "2025-03-22", "a"}));
    // Only invoice totals and agency shares are added up: 700 + 2000 = 2700 and 0 + 600 = 600.
    // Property prices and deal amounts have no total.
    EXPECT_EQ(values(s, 6), json({"جمع", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2700, 600, nullptr,
                                  nullptr, nullptr}));
}

TEST_F(ExportHttp, OfficeNameLeadsEveryTitle) {
    fixture("INSERT INTO app_settings (key, value) VALUES ('office_name', 'املاک نمونه');");
    json book = exportAndRead({{"sections", {"summary", "bank_accounts"}}});
    ASSERT_EQ(book["sheets"].size(), 2u);
    EXPECT_EQ(book["sheets"][0]["rows"][0][0]["v"], "املاک نمونه — خلاصه");
    EXPECT_EQ(book["sheets"][1]["rows"][0][0]["v"], "املاک نمونه — حساب‌های بانکی");
    // The office name changes the heading inside each sheet, while the title in the document
    // properties stays the general one.
    EXPECT_EQ(book["title"], "گزارش حسابداری");
}

TEST_F(ExportHttp, TabFiltersApplyOnlyWhenAsked) {
    fixture();
    // Each filter is chosen to shut out what the fixture holds: the invoice is issued, not paid;
    // the commission belongs to agent 2, not 9; the salary is for month 1, not 2. Empty texts mean
    // no limit.
    const json filters = {{"transactions", {{"type", "income"}, {"category_id", "1"}, {"start", "2025-03-25"}, {"end", ""},
                                            {"show_drafts", false}}},
                          {"invoices", {{"status", "paid"}}},
                          {"commissions", {{"agent_id", "9"}, {"status", ""}}},
                          {"salaries", {{"year", "1404"}, {"month", "2"}, {"agent_id", ""}}},
                          {"reports", {{"start", "2025-03-24"}, {"end", ""}}}};
    // Takes off the title, subtitle, header and totals rows, so 7 rows mean 3 records. An empty
    // sheet has 4 rows as well, the last holding the message, and gives 0.
    auto recordCount = [](const json& s) {
        return s["rows"].size() == 4 && s["rows"][3][0]["v"] == "موردی یافت نشد" ? 0 : static_cast<int>(s["rows"].size()) - 4;
    };
    const std::vector<std::string> sections = {"transactions", "invoices", "commissions", "salaries", "pnl"};

    // Not applied: drafts are in and the tabs' own type, category and dates are ignored.
    json off = exportAndRead({{"sections", sections}, {"apply_filters", false}, {"filters", filters}});
    EXPECT_EQ(recordCount(sheet(off, "تراکنش‌ها")), 3);
    EXPECT_EQ(recordCount(sheet(off, "فاکتور‌ها")), 1);
    EXPECT_EQ(recordCount(sheet(off, "کمیسیون‌ها")), 1);
    EXPECT_EQ(recordCount(sheet(off, "لیست حقوق")), 1);
    EXPECT_EQ(recordCount(sheet(off, "سود و زیان")), 2);

    // Applied: the transactions tab keeps confirmed income from its own start on, and so nothing.
    json on = exportAndRead({{"sections", sections}, {"apply_filters", true}, {"filters", filters}});
    // Transaction 1 is dated before 2025-03-25, transaction 2 is an expense and transaction 3 is a
    // draft, so each is dropped for a different reason.
    EXPECT_EQ(recordCount(sheet(on, "تراکنش‌ها")), 0);
    EXPECT_EQ(recordCount(sheet(on, "فاکتور‌ها")), 0);
    EXPECT_EQ(recordCount(sheet(on, "کمیسیون‌ها")), 0);
    EXPECT_EQ(recordCount(sheet(on, "لیست حقوق")), 0);
    // Profit and loss follows the reports filter, not the transactions one. From 2025-03-24 on,
    // the income of 2025-03-21 drops out and the draft does not count, so the expense is left.
    EXPECT_EQ(values(sheet(on, "سود و زیان"), 4), json({"اجاره دفتر", "هزینه", 1200, 1}));
    // rfind with position 0 tests for a prefix, so the rest of the subtitle is not compared. With
    // no end date only the starting day, 1404/01/04, is named.
    EXPECT_TRUE(sheet(on, "سود و زیان")["rows"][1][0]["v"].get<std::string>().rfind("از 1404/01/04 | درآمد: 0 | هزینه: 1200", 0) == 0);

    // Drafts shown, and the tab's dates meet the global range: 2025-03-25 .. 2025-03-31.
    json drafts = filters;
    // The tab starts on 2025-03-25 and the global range ends on 2025-03-31, and the narrower limit
    // wins on each side. The expense of 2025-03-25 lies inside but fails the type filter, which
    // leaves the draft of 2025-03-30.
    drafts["transactions"]["show_drafts"] = true;
    json both = exportAndRead({{"sections", {"transactions"}},
                               {"apply_filters", true},
                               {"start", "2025-03-01"},
                               {"end", "2025-03-31"},
                               {"filters", drafts}});
    const json& tx = sheet(both, "تراکنش‌ها");
    ASSERT_EQ(recordCount(tx), 1);
    EXPECT_EQ(values(tx, 4)[2], "2025-03-30");
    EXPECT_TRUE(tx["rows"][1][0]["v"].get<std::string>().find("| از 1404/01/05 تا 1404/01/11") != std::string::npos)
        << tx["rows"][1][0]["v"];

    // The global range alone: the end day is included.
    json ranged = exportAndRead({{"sections", {"transactions", "salary_advances"}}, {"start", "2025-03-25"}, {"end", "2025-03-30"}});
    // Both border days count, even though the transaction of 2025-03-25 is stored with a time. The
    // advance of 2025-03-24 is one day too early.
    EXPECT_EQ(recordCount(sheet(ranged, "تراکنش‌ها")), 2);
    EXPECT_EQ(recordCount(sheet(ranged, "مساعده‌ها")), 0);
}

TEST_F(ExportHttp, FileNamesFollowTheRange) {
    struct Case {
        std::string start, end, name;
    };
    // A side without a date becomes "all", and spaces around a date are trimmed, so a text of
    // spaces counts as empty. 2025-03-20 is the last day of the leap year 1403, hence the 30th of
    // month 12.
    const Case cases[] = {
        {"2025-03-21", "2025-03-31", "accounting-1404-01-01_to_1404-01-11.xlsx"},
        {"2025-03-21", "", "accounting-1404-01-01_to_all.xlsx"},
        {"", "2025-03-20", "accounting-all_to_1403-12-30.xlsx"},
        {" 2025-03-21 ", "  ", "accounting-1404-01-01_to_all.xlsx"},
        // Texts that are no dates are used as they are (cut to ten characters) and nothing fails.
        {"2025-13-45", "garbage-text-long", "accounting-2025-13-45_to_garbage-te.xlsx"},
    };
    for (const auto& c : cases) {
        auto r = exportWith({{"sections", {"summary"}}, {"start", c.start}, {"end", c.end}});
        ASSERT_EQ(r.status, 200) << c.start << " " << r.body;
        EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"" + c.name + "\"; filename*=UTF-8''" + c.name);
    }
    // Whatever the caller puts into a date stays inside the one header (read raw: the test client would
    // percent-decode header values).
    std::string raw = postAndReadToClose(server.port(), "/api/accounting/export",
                                         json({{"sections", {"summary"}}, {"start", "x\"\r\nX-Evil: 1"}}).dump(), token);
    ASSERT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw.substr(0, 300);
    // Keeps the line break that ends the last header, so the search below, which includes that
    // break, also works if the header comes last.
    std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
    EXPECT_EQ(head.find("\r\nX-Evil"), std::string::npos) << head;
    // The start text is cut to ten characters, which end at X-Evil, so the colon and the 1 are
    // gone. In the plain name the quote, carriage return and line feed each become an underscore;
    // the encoded name keeps them as %22%0D%0A.
    EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename=\"accounting-x___X-Evil_to_all.xlsx\"; "
                        "filename*=UTF-8''accounting-x%22%0D%0AX-Evil_to_all.xlsx\r\n"),
              std::string::npos)
        << head;
}

TEST_F(ExportHttp, BadRequestsAreRefusedClearly) {
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // A body of the wrong shape gets one message, and a well-formed one that names no known sheet
    // gets another. Types are strict: the text "true" is not a boolean, and a numeric category_id
    // is refused because filter values are texts. Keys are case-sensitive, so Summary is unknown.
    const Case cases[] = {
        {"not json", 400, "درخواست نامعتبر است"},
        {"[\"summary\"]", 400, "درخواست نامعتبر است"},
        {R"({"sections":"summary"})", 400, "درخواست نامعتبر است"},
        {R"({"sections":["summary"],"apply_filters":"true"})", 400, "درخواست نامعتبر است"},
        {R"({"sections":["summary"],"filters":{"transactions":{"category_id":3}}})", 400, "درخواست نامعتبر است"},
        {R"({})", 400, "حداقل یک برگه را انتخاب کنید"},
        {R"({"sections":["bogus","Summary"]})", 400, "حداقل یک برگه را انتخاب کنید"},
    };
    for (const auto& c : cases) {
        // Sent through request() as raw text, because a body such as "not json" could not be
        // passed as a JSON value.
        auto r = server.request("POST", "/api/accounting/export", c.body, {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.json(), json({{"error", c.error}})) << c.body;
    }
    // The body is valid here, so the missing token alone leads to the 401. The clerk below is
    // logged in but lacks the right, which gives 403.
    EXPECT_EQ(server.post("/api/accounting/export", {{"sections", {"summary"}}}).status, 401);

    // An agent without the accounting read right is refused.
    fixture("INSERT INTO agents (id, username, password, first_name, last_name, role, is_active) VALUES (5, 'clerk', '" +
            sha256Hex("clerk-pass") + "', 'C', 'K', 'agent', 1);"
            "INSERT INTO agent_permissions (agent_id, permissions) VALUES (5, '[\"tab:map\"]');");
    std::string clerk = server.login("clerk", "clerk-pass");
    ASSERT_FALSE(clerk.empty());
    EXPECT_EQ(server.post("/api/accounting/export", {{"sections", {"summary"}}}, clerk).status, 403);
    // None of the refused requests may leave a file in the server's temporary directory.
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ExportHttp, TemporaryFileIsGoneAfterTheAnswer) {
    fixture();
    std::string answer = postAndReadToClose(server.port(), "/api/accounting/export",
                                            json({{"sections", kAllSections}}).dump(), token);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 300);
    // An xlsx file is a zip archive, and zip archives begin with the letters PK.
    EXPECT_NE(answer.find("PK"), std::string::npos);
    EXPECT_TRUE(tempFiles().empty());

    // A sheet that cannot be read fails the export, logs why and leaves no file behind.
    fixture("DROP TABLE salary_advances;");
    // The summary comes first and can be read, so the failure happens on a later sheet. A 500 is
    // still possible at that point only if the status line has not been sent yet, so the answer
    // must not start before the workbook is complete.
    answer = postAndReadToClose(server.port(), "/api/accounting/export",
                                json({{"sections", {"summary", "salary_advances"}}}).dump(), token);
    EXPECT_EQ(answer.rfind("HTTP/1.1 500", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find(json({{"error", "ساخت فایل اکسل ناموفق بود"}}).dump()), std::string::npos);
    EXPECT_TRUE(tempFiles().empty());
    // The caller gets a general message, while the log has to name the table, so that the cause
    // can be found there.
    std::ifstream log(server.file("server.log"));
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("accounting export failed"), std::string::npos);
    EXPECT_NE(text.find("salary_advances"), std::string::npos);
}

}  // namespace
}  // namespace dravo
