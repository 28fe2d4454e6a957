// The archive run: counts, moves, containment of one property's failure, and the image folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/archive.h"
#include "tests/test_server.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;

// Two sold properties with their dependants and one available property that must stay.
const char* kFixture = R"SQL(
INSERT INTO customers (id, first_name, last_name, phone1_new) VALUES (11, 'Owner', 'One', '0911'), (12, 'Buyer', 'Two', '0912'),
  (13, 'Payer', 'Three', '0913');
INSERT INTO melk (Type, address, lat, lng, status, customer_id, sold_to_customer_id, share_cloud) VALUES
  ('1', 'sold one', 35.5, 51.5, 'sold', 11, 12, 1),
  ('1', 'rented two', 35.6, 51.6, 'rented', 0, 0, 1),
  ('1', 'still for sale', 35.7, 51.7, 'available', 0, 0, 1),
  ('1', 'no status', 35.8, 51.8, NULL, 0, 0, 1);
INSERT INTO invoices (id, invoice_number, customer_id, property_lat, property_lng, total_amount) VALUES
  (1, 'INV-1', 13, 35.5, 51.5, 100), (2, 'INV-2', 12, 35.5, 51.5, 200), (3, 'INV-3', 0, 35.7, 51.7, 50);
INSERT INTO invoice_items (invoice_id, description, total) VALUES (1, 'a', 100), (2, 'b', 200), (3, 'c', 50);
INSERT INTO invoice_payments (invoice_id, transaction_id, bank_account_id, amount) VALUES (1, 1, 1, 100);
INSERT INTO commissions (agent_id, invoice_id, commission_amount) VALUES (1, 2, 20), (1, 3, 5);
INSERT INTO transactions (id, amount, property_lat, property_lng) VALUES (1, 100, 35.5, 51.5), (2, 7, 35.6, 51.6),
  (3, 9, 35.7, 51.7);
INSERT INTO contracts (template_id, property_lat, property_lng, content) VALUES (0, 35.6, 51.6, 'lease');
INSERT INTO property_images (property_lat, property_lng, file_path, original_name, mime_type, file_size)
  VALUES (35.5, 51.5, 'uploads/35_500000_51_500000/x.jpg', 'x.jpg', 'image/jpeg', 3);
)SQL";

// Each test gets a fresh object, and so its own server and its own load of the fixture rows.
class ArchiveRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs in this process so failPropertyForTesting reaches the same global the server reads.
        // Started before the fixture is loaded, which needs the tables to exist.
        ASSERT_TRUE(server.startInProcess()) << server.lastError();
        std::string err;
        ASSERT_TRUE(testing::execSql(server.file("database.db"), kFixture, &err)) << err;
        // The folder name is what folderName gives for 35.5, 51.5; any other spelling would not be
        // found by the run.
        fs::create_directories(server.file("uploads/35_500000_51_500000"));
        std::ofstream(server.file("uploads/35_500000_51_500000/x.jpg")) << "jpg";
        token = server.loginAdmin();
    }
    // Reads the database file itself rather than the server's answer, so the tests check what was
    // stored.
    std::string main(const std::string& sql) { return testing::querySql(server.file("database.db"), sql); }
    std::string arch(const std::string& sql) { return testing::querySql(server.file("archive.db"), sql); }
    TestServer server;
    std::string token;
};

TEST_F(ArchiveRun, DryRunCountsWhatARealRunMoves) {
    auto dry = server.post("/api/archive/run", {{"dry_run", true}}, token);
    ASSERT_EQ(dry.status, 200) << dry.body;
    // Inactive are sold one and rented two. INV-1 and INV-2 lie at the first, the commission of 20
    // hangs on invoice 2, and transactions 1 and 2 belong to one property each. INV-3 and its
    // commission of 5 are at an available property.
    EXPECT_EQ(dry.json(), (nlohmann::json{{"dry_run", true}, {"inactive_properties", 2}, {"invoices", 2},
                                          {"commissions", 1}, {"transactions", 2}}));
    EXPECT_EQ(main("SELECT COUNT(*) FROM melk"), "4");  // nothing moved

    auto run = server.post("/api/archive/run", {{"dry_run", false}}, token);
    ASSERT_EQ(run.status, 200) << run.body;
    // Same four numbers as the dry run, though countMain uses one query and archiveOne adds them
    // up per property.
    EXPECT_EQ(run.json(), (nlohmann::json{{"status", "ok"}, {"archived_properties", 2}, {"archived_invoices", 2},
                                          {"archived_commissions", 1}, {"archived_transactions", 2}}));

    // Main keeps only the available properties (a NULL status counts as available) and their rows.
    EXPECT_EQ(main("SELECT group_concat(address, '|') FROM (SELECT address FROM melk ORDER BY lat)"),
              "still for sale|no status");
    EXPECT_EQ(main("SELECT group_concat(invoice_number) FROM invoices"), "INV-3");
    EXPECT_EQ(main("SELECT COUNT(*) FROM invoice_items"), "1");
    EXPECT_EQ(main("SELECT COUNT(*) FROM invoice_payments"), "0");
    // The 5 left is on INV-3; the sum comes back as a real number, hence 5.0.
    EXPECT_EQ(main("SELECT SUM(commission_amount) FROM commissions"), "5.0");
    EXPECT_EQ(main("SELECT group_concat(id) FROM transactions"), "3");
    EXPECT_EQ(main("SELECT COUNT(*) FROM contracts"), "0");
    EXPECT_EQ(main("SELECT COUNT(*) FROM property_images"), "0");

    // The archive has them, with their ids, and every customer involved.
    EXPECT_EQ(arch("SELECT group_concat(address, '|') FROM (SELECT address FROM melk ORDER BY lat)"), "sold one|rented two");
    EXPECT_EQ(arch("SELECT group_concat(id) FROM (SELECT id FROM invoices ORDER BY id)"), "1,2");
    EXPECT_EQ(arch("SELECT COUNT(*) FROM invoice_items"), "2");
    EXPECT_EQ(arch("SELECT COUNT(*) FROM invoice_payments"), "1");
    EXPECT_EQ(arch("SELECT COUNT(*) FROM commissions"), "1");
    EXPECT_EQ(arch("SELECT group_concat(id) FROM (SELECT id FROM transactions ORDER BY id)"), "1,2");
    EXPECT_EQ(arch("SELECT content FROM contracts"), "lease");
    // 13 is tied to the sale only as the customer of INV-1, so this also covers the invoice part
    // of the customer search. id > 10 leaves out other customers the file may hold.
    EXPECT_EQ(arch("SELECT group_concat(id) FROM (SELECT id FROM customers WHERE id > 10 ORDER BY id)"), "11,12,13");
    EXPECT_TRUE(fs::exists(server.file("uploads_archive/35_500000_51_500000/x.jpg")));
    EXPECT_FALSE(fs::exists(server.file("uploads/35_500000_51_500000")));

    // A backup was made first; status and the activity row record the run.
    EXPECT_EQ(server.get("/api/backups", token).json()["backups"].size(), 1u);
    auto status = server.get("/api/archive/status", token).json();
    EXPECT_EQ(status["main"]["inactive"], 0);
    EXPECT_EQ(status["main"]["total"], 2);
    EXPECT_EQ(status["archive"]["total"], 2);
    // Archived rows keep their status, so in the archive both of them count as inactive.
    EXPECT_EQ(status["archive"]["inactive"], 2);
    EXPECT_FALSE(status["last_archive_at"].get<std::string>().empty());
    EXPECT_EQ(main("SELECT entity_id FROM activity_log WHERE action='archive'"), "2 properties");

    // Nothing left: the plain answer with its message.
    auto again = server.post("/api/archive/run", nlohmann::json::object(), token);
    EXPECT_EQ(again.json()["message"], "no inactive properties to archive");
    EXPECT_EQ(again.json()["archived_properties"], 0);
}

TEST_F(ArchiveRun, OnePropertysFailureRollsBackOnlyThatProperty) {
    // Same values as in the fixture text, since the hook compares doubles exactly.
    archive::failPropertyForTesting(35.6, 51.6);
    auto run = server.post("/api/archive/run", nlohmann::json::object(), token);
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.json()["archived_properties"], 1);
    // The failed property keeps its row, transaction and contract in main, and nothing of it
    // reaches the archive's melk.
    EXPECT_EQ(main("SELECT COUNT(*) FROM melk WHERE lat=35.6"), "1");
    EXPECT_EQ(main("SELECT COUNT(*) FROM transactions WHERE id=2"), "1");
    EXPECT_EQ(main("SELECT COUNT(*) FROM contracts"), "1");
    EXPECT_EQ(arch("SELECT COUNT(*) FROM melk WHERE lat=35.6"), "0");
    // The sold property is archived all the same, so the failure did not stop the loop.
    EXPECT_EQ(main("SELECT COUNT(*) FROM melk WHERE lat=35.5"), "0");
    // The hook cannot be emptied and outlives the test's server, so it is aimed at coordinates no
    // fixture row has.
    archive::failPropertyForTesting(-999, -999);
}

TEST_F(ArchiveRun, RefusalsAndPermissions) {
    // Broken JSON has to go as raw text, so the token header is given by hand.
    EXPECT_EQ(server.request("POST", "/api/archive/run", "{bad", {{"Authorization", "Bearer " + token}}).status, 400);
    EXPECT_EQ(server.post("/api/archive/run", {{"dry_run", "yes"}}, token).status, 400);
    // All four rows are still there, so neither refused request started a run.
    EXPECT_EQ(main("SELECT COUNT(*) FROM melk"), "4");
}

TEST(ArchiveStart, ReferenceDataIsCopiedAtEveryStart) {
    TestServer server;
    // The first start sets up both files; the server is then stopped so the rows can be written
    // while it is not running.
    ASSERT_TRUE(server.start());
    server.stop();
    ASSERT_TRUE(testing::execSql(server.file("database.db"),
                                 "INSERT INTO customers (id, first_name) VALUES (5, 'New');"
                                 "INSERT INTO types (id, name, icon) VALUES (2, 'Flat', 'home');"
                                 "INSERT INTO bank_accounts (id, name) VALUES (3, 'Melli');"));
    // Both ids exist in main too, with other names, to show the two conflict rules side by side.
    ASSERT_TRUE(testing::execSql(server.file("archive.db"),
                                 "INSERT INTO customers (id, first_name) VALUES (5, 'Old');"
                                 "INSERT INTO bank_accounts (id, name) VALUES (3, 'Archived name');"));
    std::string dir = server.dir();
    ASSERT_TRUE(server.start({}, {}, dir));
    auto arch = [&](const std::string& sql) { return testing::querySql(server.file("archive.db"), sql); };
    EXPECT_EQ(arch("SELECT first_name FROM customers WHERE id=5"), "New");         // replaced
    EXPECT_EQ(arch("SELECT name FROM bank_accounts WHERE id=3"), "Archived name");  // kept
    // Type 2 had no row in the archive, so IGNORE inserts it.
    EXPECT_EQ(arch("SELECT name FROM types WHERE id=2"), "Flat");
    EXPECT_EQ(arch("SELECT username FROM agents WHERE id=1"), "admin");
    EXPECT_TRUE(fs::is_directory(server.file("uploads_archive")));
}

// Comparing every customer with its copy grows with the office, so a start does it only when some program
// added or changed a customer of the main file since the last copy.
TEST(ArchiveStart, CustomersAreComparedOnlyAfterTheyChanged) {
    TestServer server;
    ASSERT_TRUE(server.start());
    server.stop();
    const std::string dir = server.dir();
    auto arch = [&](const std::string& sql) { return testing::querySql(server.file("archive.db"), sql); };
    // Written while the server is down, so what notes the change must sit in the file itself.
    ASSERT_TRUE(testing::execSql(server.file("database.db"), "INSERT INTO customers (id, first_name) VALUES (5, 'New')"));
    ASSERT_TRUE(server.start({}, {}, dir));
    server.stop();
    // The start copied the customer and cleared the marker, which the next step depends on.
    ASSERT_EQ(arch("SELECT first_name FROM customers WHERE id=5"), "New");
    // A copy edited behind the server's back is left alone while the main file's customers stay as they were ...
    ASSERT_TRUE(testing::execSql(server.file("archive.db"), "UPDATE customers SET first_name = 'Edited' WHERE id = 5"));
    ASSERT_TRUE(server.start({}, {}, dir));
    server.stop();
    // Edited survives, which proves the comparison was skipped: had it run, the row would differ
    // and be replaced.
    EXPECT_EQ(arch("SELECT first_name FROM customers WHERE id=5"), "Edited");
    // ... and replaced once any customer of the main file is written, by any program.
    ASSERT_TRUE(testing::execSql(server.file("database.db"), "UPDATE customers SET last_name = 'X' WHERE id = 5"));
    ASSERT_TRUE(server.start({}, {}, dir));
    // Only last_name was changed in main, yet first_name returns to New as well, because REPLACE
    // writes the whole row.
    EXPECT_EQ(arch("SELECT first_name || ' ' || last_name FROM customers WHERE id=5"), "New X");
    // The key is written out, so it must equal kCustomersChangedMarker. 0 shows the copy finished
    // and cleared it again.
    EXPECT_EQ(testing::querySql(server.file("database.db"),
                                "SELECT value FROM app_settings WHERE key = 'customers_changed_since_archive_copy'"),
              "0");
}

}  // namespace
}  // namespace dravo
