// The demonstration office: refusal over existing data, identical re-seeding, and data that hangs together.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "tests/test_server.h"
#include "zones/zone_geometry.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestServer;

// Every business row, without the columns that record when it was written.
std::string businessDump(const std::string& file) {
    // activity_log and app_settings are not among these, so differences there do not affect the
    // comparison.
    static const char* kTables[] = {"types",          "agents",          "agent_permissions", "melk",
                                    "property_images", "customers",       "contracts",         "transaction_categories",
                                    "bank_accounts",  "transactions",    "invoices",          "invoice_items",
                                    "invoice_payments", "commissions",   "agent_salary_config", "salary_advances",
                                    "zones",          "zone_agents",     "sms_log"};
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string out;
    for (const char* t : kTables) {
        sqlite3_stmt* st = nullptr;
        // Ordering by rowid makes the order of insertion part of the comparison, not just the set
        // of rows.
        sqlite3_prepare_v2(db, (std::string("SELECT * FROM \"") + t + "\" ORDER BY rowid").c_str(), -1, &st, nullptr);
        out += std::string("#") + t + "\n";
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                std::string name = sqlite3_column_name(st, c);
                // Passwords are salted afresh at every run; their check is below.
                if (name == "created_at" || name == "updated_at" || name == "last_login" || name == "sent_at" ||
                    name == "password")
                    continue;
                const unsigned char* v = sqlite3_column_text(st, c);
                // NULL is spelled out so that it differs from an empty string.
                out += name + "=" + (v ? reinterpret_cast<const char*>(v) : "NULL") + ";";
            }
            out += "\n";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Runs the server program once in seeding mode and returns its exit code: 0 for success, 1 for a
// refusal or failure. The reset flag is added to the seeding flag and does not replace it.
int seed(const std::string& dir, bool reset, std::string& output) {
    std::vector<std::string> args = {"--seed-demo"};
    if (reset) args.push_back("--seed-demo-reset");
    return TestServer::runOnce(dir, args, {{"DRAVO_ADMIN_PASSWORD", "demo-pass"}}, output);
}

// Four runs over one directory: a first seeding, a refused one, and two with reset. The dump taken
// after the first is the yardstick for the rest.
TEST(SeedDemo, SeedsRefusesAndReseedsIdentically) {
    TempDir dir;
    std::string out;
    ASSERT_EQ(seed(dir.path(), false, out), 0) << out;
    EXPECT_NE(out.find("seed-demo: seeding demo dataset …"), std::string::npos) << out;
    // Nine agents are the eight demonstration agents and the administrator.
    EXPECT_NE(out.find("seed-demo: done — 200 properties, 110 customers, 9 agents."), std::string::npos) << out;
    std::string db = dir.file("database.db");
    std::string first = businessDump(db);

    // A second run without reset refuses and changes nothing.
    std::string again;
    EXPECT_EQ(seed(dir.path(), false, again), 1);
    EXPECT_NE(again.find("seed-demo: database already holds 200 properties — refusing to seed over it."),
              std::string::npos)
        << again;
    EXPECT_NE(again.find("seed-demo failed: database not empty"), std::string::npos) << again;
    EXPECT_EQ(businessDump(db), first);

    // Two runs with reset produce the same business data.
    std::string r1, r2;
    ASSERT_EQ(seed(dir.path(), true, r1), 0) << r1;
    std::string afterFirstReset = businessDump(db);
    ASSERT_EQ(seed(dir.path(), true, r2), 0) << r2;
    EXPECT_EQ(businessDump(db), afterFirstReset);
    // Holds only because the wipe also clears the id counters; otherwise the new rows would carry
    // higher ids than the first seeding.
    EXPECT_EQ(afterFirstReset, first);
}

// Seeds once and then checks with SQL that the tables agree with one another, ending with a real
// login.
TEST(SeedDemo, DataHangsTogether) {
    TempDir dir;
    std::string out;
    ASSERT_EQ(seed(dir.path(), false, out), 0) << out;
    std::string db = dir.file("database.db");
    auto q = [&](const std::string& sql) { return testing::querySql(db, sql); };

    // Uses the same six decimals as the seeder, so 200 distinct texts mean that no two properties
    // share a folder or a log id.
    EXPECT_EQ(q("SELECT COUNT(DISTINCT printf('%f,%f', lat, lng)) FROM melk"), "200");
    EXPECT_EQ(q("SELECT COUNT(DISTINCT phone1_new) FROM customers"), "110");
    EXPECT_EQ(q("SELECT COUNT(DISTINCT national_id_new) FROM customers"), "110");
    EXPECT_EQ(q("SELECT COUNT(*) FROM activity_log WHERE action='create' AND entity_type='property'"), "200");
    EXPECT_EQ(q("SELECT COUNT(*) FROM agents WHERE role='agent' AND notes='حساب نمایشی دمو' AND phone GLOB "
                "'09[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]' AND length(national_id)=10"),
              "8");
    EXPECT_EQ(q("SELECT value FROM app_settings WHERE key='demo_seeded'"), "1");
    // The eight agents share one password, so nine different hashes show that each account has its
    // own salt.
    EXPECT_EQ(q("SELECT COUNT(DISTINCT password) FROM agents WHERE password LIKE '$argon2id$%'"), "9");
    EXPECT_EQ(q("SELECT value FROM app_settings WHERE key='default_city_lat'"), "35.7650");

    // Every customer's criteria admit the listing they were taken from: some property fits each one.
    EXPECT_EQ(q("SELECT COUNT(*) FROM customers c WHERE NOT EXISTS (SELECT 1 FROM melk m WHERE "
                "CAST(m.Type AS INTEGER) = CAST(c.desired_type AS INTEGER) AND m.deal_type = c.desired_deal_type AND "
                "CAST(m.metraj AS REAL) BETWEEN c.size_min AND c.size_max AND "
                "(m.deal_type = 'rental' OR m.price BETWEEN c.budget_min AND c.budget_max))"),
              "0");

    // Balances equal the opening balance plus the confirmed movements on each account.
    EXPECT_EQ(q("SELECT COUNT(*) FROM bank_accounts b WHERE abs(b.current_balance - (b.initial_balance + "
                "COALESCE((SELECT SUM(CASE WHEN t.type='income' THEN t.amount ELSE -t.amount END) FROM transactions t "
                "WHERE t.bank_account_id = b.id AND t.status != 'draft'), 0))) > 0.001"),
              "0");
    // How many deals close depends on the random draws, so these checks ask only that there are
    // some.
    EXPECT_NE(q("SELECT COUNT(*) FROM invoices"), "0");
    EXPECT_NE(q("SELECT COUNT(*) FROM commissions"), "0");
    EXPECT_NE(q("SELECT COUNT(*) FROM invoice_payments"), "0");
    // An invoice without payments must show 0, which is what COALESCE supplies when the sum is
    // NULL.
    EXPECT_EQ(q("SELECT COUNT(*) FROM invoices i WHERE abs(i.paid_amount - COALESCE((SELECT SUM(p.amount) FROM "
                "invoice_payments p WHERE p.invoice_id = i.id), 0)) > 0.001"),
              "0");
    // Advances are repaid from a real Persian month, so the screens can deduct them.
    EXPECT_NE(q("SELECT COUNT(*) FROM salary_advances"), "0");
    EXPECT_EQ(q("SELECT COUNT(*) FROM salary_advances WHERE repay_month NOT BETWEEN 1 AND 12 OR repay_year < 1400"),
              "0");

    // Placeholder photographs are real JPEG files where their rows say.
    std::string path = q("SELECT file_path FROM property_images LIMIT 1");
    // Stops the test here, since without a path there is no photograph to open.
    ASSERT_FALSE(path.empty());
    std::ifstream jpg(dir.file(path), std::ios::binary);
    // Starts as zeros, so a missing or too short file fails the checks below. A JPEG file opens
    // with FF D8 and the FF of its next marker.
    unsigned char magic[3] = {};
    jpg.read(reinterpret_cast<char*>(magic), 3);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
    EXPECT_EQ(magic[2], 0xFF);
    EXPECT_EQ(q("SELECT COUNT(*) FROM property_images WHERE file_path NOT LIKE 'uploads/%/demo_%.jpg' OR "
                "mime_type != 'image/jpeg'"),
              "0");

    // Zones never overlap one another.
    std::vector<std::string> zones;
    for (int id = 1; id <= 4; ++id) zones.push_back(q("SELECT geojson FROM zones WHERE id=" + std::to_string(id)));
    // Starting b after a compares each pair once, six in all for four zones.
    for (size_t a = 0; a < zones.size(); ++a)
        for (size_t b = a + 1; b < zones.size(); ++b) EXPECT_FALSE(zones::zonesOverlap(zones[a], zones[b]));

    EXPECT_EQ(q("SELECT COUNT(DISTINCT trigger) FROM sms_log"), "6");
    // Failed messages have an empty recid, so only sent ones are held to the pattern of R and
    // eight digits.
    EXPECT_EQ(q("SELECT COUNT(*) FROM sms_log WHERE status='sent' AND recid NOT GLOB 'R[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'"),
              "0");

    // The demonstration administrator logs in with the configured password.
    TestServer server;
    // Starts on the seeded directory with the same password variable that seed passed, so the
    // login below must match the stored hash.
    ASSERT_TRUE(server.start({}, {{"DRAVO_ADMIN_PASSWORD", "demo-pass"}}, dir.path()));
    EXPECT_FALSE(server.login("admin", "demo-pass").empty());
}

// Makes a late step fail and checks both halves of the cleanup: the database through its rollback,
// and the folders through their removal.
TEST(SeedDemo, AFailedSeedingLeavesNoImageFoldersBehind) {
    TempDir dir;
    {
        // Starting the server once creates the database with its tables, which the trigger below
        // needs. The block ends it before the seeding run opens the same file.
        TestServer server;
        ASSERT_TRUE(server.start({}, {}, dir.path())) << server.lastError();
    }
    // Zones come after the photographs: a zones table that refuses rows makes the run fail late.
    std::string err;
    // The trigger aborts the first zone insert. By then properties has already written
    // photographs, so there are folders to remove.
    ASSERT_TRUE(testing::execSql(dir.file("database.db"),
                                 "CREATE TRIGGER refuse_zones BEFORE INSERT ON zones BEGIN SELECT RAISE(ABORT, "
                                 "'zones refused'); END;",
                                 &err))
        << err;
    std::string out;
    ASSERT_EQ(seed(dir.path(), false, out), 1) << out;
    // Shows the path of the message: the trigger's text, with the step name put in front by run
    // and the program's prefix before that.
    EXPECT_NE(out.find("seed-demo failed: zones: zones refused"), std::string::npos) << out;
    // Properties were inserted before the failure, so a count of 0 shows that they were rolled
    // back.
    EXPECT_EQ(testing::querySql(dir.file("database.db"), "SELECT COUNT(*) FROM melk"), "0");
    std::vector<std::string> left;
    std::error_code ec;
    // With the error code, a missing uploads folder gives an empty loop instead of an exception,
    // and counts as nothing left behind.
    for (const auto& entry : fs::directory_iterator(dir.file("uploads"), ec)) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << left.size() << " folders left, e.g. " << (left.empty() ? "" : left[0]);
}

}  // namespace
}  // namespace dravo
