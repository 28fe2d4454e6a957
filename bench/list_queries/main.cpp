// Generates an office of 100,000 properties and as many customers, transactions (on three bank accounts),
// invoices, commissions, activity-log entries, contracts, visits and SMS-log entries,
// starts the real server on 127.0.0.1 and measures their list routes and the markers over HTTP, and in the same run the raw SQLite
// time of the same statements (prepared, stepped, rows encoded to JSON in process). Prints both and their
// ratio, and checks that every answer equals the in-process one. For the activity log, one bank account's
// transactions, the contracts, the rental contracts, the visits and the SMS log, the in-process answer is read the way those lists were
// paged before (the whole statement with LIMIT and OFFSET; every rental contract read whole), so their raw
// column is also what a page cost before.
//
//   bench_list_queries [--properties N] [--runs R] [--keep DIR] [--server BINARY] [--only TEXT]
// (--server: another build's dravo_server, to measure it on the same office side by side; --only: the lists
// whose label holds one of TEXT's comma-separated parts, say "visits,sms")
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/list_query.h"
#include "http/list_answer.h"
#include "db/schema.h"
#include "accounting/internal.h"
#include "accounting/list_copies.h"
#include "activity_log/activity_log.h"
#include "contracts/contract_record.h"
#include "contracts/contract_text.h"
#include "customers/customer_list.h"
#include "customers/customer_record.h"
#include "properties/property_copy.h"
#include "properties/property_list.h"
#include "visits/visit_record.h"

using namespace dravo;
using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

namespace {

// Handed to the server through its environment and sent again in the login request, so both uses
// must share this one string.
const char* kAdminPassword = "bench-admin-pass";

// lat and lng are the centre; spanLat and spanLng are full widths in degrees, so a listing lies at
// most half a span from the centre. share is the city's part of all listings. generate() adds the
// shares up one after another, so they should sum to 1.
struct City {
    const char* name;
    double lat, lng, spanLat, spanLng, share;
};
// Properties cluster in a few cities, as in a real office's files.
const City kCities[] = {
    {"تهران", 35.70, 51.40, 0.20, 0.30, 0.55}, {"کرج", 35.83, 50.97, 0.08, 0.12, 0.15},
    {"اصفهان", 32.65, 51.67, 0.10, 0.12, 0.12}, {"شیراز", 29.61, 52.53, 0.08, 0.10, 0.10},
    {"مشهد", 36.30, 59.60, 0.10, 0.12, 0.08},
};
// Picked with i % 10, so the array must keep at least ten entries.
const char* kStreets[] = {"ولیعصر", "انقلاب", "آزادی", "شریعتی", "مطهری", "بهشتی", "جمهوری", "فاطمی", "کارگر", "نیاوران"};
// Picked with i % 8. The last two are empty, so a quarter of the listings have no description.
const char* kDescs[] = {"نوساز", "فول امکانات", "بازسازی شده", "سند تک برگ", "نورگیر عالی", "پارکینگ و انباری", "", ""};

// Fills a new office in one transaction: customers, bank accounts and transactions, invoices with
// commissions, listings, activity log, contracts. Contracts have to come after the listings
// because they copy their coordinates from melk. Any failed insert returns false before the
// commit. Visits and SMS entries are added later by generateVisitsAndSms().
bool generate(const std::string& file, int count) {
    std::string err;
    auto db = db::Database::open(file, db::Kind::Office, err);
    if (!db) {
        std::fprintf(stderr, "open %s: %s\n", file.c_str(), err.c_str());
        return false;
    }
    // Creates the tables that the statements below are prepared against, so it has to run before
    // them.
    db::migrateMain(*db, true);
    auto conn = db->acquire();
    // The fixed seed makes the data repeatable from run to run. All random values here come from
    // this one sequence, so adding or moving a draw changes everything generated after it.
    std::mt19937_64 rng(20240601);
    std::uniform_real_distribution<double> unit(0, 1);
    // One transaction around all inserts; otherwise SQLite would commit each row on its own, which
    // is far slower for hundreds of thousands of rows.
    db::Transaction tx(*conn);
    {
        // As many customers as properties, with what they look for spread as in a real office's files.
        const char* first[] = {"علی", "محمد", "زهرا", "فاطمه", "رضا", "حسین", "مریم", "سارا"};
        const char* last[] = {"احمدی", "محمدی", "رضایی", "حسینی", "کریمی", "موسوی"};
        const char* deals[] = {"sale", "rent", ""};
        const char* places[] = {"ونک", "تجریش", "سعادت‌آباد", "", "پونک"};
        db::Statement cust(*conn,
                           "INSERT INTO customers (first_name, last_name, phone1_new, desired_type, desired_deal_type, "
                           "budget_min, budget_max, desired_location, agent_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 1; i <= count; ++i) {
            cust.reset();
            // A whole number of billions from 1 to 40: a draw of 0.5 gives 1 + 20 = 21 billion,
            // and the upper budget bound is then 42 billion.
            double budget = 1e9 * (1 + static_cast<int>(unit(rng) * 40));
            // i / 8 moves the last name on once the eight first names have gone round: i = 9 takes
            // first[1] and last[1]. The number at the end makes each full name distinct.
            cust.bindAll(first[i % 8], std::string(last[(i / 8) % 6]) + " " + std::to_string(i),
                         "0912" + std::to_string(1000000 + i), std::to_string(1 + i % 3), deals[i % 3], budget,
                         budget * 2, places[i % 5], int64_t{i % 4});
            if (!cust.run()) return false;
        }
    }
    {
        // As many transactions, over three years, a fifth of them drafts.
        const char* statuses[] = {"confirmed", "confirmed", "paid", "confirmed", "draft"};
        // Booked on three bank accounts: the first holds most of them.
        if (!conn->exec("INSERT INTO bank_accounts (name, bank_name) VALUES ('جاری', 'ملت'), ('پس‌انداز', 'ملی'), "
                        "('صندوق', '')"))
            return false;
        db::Statement tr(*conn,
                         "INSERT INTO transactions (type, category_id, amount, description, transaction_date, status, "
                         "bank_account_id) VALUES (?, ?, ?, ?, datetime('2024-01-01', ? || ' minutes'), ?, ?)");
        for (int i = 1; i <= count; ++i) {
            tr.reset();
            // Every third row is an expense and amounts run from 100,000 to 50,000,000. i % 10
            // picks the bank account: 0 to 5 the first, 6 to 8 the second, 9 the third, so 100,000
            // rows split into 60,000, 30,000 and 10,000. The date is a random minute within three
            // years of 365 days.
            tr.bindAll(i % 3 == 0 ? "expense" : "income", int64_t{1 + i % 8}, 100000.0 * (1 + i % 500),
                       "شرح " + std::to_string(i), std::to_string(static_cast<int64_t>(unit(rng) * 3 * 365 * 24 * 60)),
                       statuses[i % 5], int64_t{i % 10 < 6 ? 1 : i % 10 < 9 ? 2 : 3});
            if (!tr.run()) return false;
        }
    }
    {
        // As many invoices and commissions, a quarter of them drafts or pending, many made in the same second.
        const char* statuses[] = {"draft", "sent", "paid", "paid"};
        db::Statement inv(*conn,
                          "INSERT INTO invoices (invoice_number, customer_id, total_amount, status, created_at) "
                          "VALUES (?, ?, ?, ?, datetime('2024-01-01', ? || ' seconds'))");
        db::Statement com(*conn,
                          "INSERT INTO commissions (agent_id, invoice_id, commission_amount, status, created_at) "
                          "VALUES (?, ?, ?, ?, datetime('2024-01-01', ? || ' seconds'))");
        for (int i = 1; i <= count; ++i) {
            // Rounded down to whole minutes, so 125 seconds becomes 120. Rows can therefore share
            // a created_at, and the lists need the id as the second sort key. The invoice and the
            // commission of one i get the same time.
            const std::string at = std::to_string(static_cast<int64_t>(unit(rng) * 3 * 365 * 24 * 3600 / 60) * 60);
            inv.reset();
            inv.bindAll("INV-" + std::to_string(i), int64_t{1 + i % 1000}, 1e6 * (1 + i % 90), statuses[i % 4], at);
            com.reset();
            // Agent and status both follow i % 4, so agent 0 holds all the pending commissions and
            // no others. The scenario that filters on agent 0 and pending aims at this quarter of
            // the rows.
            com.bindAll(int64_t{i % 4}, int64_t{i}, 1e5 * (1 + i % 40), i % 4 == 0 ? "pending" : "paid", at);
            if (!inv.run() || !com.run()) return false;
        }
    }
    db::Statement st(*conn,
                     "INSERT INTO melk (Type, metraj, dimension, address, price, lat, lng, phone, \"desc\", water, gas, "
                     "electricity, agent_id, status, customer_id, sold_to_customer_id, prepaid_price, monthly_rent, "
                     "deal_type, publish_web, share_cloud, divar_post_id) VALUES "
                     "(?, ?, '', ?, ?, ?, ?, ?, ?, 1, 1, 1, ?, ?, ?, ?, ?, ?, ?, 0, 1, '')");
    for (int i = 0; i < count; ++i) {
        // Walks the cities while adding up their shares and stops at the first sum that reaches
        // the draw: 0.60 is past 0.55 but within 0.70, so it picks the second city. Should
        // rounding leave the draw above the final sum, the first city stays chosen.
        double pick = unit(rng), acc = 0;
        const City* city = &kCities[0];
        for (const auto& c : kCities) {
            acc += c.share;
            if (pick <= acc) {
                city = &c;
                break;
            }
        }
        // Subtracting 0.5 spreads the listings evenly to both sides of the centre. For the first
        // city this gives latitudes from 35.60 to 35.80 and longitudes from 51.25 to 51.55, the
        // same bounds as the "markers city box" scenario in main().
        double lat = city->lat + (unit(rng) - 0.5) * city->spanLat;
        double lng = city->lng + (unit(rng) - 0.5) * city->spanLng;
        bool rental = unit(rng) < 0.35;
        double s = unit(rng);
        // Out of 100 listings about 70 are available, 15 sold, 12 rented and 3 archived.
        const char* status = s < 0.70 ? "available" : s < 0.85 ? "sold" : s < 0.97 ? "rented" : "archived";
        int metraj = 40 + static_cast<int>(unit(rng) * 400);
        // Between 30 and 200 million per unit of metraj, rounded to a whole million: 100 with a
        // draw of 0.5 gives 100 * 115 million = 11.5 billion, inside the price filter used in
        // main(). Rentals get 0 here and carry prepaid_price and monthly_rent instead.
        double price = rental ? 0 : std::round(metraj * (30 + unit(rng) * 170)) * 1000000;
        std::string address = std::string(city->name) + "، خیابان " + kStreets[i % 10] + "، پلاک " +
                              std::to_string(1 + i % 250);
        st.reset();
        // The order of these values must follow the column list above, leaving out the columns
        // that have literals there. About three listings in ten have a customer_id, and
        // sold_to_customer_id is set only when the status is not available.
        st.bindAll(std::to_string(1 + i % 6), std::to_string(metraj), address, price, lat, lng,
                   "0912" + std::to_string(2000000 + i), std::string(kDescs[i % 8]), int64_t{1 + i % 12},
                   std::string(status), int64_t{unit(rng) < 0.3 ? 1 + i % 5000 : 0},
                   int64_t{std::string(status) != "available" ? 1 + (i * 7) % 5000 : 0},
                   rental ? std::round(unit(rng) * 2000) * 1000000 : 0.0,
                   rental ? std::round(unit(rng) * 50) * 1000000 : 0.0, std::string(rental ? "rental" : "sale"));
        if (!st.run()) {
            std::fprintf(stderr, "insert: %s\n", st.error().c_str());
            return false;
        }
    }
    {
        // As many activity-log entries, each with its record before and after, as the log keeps them.
        const char* actions[] = {"update", "update", "create", "delete", "revert"};
        const char* entities[] = {"property", "customer", "transaction", "invoice", "contract"};
        db::Statement log(*conn,
                          "INSERT INTO activity_log (agent_id, agent_name, action, entity_type, entity_id, old_values, "
                          "new_values, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, datetime('2024-01-01', ? || ' seconds'))");
        for (int i = 1; i <= count; ++i) {
            // Builds the record of one entry as JSON text; the calls for before and after differ
            // only in the price, so entry 5 goes from 5,000,000 to 6,000,000. The text is joined
            // by hand without escaping, so the street names and descriptions must contain no
            // quotes or backslashes.
            auto record = [&](int64_t price) {
                return "{\"Address\":\"تهران، خیابان " + std::string(kStreets[i % 10]) + "، پلاک " + std::to_string(i % 250) +
                       "\",\"Price\":" + std::to_string(price) + ",\"Metraj\":\"" + std::to_string(40 + i % 400) +
                       "\",\"Desc\":\"" + kDescs[i % 8] + "\",\"Status\":\"available\",\"AgentID\":" +
                       std::to_string(1 + i % 12) + "}";
            };
            log.reset();
            // Action and entity share the index i % 5, so they come in fixed pairs, such as delete
            // with invoice. Entries are 900 seconds apart, which spreads 100,000 of them over
            // about 1,041 days, with created_at rising along with the id.
            log.bindAll(int64_t{1 + i % 12}, "مشاور " + std::to_string(1 + i % 12), actions[i % 5], entities[i % 5],
                        std::to_string(1 + i % 5000), record(int64_t{i} * 1000000), record(int64_t{i + 1} * 1000000),
                        std::to_string(int64_t{i} * 900));
            if (!log.run()) return false;
        }
    }
    {
        // As many contracts, each with its filled-in text, on the listings' coordinates; most are rentals whose
        // ends fall on a few hundred days (many on each), a few with no end or one no date reader takes.
        std::string body;
        // Repeating the sentence gives each contract a long text, so that a list reading whole
        // rows pays for it in the measurement.
        for (int k = 0; k < 12; ++k) body += "موجر و مستاجر توافق نمودند که مورد اجاره را با شرایط زیر تحویل دهند. ";
        // Selecting from melk copies the coordinates exactly as they are stored. A rowid without a
        // listing would insert no row and still not fail. The numbered parameters let ?2 serve
        // both as the start day and as the base of the end day.
        db::Statement ct(*conn,
                         "INSERT INTO contracts (template_id, property_lat, property_lng, content, rent_start_date, "
                         "rent_end_date, rent_duration_days, notification_days_before) SELECT 0, lat, lng, ?1, "
                         "date('2025-01-01', ?2 || ' days'), CASE ?3 WHEN 1 THEN '1404/01/01' WHEN 2 THEN '' "
                         "ELSE date('2025-01-01', (?2 + 365) || ' days') END, 365, ?4 FROM melk WHERE rowid = ?5");
        for (int i = 1; i <= count; ++i) {
            ct.reset();
            // ?3 chooses the end date: 1 a slashed date, 2 an empty one, 0 a date 365 days after
            // the start. Multiples of 100 are multiples of 20 too, so they are tested first;
            // 100,000 contracts give 1,000 slashed, 4,000 empty and 95,000 ordinary ends. Every
            // seventh contract has 0 notification days, which sends it to the default of 30 in
            // rentalsAnswer().
            ct.bindAll(body + std::to_string(i), std::to_string(static_cast<int>(unit(rng) * 730)),
                       int64_t{i % 100 == 0 ? 1 : i % 20 == 0 ? 2 : 0}, int64_t{i % 7 == 0 ? 0 : 30}, int64_t{i});
            if (!ct.run()) return false;
        }
    }
    if (!tx.commit()) return false;
    // Stores statistics about the tables in the database file, so that SQLite's planner can choose
    // indexes by the real spread of the data, in the server as well as in this process.
    conn->exec("ANALYZE");
    return true;
}

// As many visits, on the listings' coordinates, over two years in half-hour slots (so many share a start),
// and as many SMS-log entries, most sent, some failed or pending. Added to a kept office that has none.
bool generateVisitsAndSms(db::Database& db, int count) {
    auto conn = db.acquire();
    if (!conn) return false;
    // Looking at visits alone is enough, because both tables are filled in the one transaction
    // below: either both got their rows or neither did.
    if (db::queryInt(*conn, "SELECT COUNT(*) FROM visits").value_or(0) > 0) return true;
    // A generator of its own, seeded apart from generate(), so that an office kept from an earlier
    // run gets the same visits and messages as a new one of the same size.
    std::mt19937_64 rng(20240602);
    std::uniform_real_distribution<double> unit(0, 1);
    db::Transaction tx(*conn);
    {
        const char* statuses[] = {"planned", "done", "done", "cancelled", "no_show"};
        db::Statement v(*conn,
                        "INSERT INTO visits (lat, lng, customer_id, agent_id, start, duration, status, notes) "
                        "SELECT lat, lng, ?1, ?2, datetime('2024-01-01', ?3 || ' minutes'), 30, ?4, ?5 "
                        "FROM melk WHERE rowid = ?6");
        for (int i = 1; i <= count; ++i) {
            v.reset();
            // Two years hold 2 * 365 * 48 = 35,040 half-hour slots, so 100,000 visits put about
            // three on each start time and the id has to settle their order. The last value is a
            // random listing rowid from 1 to count - 1, whose coordinates the SELECT copies.
            v.bindAll(int64_t{1 + i % 5000}, int64_t{i % 4},
                      std::to_string(static_cast<int64_t>(unit(rng) * 2 * 365 * 48) * 30), statuses[i % 5],
                      i % 3 == 0 ? std::string("مشتری پسندید") : std::string(),
                      int64_t{1 + static_cast<int64_t>(unit(rng) * (count - 1))});
            if (!v.run()) return false;
        }
    }
    {
        const char* triggers[] = {"manual", "property_match", "rent_reminder", "installment_reminder", "visit_reminder"};
        // The numbered parameters allow ?5 and ?8 to be used twice. sent_at equals created_at for
        // sent messages; for the others the CASE has no branch and yields NULL, which the reader
        // in rawAnswer() turns into a JSON null.
        db::Statement m(*conn,
                        "INSERT INTO sms_log (recipient, text, \"trigger\", related_id, status, recid, error, created_at, "
                        "sent_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, datetime('2024-01-01', ?8 || ' seconds'), "
                        "CASE WHEN ?5 = 'sent' THEN datetime('2024-01-01', ?8 || ' seconds') END)");
        for (int i = 1; i <= count; ++i) {
            double s = unit(rng);
            // About 85 in 100 are sent, 10 failed and 5 pending. Below, only sent messages get a
            // recid and only failed ones an error text.
            const char* status = s < 0.85 ? "sent" : s < 0.95 ? "failed" : "pending";
            m.reset();
            // Recipients repeat after 20,000 messages. Entries are 600 seconds apart, so 100,000
            // of them cover about 694 days.
            m.bindAll("0912" + std::to_string(1000000 + i % 20000),
                      "مشتری گرامی، فایل جدیدی مطابق درخواست شما در " + std::string(kStreets[i % 10]) +
                          " ثبت شد. برای بازدید تماس بگیرید. کد " + std::to_string(i),
                      triggers[i % 5], std::to_string(1 + i % 5000), status,
                      std::string(status) == "sent" ? std::to_string(900000000 + i) : std::string(),
                      std::string(status) == "failed" ? std::string("اعتبار کافی نیست") : std::string(),
                      std::to_string(int64_t{i} * 600));
            if (!m.run()) return false;
        }
    }
    if (!tx.commit()) return false;
    // Run again because the statistics gathered in generate() date from before these two tables
    // had their rows.
    conn->exec("ANALYZE");
    return true;
}

// A plain record with no destructor: once startServer() has been called, each return in main() has
// to call stopServer() first.
struct Server {
    pid_t pid = -1;
    int port = 0;
};

// Forks the binary with its standard output on a pipe and reads until the port is announced. Port
// 0 leaves the choice of port to the server. out.pid is set as soon as the fork succeeds, so after
// a false the caller still has to call stopServer() to end a child that may be running.
bool startServer(const std::string& dir, const std::string& binary, Server& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Standard output now refers to the pipe, so both original descriptors can be closed
        // before the exec and the server does not inherit them.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("DRAVO_DB_PATH", dir.c_str(), 1);
        setenv("DRAVO_ADMIN_PASSWORD", kAdminPassword, 1);
        execl(binary.c_str(), binary.c_str(), "--port", "0", static_cast<char*>(nullptr));
        // Reached only when execl() fails. _exit() leaves without running the parent's exit
        // handlers or flushing its copied output buffers a second time.
        _exit(127);
    }
    // The parent must give up its write end, or read() would not return 0 when the child exits
    // early and the loop would go on waiting.
    close(fds[1]);
    out.pid = pid;
    std::string text;
    char buf[512];
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        auto pos = text.find("Server listening on 0.0.0.0:");
        // The end of the line has to be in as well, because one read may stop in the middle of the
        // number: "51" now and "234" with the next read would otherwise be taken as port 51.
        if (pos != std::string::npos && text.find('\n', pos) != std::string::npos) {
            out.port = std::atoi(text.c_str() + pos + std::strlen("Server listening on 0.0.0.0:"));
            break;
        }
    }
    close(fds[0]);
    // port keeps its initial 0 when the child ended or the time ran out before the line came.
    return out.port > 0;
}

// Waits until the process is gone, so that main() can delete the data folder afterwards. Resetting
// pid makes a second call harmless.
void stopServer(Server& s) {
    if (s.pid <= 0) return;
    kill(s.pid, SIGTERM);
    int status = 0;
    waitpid(s.pid, &status, 0);
    s.pid = -1;
}

// Works on its own copy, so the caller's order is kept. The default 25 runs give the 13th smallest
// value, v[12]; an even count gives the upper of the two middle ones, and an empty vector gives 0.
double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Declared here because rawAnswer() calls it and the definition comes after that.
std::string pagedAnswer(db::Connection& conn, const httpd::Request& req, const std::string& countSql,
                        const db::SeekPage& seek, const db::SqlArgs& args, const db::RowReader& reader);

// args must fit the placeholders of countSql in number and order. A statement that yields no row
// counts as 0.
int64_t countOf(db::Connection& conn, const std::string& countSql, const db::SqlArgs& args) {
    db::Statement count(conn, countSql);
    db::bindArgs(count, args);
    return count.step() ? count.i64(0) : 0;
}

// A page as the list read it before its rows were found through an index or a copy: the count, then the whole
// statement with LIMIT and OFFSET.
std::string offsetAnswer(db::Connection& conn, const httpd::Request& req, const std::string& countSql,
                         const std::string& selectSql, const db::SqlArgs& args, const db::RowReader& reader) {
    auto p = httpd::paginationParams(req);
    int64_t total = countOf(conn, countSql, args);
    // LIMIT and OFFSET are the last placeholders of the statement, so their values go behind the
    // filter's. SQLite has to step over all rows before the offset: page 1000 at 100 a page passes
    // 99,900 rows to return 100.
    db::SqlArgs paged = args;
    paged.emplace_back(p.pageSize);
    paged.emplace_back(p.offset());
    ordered_json rows;
    std::string err;
    db::collectRows(conn, selectSql + " LIMIT ? OFFSET ?", paged, reader, rows, err);
    ordered_json body;
    // An empty page is null and not an empty array. main() compares this text byte for byte with
    // the server's body, so that choice and the order in which the keys are added are part of the
    // result; ordered_json keeps the keys as inserted.
    body["data"] = rows.empty() ? ordered_json(nullptr) : rows;
    body["total"] = total;
    body["page"] = p.page;
    body["page_size"] = p.pageSize;
    body["total_pages"] = db::totalPages(total, p.pageSize);
    return body.dump();
}

// The rental list as it was paged: every rental contract read whole and its days worked out, then the page cut
// from them.
std::string rentalsAnswer(db::Connection& conn, const httpd::Request& req) {
    auto p = httpd::paginationParams(req);
    db::Statement st(conn, "SELECT " + contracts::contractColumns() +
                               " FROM contracts c WHERE c.rent_end_date IS NOT NULL AND c.rent_end_date != '' "
                               "ORDER BY c.rent_end_date ASC, c.id ASC");
    // Taken once, so that all rows count their days from the same moment.
    std::time_t now = std::time(nullptr);
    ordered_json all = ordered_json::array();
    while (st.step()) {
        contracts::Contract c = contracts::readContract(st);
        // A row whose end date cannot be parsed is left out. The total is therefore the size of
        // the list built here and cannot be had from a COUNT over the same WHERE.
        auto end = contracts::parseDay(c.rentEndDate);
        if (!end) continue;
        ordered_json j = contracts::contractJson(c);
        // Erasing the key and adding it again moves it behind the other contract fields. The
        // position matters because the answers are compared as text.
        j.erase("property_address");
        j["property_address"] = c.propertyAddress;
        j["tenant_name"] = c.tenantName;
        const int64_t days = contracts::daysRemaining(*end, now);
        j["days_remaining"] = days;
        // A contract with 0 or fewer notification days is judged by 30: with 12 days left it is
        // expiring soon, with 45 it is not.
        j["expiring_soon"] = days <= (c.notificationDaysBefore > 0 ? c.notificationDaysBefore : 30);
        all.push_back(std::move(j));
    }
    ordered_json data;
    // Page 2 at 100 a page takes indexes 100 to 199. A page beyond the end adds nothing, and data
    // stays null.
    for (int64_t i = p.offset(); i < static_cast<int64_t>(all.size()) && i < p.offset() + p.pageSize; ++i)
        data.push_back(all[static_cast<size_t>(i)]);
    ordered_json out;
    out["data"] = std::move(data);
    out["total"] = static_cast<int64_t>(all.size());
    out["page"] = p.page;
    out["page_size"] = p.pageSize;
    out["total_pages"] = db::totalPages(static_cast<int64_t>(all.size()), p.pageSize);
    return out.dump();
}

// The statements of one route, run the way the handler runs them, minus HTTP.
std::string rawAnswer(db::Connection& conn, const std::string& route, const httplib::Request& params) {
    // The wrapper lets the pagination and filter functions read the parsed query as they read a
    // request. It holds only a pointer, so params has to outlive req.
    httpd::Request req;
    req.native = &params;
    std::string err;
    if (route == "/activity_log") {
        auto p = httpd::paginationParams(req);
        const auto& log = activity::logEntryTable();
        int64_t total = db::queryInt(conn, "SELECT COUNT(*) FROM activity_log").value_or(0);
        db::Statement st(conn, "SELECT " + log.select() + " FROM activity_log ORDER BY id DESC LIMIT ? OFFSET ?");
        st.bindAll(p.pageSize, p.offset());
        // Starts as an array, so an empty log gives [] here, and the rows go under "entries",
        // unlike the "data" of the other paged answers.
        ordered_json entries = ordered_json::array();
        while (st.step()) entries.push_back(log.json(log.read(st)));
        ordered_json out;
        out["entries"] = std::move(entries);
        out["total"] = total;
        out["page"] = p.page;
        out["page_size"] = p.pageSize;
        out["total_pages"] = db::totalPages(total, p.pageSize);
        return out.dump();
    }
    if (route.rfind("/api/bank-accounts/", 0) == 0) {
        // atoll() stops at the first character that is not a digit, so
        // "/api/bank-accounts/3/transactions" gives 3.
        int64_t account = std::atoll(route.c_str() + std::strlen("/api/bank-accounts/"));
        db::RowReader reader = [](db::Statement& row, ordered_json& out, std::string&) {
            out = accounting::detail::transactionRecord(row);
            return true;
        };
        const std::string where = " WHERE 1=1 AND t.bank_account_id = ?";
        return offsetAnswer(conn, req, "SELECT COUNT(*) FROM transactions t" + where,
                            accounting::detail::kTransactionSelect + where + " ORDER BY t.transaction_date DESC, t.id DESC",
                            {account}, reader);
    }
    if (route == "/get_all_contracts") {
        db::RowReader reader = [](db::Statement& row, ordered_json& out, std::string&) {
            out = contracts::contractTable().rowJson(row);
            return true;
        };
        return offsetAnswer(conn, req, "SELECT COUNT(*) FROM contracts",
                            "SELECT " + contracts::contractColumns() + " FROM contracts c ORDER BY c.id DESC", {}, reader);
    }
    if (route == "/api/rental-contracts") return rentalsAnswer(conn, req);
    if (route == "/api/visits") {
        db::Filter f;
        if (params.has_param("status")) f.text(params.get_param_value("status"), "v.status = ?");
        if (params.has_param("agent_id")) f.integer(params.get_param_value("agent_id"), "v.agent_id = ?");
        db::RowReader reader = [](db::Statement& row, ordered_json& out, std::string&) {
            out = visits::visitTable().rowJson(row);
            // The table's own columns come first in the SELECT, so its size is the index of the
            // first joined one. The four that follow are customer name, phone, agent name and
            // address, and must stay in the order of the statement below.
            int col = visits::visitTable().size();
            out["customer_name"] = row.text(col);
            out["customer_phone"] = row.text(col + 1);
            out["agent_name"] = row.text(col + 2);
            out["address"] = row.text(col + 3);
            return true;
        };
        // The total is counted on visits alone, so the joins must not add or drop rows. LEFT JOIN
        // keeps a visit whose customer, agent or listing is absent, and the subselect with LIMIT 1
        // takes a single listing where several share the coordinates. COALESCE turns the absent
        // names into empty text.
        return offsetAnswer(
            conn, req, "SELECT COUNT(*) FROM visits v" + f.sql(),
            "SELECT " + visits::visitTable().select("v") +
                ", TRIM(COALESCE(c.first_name,'') || ' ' || COALESCE(c.last_name,'')), COALESCE(c.phone1_new,''), "
                "TRIM(COALESCE(a.first_name,'') || ' ' || COALESCE(a.last_name,'')), COALESCE(m.address,'') "
                "FROM visits v LEFT JOIN customers c ON c.id = v.customer_id LEFT JOIN agents a ON a.id = v.agent_id "
                "LEFT JOIN melk m ON m.rowid = (SELECT rowid FROM melk WHERE lat = v.lat AND lng = v.lng LIMIT 1)" +
                f.sql() + " ORDER BY v.start, v.id",
            f.args(), reader);
    }
    if (route == "/api/sms/log") {
        db::Filter f;
        if (params.has_param("trigger")) f.add("\"trigger\" = ?", {params.get_param_value("trigger")});
        if (params.has_param("status")) f.add("status = ?", {params.get_param_value("status")});
        // The column numbers follow the select list below, so the two have to be changed together.
        // sent_at alone is checked for NULL, to tell a message not sent from an empty text.
        db::RowReader reader = [](db::Statement& st, ordered_json& out, std::string&) {
            out = {{"id", st.i64(0)},       {"recipient", st.text(1)},  {"text", st.text(2)},
                   {"trigger", st.text(3)}, {"related_id", st.text(4)}, {"status", st.text(5)},
                   {"recid", st.text(6)},   {"error", st.text(7)},      {"created_at", st.text(8)},
                   {"sent_at", st.isNull(9) ? ordered_json() : ordered_json(st.text(9))}};
            return true;
        };
        return offsetAnswer(conn, req, "SELECT COUNT(*) FROM sms_log" + f.sql(),
                            "SELECT id, recipient, text, \"trigger\", related_id, status, recid, error, created_at, "
                            "sent_at FROM sms_log" + f.sql() + " ORDER BY id DESC",
                            f.args(), reader);
    }
    if (route == "/api/markers") {
        // Markers have no pages and no total: the answer is the bare array of rows, or null when
        // the box holds none.
        auto q = properties::markerQuery(req);
        ordered_json rows;
        db::collectRows(conn, q.selectSql, q.args, properties::readMarkerRow, rows, err);
        return (rows.empty() ? ordered_json(nullptr) : rows).dump();
    }
    if (route == "/get_all_customers") {
        db::Filter f = customers::customerSqlFilter(customers::parseCustomerFilter(req));
        // The select, the table, the filter and the order are passed as separate pieces, not as
        // one finished statement; collectSeekPage() reads the page from them.
        db::SeekPage seek{"SELECT " + customers::customerColumns() + " FROM customers", "customers", "customers", f.sql(),
                          " order by id desc"};
        db::RowReader reader = [](db::Statement& row, ordered_json& out, std::string&) {
            out = customers::customerJson(customers::readCustomer(row));
            return true;
        };
        return pagedAnswer(conn, req, "SELECT COUNT(*) FROM customers" + f.sql(), seek, f.args(), reader);
    }
    if (route == "/api/transactions") {
        db::Filter f = accounting::transactionSqlFilter(accounting::parseTransactionFilter(req));
        // The filter and the order name columns through the alias t, so the FROM text has to
        // declare that same alias.
        db::SeekPage seek{accounting::detail::kTransactionSelect, "transactions t", "t", f.sql(),
                          " ORDER BY t.transaction_date DESC, t.id DESC"};
        db::RowReader reader = [](db::Statement& row, ordered_json& out, std::string&) {
            out = accounting::detail::transactionRecord(row);
            return true;
        };
        return pagedAnswer(conn, req, "SELECT COUNT(*) FROM transactions t" + f.sql(), seek, f.args(), reader);
    }
    if (route == "/api/invoices" || route == "/api/commissions") {
        // Both lists run the same steps and differ in their filter, select, alias and record
        // reader. Each choice below hangs on this flag, and alias i or c must agree across the
        // FROM, the filter and the ORDER BY.
        const bool invoices = route == "/api/invoices";
        db::Filter f = invoices ? accounting::invoiceSqlFilter(accounting::parseInvoiceFilter(req))
                                : accounting::commissionSqlFilter(accounting::parseCommissionFilter(req));
        const std::string from = invoices ? "invoices i" : "commissions c";
        db::SeekPage seek{invoices ? accounting::detail::kInvoiceSelect : accounting::detail::kCommissionSelect, from,
                          invoices ? "i" : "c", f.sql(),
                          invoices ? " ORDER BY i.created_at DESC, i.id DESC" : " ORDER BY c.created_at DESC, c.id DESC"};
        db::RowReader reader = [invoices](db::Statement& row, ordered_json& out, std::string&) {
            out = invoices ? accounting::detail::invoiceRecord(row) : accounting::detail::commissionRecord(row);
            return true;
        };
        return pagedAnswer(conn, req, "SELECT COUNT(*) FROM " + from + f.sql(), seek, f.args(), reader);
    }
    bool paged = params.has_param("page");
    // The property routes are what remains here. "/get_data/" has 10 characters, so "/get_data/3"
    // leaves the type "3", while "/get_all" carries no type.
    std::string type = route.rfind("/get_data/", 0) == 0 ? route.substr(10) : std::string();
    auto q = properties::propertyListQuery(req, type, true, paged);
    ordered_json rows;
    // Without a page parameter the whole list is returned as bare rows, with no total around them.
    if (!paged) {
        db::collectRows(conn, q.selectSql, q.args, properties::readPropertyRow, rows, err);
        return rows.dump();
    }
    return pagedAnswer(conn, req, q.countSql, q.seek, q.args, properties::readPropertyRow);
}

// Counterpart of offsetAnswer() for the lists read by collectSeekPage(). The count runs first
// because the page reader takes the total as an argument. The body has the same keys in the same
// order as there, since it too is compared as text.
std::string pagedAnswer(db::Connection& conn, const httpd::Request& req, const std::string& countSql,
                        const db::SeekPage& seek, const db::SqlArgs& args, const db::RowReader& reader) {
    auto p = httpd::paginationParams(req);
    int64_t total = countOf(conn, countSql, args);
    ordered_json rows;
    std::string err;
    db::collectSeekPage(conn, seek, args, p, total, reader, rows, err);
    ordered_json body;
    body["data"] = rows.empty() ? ordered_json(nullptr) : rows;
    body["total"] = total;
    body["page"] = p.page;
    body["page_size"] = p.pageSize;
    body["total_pages"] = db::totalPages(total, p.pageSize);
    return body.dump();
}

httplib::Request parseQuery(const std::string& query) {
    httplib::Request r;
    // Decodes the percent-encoded Persian search texts, so the in-process side filters by the same
    // words as the server. The function sits in httplib's detail namespace, so check it when the
    // library is updated.
    httplib::detail::parse_query_text(query, r.params);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Each figure as soon as it is measured, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int count = 100000, runs = 25;
    std::string keep, only, binary = DRAVO_SERVER_BIN;
    // An option is taken only when a value follows it; the ++i then steps over that value.
    // Arguments that match no option are passed over silently.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--properties" && i + 1 < argc) count = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--server" && i + 1 < argc) binary = argv[++i];
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
    }
    std::string dir = keep;
    if (dir.empty()) {
        // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/dravo-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    std::string file = dir + "/database.db";
    // An office kept by --keep is reused as it is. --properties should then repeat the number it
    // was generated with, because the visits step and the last line printed still use count.
    if (!std::filesystem::exists(file)) {
        auto t0 = Clock::now();
        if (!generate(file, count)) return 1;
        std::printf("generated %d properties in %.1f s\n", count,
                    std::chrono::duration<double>(Clock::now() - t0).count());
    }

    {
        std::string openError;
        // Opened in a block of its own, so that this handle is gone before the server opens the
        // same file.
        auto office = db::Database::open(file, db::Kind::Office, openError);
        auto t0 = Clock::now();
        if (!office) {
            std::fprintf(stderr, "open %s: %s\n", file.c_str(), openError.c_str());
            return 1;
        }
        if (!generateVisitsAndSms(*office, count)) {
            std::fprintf(stderr, "visits and SMS log not generated\n");
            return 1;
        }
        std::printf("visits and SMS log ready in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
    }

    Server server;
    if (!startServer(dir, binary, server)) {
        std::fprintf(stderr, "server did not start\n");
        // Needed after a failed start too: the child may be running without having named its port.
        stopServer(server);
        return 1;
    }
    httplib::Client http("127.0.0.1", server.port);
    http.set_keep_alive(true);
    http.set_read_timeout(60, 0);
    auto login = http.Post("/login", nlohmann::json{{"username", "admin"}, {"password", kAdminPassword}}.dump(),
                           "application/json");
    if (!login || login->status != 200) {
        std::fprintf(stderr, "login failed\n");
        stopServer(server);
        return 1;
    }
    // The routes are called with the token from the login. The same headers serve the kept-alive
    // client and the one that reconnects.
    httplib::Headers auth = {{"Authorization", "Bearer " + nlohmann::json::parse(login->body)["token"].get<std::string>()}};
    // The same requests on a new connection each: shows what the kept-alive figures owe to delayed
    // acknowledgements (a server socket without TCP_NODELAY waits ~40 ms for the client's ACK).
    httplib::Client fresh("127.0.0.1", server.port);
    fresh.set_keep_alive(false);
    fresh.set_read_timeout(60, 0);

    std::string err;
    // A second handle on the file the server has open, used for the in-process statements and, at
    // the end, for the writes that make the server's copy out of date.
    auto raw = db::Database::open(file, db::Kind::Office, err);
    auto rawConn = raw->acquire();

    struct Scenario {
        std::string label;
        std::string path, query;
    };
    // Shared by two filtered scenarios and by the test after a write near the end, so the figures
    // of both refer to the same list.
    const std::string filters = "status_mode=active&deal_type=sale&min_price=2000000000&max_price=20000000000";
    std::vector<Scenario> scenarios = {
        {"get_all page 1", "/get_all", "page=1&page_size=100"},
        {"get_all page 100", "/get_all", "page=100&page_size=100"},
        {"get_all page 900", "/get_all", "page=900&page_size=100"},
        {"get_all last page (1000)", "/get_all", "page=1000&page_size=100"},
    };
    // Each filtered list twice: its first page and its last (deepest) one, found from the first page's answer.
    const std::vector<Scenario> filtered = {
        {"filtered", "/get_all", "page_size=100&" + filters},
        {"filtered+metraj", "/get_all", "page_size=100&" + filters + "&min_metraj=100&max_metraj=250"},
        {"q=(street)", "/get_all", "page_size=100&q=%D9%88%D9%84%DB%8C%D8%B9%D8%B5%D8%B1"},
        {"archived type 2", "/get_all", "page_size=100&status_mode=archived&property_type=2"},
        {"type 3 (/get_data/3)", "/get_data/3", "page_size=100"},
        {"customers", "/get_all_customers", "page_size=100"},
        {"customers q=(name)", "/get_all_customers", "page_size=100&q=%D8%B9%D9%84%DB%8C"},
        {"customers rent+budget", "/get_all_customers", "page_size=100&deal_type=rent&min_budget=20000000000"},
        {"customers location", "/get_all_customers", "page_size=100&location=%D9%88%D9%86%DA%A9"},
        {"transactions", "/api/transactions", "page_size=100"},
        {"transactions income", "/api/transactions", "page_size=100&type=income"},
        {"transactions half-year", "/api/transactions", "page_size=100&start=2025-01-01&end=2025-06-30"},
        {"transactions cat+drafts", "/api/transactions", "page_size=100&category_id=3&show_drafts=true"},
        {"invoices", "/api/invoices", "page_size=100"},
        {"invoices paid", "/api/invoices", "page_size=100&status=paid"},
        {"commissions", "/api/commissions", "page_size=100"},
        {"commissions agent+pending", "/api/commissions", "page_size=100&agent_id=0&status=pending"},
        {"activity log", "/activity_log", "page_size=100"},
        {"activity log (50 a page)", "/activity_log", "page_size=50"},
        {"bank account 1 transactions", "/api/bank-accounts/1/transactions", "page_size=100"},
        {"bank account 3 transactions", "/api/bank-accounts/3/transactions", "page_size=100"},
        {"contracts", "/get_all_contracts", "page_size=100"},
        {"rental contracts", "/api/rental-contracts", "page_size=100"},
        {"visits", "/api/visits", "page_size=100"},
        {"visits done", "/api/visits", "page_size=100&status=done"},
        {"visits agent 2+planned", "/api/visits", "page_size=100&agent_id=2&status=planned"},
        {"sms log", "/api/sms/log", "page_size=100"},
        {"sms log failed", "/api/sms/log", "page_size=100&status=failed"},
        {"sms log rent reminders", "/api/sms/log", "page_size=100&trigger=rent_reminder"},
    };
    // The pages of match-all and of the customers dashboard are measured by bench_matching, on an office whose
    // customers want what customers do: here each of 100,000 wants a budget that catches thousands of listings,
    // match-all takes minutes and a page of it runs to a hundred megabytes.
    if (!only.empty()) scenarios.clear();
    for (const auto& f : filtered) {
        if (!only.empty()) {
            bool wanted = false;
            // Splits the text at commas: "visits,sms" gives the parts at 0 and 7, then at becomes
            // 11 and the loop ends. min() turns "no more commas" into the end of the string. An
            // empty part, as after a trailing comma, is found in every label and so selects all
            // lists.
            for (size_t at = 0; at <= only.size();) {
                size_t comma = std::min(only.find(',', at), only.size());
                wanted = wanted || f.label.find(only.substr(at, comma - at)) != std::string::npos;
                at = comma + 1;
            }
            if (!wanted) continue;
        }
        // Asked only for total_pages, outside any timing. If the request fails or holds no number,
        // pages stays 1 and the list is measured on its first page twice.
        auto first = http.Get((f.path + "?page=1&" + f.query).c_str(), auth);
        int64_t pages = 1;
        if (first && first->status == 200) {
            auto doc = nlohmann::json::parse(first->body, nullptr, false);
            if (doc.is_object() && doc["total_pages"].is_number()) pages = doc["total_pages"].get<int64_t>();
        }
        scenarios.push_back({f.label + " page 1", f.path, "page=1&" + f.query});
        scenarios.push_back({f.label + " page " + std::to_string(pages) + " (last)", f.path,
                             "page=" + std::to_string(pages) + "&" + f.query});
    }
    if (only.empty()) {
        scenarios.push_back({"markers district box", "/api/markers",
                             "min_lat=35.700000&max_lat=35.740000&min_lng=51.380000&max_lng=51.440000"});
        scenarios.push_back({"markers city box", "/api/markers",
                             "min_lat=35.600000&max_lat=35.800000&min_lng=51.250000&max_lng=51.550000"});
    }

    std::printf("\n%-30s %12s %12s %8s %12s %8s %10s %8s\n", "query", "endpoint ms", "raw ms", "ratio",
                "new-conn ms", "ratio", "bytes", "rows");
    double worst = 0, worstFresh = 0, worstPage = 0;
    bool anyDiffers = false;
    for (const auto& s : scenarios) {
        std::string target = s.path + "?" + s.query;
        // Parsed once, before the rounds, so the raw figure does not include it.
        httplib::Request params = parseQuery(s.query);
        std::vector<double> httpMs, rawMs, freshMs;
        size_t bytes = 0;
        bool differs = false;
        std::string sampleRaw;
        // The first three rounds warm up caches and connections: their times are dropped, but
        // their answers are still compared. With 25 runs there are 28 rounds. The three ways of
        // asking take turns within a round, so a slow moment of the machine is not charged to one
        // of them alone.
        for (int i = 0; i < runs + 3; ++i) {
            auto t0 = Clock::now();
            auto r = http.Get(target.c_str(), auth);
            double e = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (!r || r->status != 200) {
                std::fprintf(stderr, "%s failed: %d\n", target.c_str(), r ? r->status : -1);
                stopServer(server);
                return 1;
            }
            t0 = Clock::now();
            auto f = fresh.Get(target.c_str(), auth);
            double fm = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (!f || f->status != 200) {
                std::fprintf(stderr, "%s failed on a new connection\n", target.c_str());
                stopServer(server);
                return 1;
            }
            t0 = Clock::now();
            // The timed call covers the count, the statement and the writing of the JSON text,
            // which is the part of the work it shares with the endpoint.
            std::string answer = rawAnswer(*rawConn, s.path, params);
            double w = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (i >= 3) {
                httpMs.push_back(e);
                rawMs.push_back(w);
                freshMs.push_back(fm);
            }
            bytes = r->body.size();
            // Every run: the first pages come through SQL, the later ones from the list's in-memory copy.
            if (answer != r->body || f->body != r->body) differs = true;
            sampleRaw = std::move(answer);
        }
        auto parsed = nlohmann::json::parse(sampleRaw, nullptr, false);
        // A bare array, as the markers give, is counted whole, and an object by its data array;
        // null data counts as 0 rows.
        size_t rows = parsed.is_array() ? parsed.size() : parsed.is_object() && parsed["data"].is_array() ? parsed["data"].size() : 0;
        double e = medianMs(httpMs), w = medianMs(rawMs), fm = medianMs(freshMs);
        // The raw median is the base of both ratios: 3.0 ms at the endpoint against 2.0 ms raw
        // gives 1.50, just within the target. A raw time of 0 gives 0 instead of a division by
        // zero.
        double ratio = w > 0 ? e / w : 0, freshRatio = w > 0 ? fm / w : 0;
        if (differs) {
            std::fprintf(stderr, "warning: %s answers differ\n", s.label.c_str());
            anyDiffers = true;
        }
        // The markers return all rows of a box and not a page, so they stay out of the 10 ms page
        // target.
        if (s.path != "/api/markers") worstPage = std::max(worstPage, e);
        worst = std::max(worst, ratio);
        worstFresh = std::max(worstFresh, freshRatio);
        std::printf("%-30s %12.2f %12.2f %8.2f %12.2f %8.2f %10zu %8zu\n", s.label.c_str(), e, w, ratio, fm, freshRatio, bytes,
                    rows);
    }
    std::printf("\nmedian of %d runs each; target: endpoint <= 1.5 x raw; worst ratio %.2f kept-alive (%s), "
                "%.2f on new connections (%s)\n",
                runs, worst, worst <= 1.5 ? "met" : "NOT met", worstFresh, worstFresh <= 1.5 ? "met" : "NOT met");
    std::printf("paged lists: slowest page %.2f ms; target: any page <= 10 ms (%s); answers %s\n", worstPage,
                worstPage <= 10 ? "met" : "NOT met", anyDiffers ? "DIFFER from the in-process SQL" : "identical to the in-process SQL");

    // The first page after a change: the in-memory copy no longer holds, so the page is read through SQL
    // while the copy is rebuilt in the background.
    if (only.empty()) {
        std::vector<double> ms;
        const std::string target = "/get_all?page=1&page_size=100&" + filters;
        for (int i = 0; i < 7; ++i) {
            // Sets the price to itself: the database sees a write, yet the data stays the same, so
            // the rounds that follow ask for an unchanged list. Each round touches another row,
            // from 1 to 7.
            db::Statement touch(*rawConn, "UPDATE melk SET price = price WHERE rowid = ?");
            touch.bind(1, static_cast<int64_t>(1 + i));
            touch.run();
            auto t0 = Clock::now();
            auto r = http.Get(target.c_str(), auth);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!r || r->status != 200) std::fprintf(stderr, "%s failed after a write\n", target.c_str());
            // Gives the background rebuild time to finish, so that the next write again meets a
            // copy in place.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        std::printf("filtered page 1 just after a write (through SQL): %.2f ms median of %zu\n", medianMs(ms), ms.size());
        std::vector<double> builds;
        for (int i = 0; i < 5; ++i) {
            db::Statement touch(*rawConn, "UPDATE melk SET price = price WHERE rowid = 1");
            touch.run();
            // A new copy object for each round, so that rebuild() starts from nothing. Making the
            // object is left outside the timed part.
            auto index = std::make_shared<db::ListCopy>(*raw, properties::propertyCopySource());
            auto t0 = Clock::now();
            if (!index->rebuild()) std::fprintf(stderr, "in-memory copy not built\n");
            builds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::printf("rebuilding the in-memory copy of %d properties: %.1f ms median of %zu\n", count, medianMs(builds),
                    builds.size());
    }
    // The server has to be gone before its data folder is removed. A folder named by --keep stays
    // for the next run.
    stopServer(server);
    if (keep.empty()) std::filesystem::remove_all(dir);
    // Missed targets and differing answers are told in the printed text alone; the exit status is
    // 0 for any run that gets this far.
    return 0;
}
