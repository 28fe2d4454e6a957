// Restoring the office database from a backup: over HTTP, from the command line, refused files and names,
// and a server killed in the middle of a restore.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "backups/removable_drives.h"
#include "core/context.h"
#include "crypto/crypto.h"
#include "tests/test_server.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using testing::querySql;
using testing::TempDir;
using testing::TestServer;

// Takes the place of real drive detection in the server's context. It reports a single drive at
// the given folder and answers 1 << 30 (1073741824) free bytes for whatever path is asked, so a
// plain temporary folder can play the removable drive and lack of space cannot disturb a test.
class OneDrive : public backups::DriveProvider {
public:
    explicit OneDrive(std::string root) : root_(std::move(root)) {}
    std::vector<backups::Drive> removableDrives() override { return {{root_, "USB", 1 << 30, 1 << 30, true}}; }
    int64_t freeBytes(const std::string&) override { return 1 << 30; }

private:
    std::string root_;
};

// Reads in binary mode, so tests can compare contents byte for byte. A file that cannot be opened
// gives an empty string, not an error; the log polling further down relies on that.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The string's own length decides what is written, so zero bytes inside a
// database image go through unchanged.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Creates the customer through the HTTP route and returns the id the server gave. The check is
// EXPECT because ASSERT cannot be used in a function that returns a value; an answer object
// without an id gives 0.
int64_t createCustomer(TestServer& server, const std::string& token, const std::string& phone) {
    auto r = server.post("/create_customer", {{"first", "نرگس"}, {"last", "امینی"}, {"phone1", phone}}, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("id", int64_t{0});
}

// Returns the bare file name. Callers put "backups/" before it to reach the file, or send it as it
// is in a restore request.
std::string makeBackup(TestServer& server, const std::string& token) {
    auto r = server.post("/api/backups", nlohmann::json::object(), token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("file", std::string());
}

// Asks the database file directly and not the server, so it also works after the restore has ended
// the sessions and while no server is running.
bool customerExists(TestServer& server, int64_t id) {
    return querySql(server.file("database.db"), "SELECT COUNT(*) FROM customers WHERE id=" + std::to_string(id)) == "1";
}

// A set makes two snapshots of the folder comparable whatever order the directory is walked in.
// Subfolders and links count too, not only backup files.
std::set<std::string> backupNames(TestServer& server) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(server.file("backups"))) out.insert(e.path().filename().string());
    return out;
}

// No journal, no candidate copy and no log kept aside once a restore is over, whichever way it ended.
void expectNoRestoreLeftovers(TestServer& server) {
    // EXPECT goes on after a failure, so one run names every leftover file.
    for (const char* f : {"restore.journal", "database.db.restoring", "database.db.restoring-wal",
                          "database.db-wal.before-restore"})
        EXPECT_FALSE(fs::exists(server.file(f))) << f;
}

// gtest builds a new fixture for each test, so each one has its own server, drive folder and
// administrator session, and ending sessions or damaging backups in one test cannot reach another.
class RestoreHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server.startInProcess()) << server.lastError();
        // Setting the provider needs the server's context in this process, which is why the
        // fixture uses startInProcess. It must be in place before a test names the drive in a
        // request.
        server.context()->drives = std::make_shared<OneDrive>(usb.path());
        admin = server.loginAdmin();
    }
    TestServer server;
    TempDir usb;
    std::string admin;
};

TEST_F(RestoreHttp, ADeletedCustomerComesBackAndEveryoneLogsInAgain) {
    int64_t id = createCustomer(server, admin, "09121110001");
    std::string backup = makeBackup(server, admin);
    ASSERT_EQ(server.del("/delete_customer/" + std::to_string(id), admin).status, 200);
    ASSERT_FALSE(customerExists(server, id));
    // A second login by the same administrator. With the fixture's token that makes two open
    // sessions, hence the 2 expected in sessions_ended.
    std::string other = server.loginAdmin();

    auto r = server.post("/api/backups/restore", {{"name", backup}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["restored"], backup);
    std::string safety = j["safety_backup"];
    // The match covers the whole name: eight digits, a dash, six digits and an optional numbered
    // ending such as "_2" before ".db".
    EXPECT_TRUE(std::regex_match(safety, std::regex(R"(dravo-before-restore-\d{8}-\d{6}(_\d+)?\.db)"))) << safety;
    EXPECT_EQ(j["sessions_ended"], 2);

    EXPECT_TRUE(customerExists(server, id));
    // The safety backup holds the office as it was just before: without the customer.
    EXPECT_EQ(querySql(server.file("backups/" + safety), "SELECT COUNT(*) FROM customers WHERE id=" + std::to_string(id)),
              "0");
    // Both tokens are refused, including the one that asked for the restore, so the rest of the
    // test needs a new login.
    EXPECT_EQ(server.get("/me", admin).status, 401);
    EXPECT_EQ(server.get("/me", other).status, 401);
    std::string again = server.loginAdmin();
    ASSERT_FALSE(again.empty());
    // The earlier check read the file on disk. This one goes through the server and shows that it
    // answers from the restored data and not from the database it had open before.
    auto list = server.get("/get_all_customers", again);
    EXPECT_NE(list.body.find("09121110001"), std::string::npos) << list.body;
    // It is listed with the other backups, and the restored database records who restored what.
    nlohmann::json backups = server.get("/api/backups", again).json();  // kept alive for the loop
    bool listed = false;
    for (const auto& b : backups["backups"]) listed |= b["name"] == safety;
    EXPECT_TRUE(listed) << backups.dump();
    // The row is looked up in the restored file. An entry written only to the old database would
    // have gone out with it, so the record has to reach the new one.
    EXPECT_EQ(querySql(server.file("database.db"),
                       "SELECT entity_id FROM activity_log WHERE action='restore' AND entity_type='backup'"),
              backup);
    expectNoRestoreLeftovers(server);
}

// A backup from before the right existed: the restored office is prepared as a start would prepare it,
// so its administrators receive the new default right.
TEST_F(RestoreHttp, ABackupOlderThanTheRestoreRightGivesItToAdministrators) {
    std::string backup = makeBackup(server, admin);
    std::string file = server.file("backups/" + backup);
    // With exceptions turned off, text that is not JSON gives a discarded value, and the next
    // check fails the test instead of a throw ending it.
    auto merged = nlohmann::json::parse(
        querySql(file, "SELECT value FROM app_settings WHERE key='permission_defaults_merged'"), nullptr, false);
    ASSERT_TRUE(merged.is_object());
    // Taking the right out of each role's list makes the backup look as if its defaults had been
    // merged before the right existed.
    for (auto& [role, list] : merged.items())
        list.erase(std::remove(list.begin(), list.end(), "admin:manage_backups"), list.end());
    // Both changes go into the backup file, not the live database. Agent 1 gets an explicit list
    // without the right, so finding it there after the restore means the restore added it.
    ASSERT_TRUE(testing::execSql(file, "UPDATE app_settings SET value='" + merged.dump() +
                                           "' WHERE key='permission_defaults_merged';"
                                           "INSERT OR REPLACE INTO agent_permissions (agent_id, permissions) "
                                           "VALUES (1, '[\"tab:settings\",\"settings:read\"]');"));
    ASSERT_EQ(server.post("/api/backups/restore", {{"name", backup}}, admin).status, 200);
    auto perms = server.get("/agents/1/permissions", server.loginAdmin()).json()["permissions"];
    // JSON arrays compare in order: the two stored rights must stay first and the added one must
    // come last.
    EXPECT_EQ(perms, (nlohmann::json{"tab:settings", "settings:read", "admin:manage_backups"}));
}

TEST_F(RestoreHttp, ACopyOnTheDriveCanBeRestored) {
    int64_t id = createCustomer(server, admin, "09121110002");
    // Choosing the drive comes first, since the sync request that follows has an empty body and
    // names no drive.
    ASSERT_EQ(server.put("/api/backups/usb", {{"drive", usb.path()}}, admin).status, 200);
    auto sync = server.post("/api/backups/usb/sync", nlohmann::json::object(), admin);
    ASSERT_EQ(sync.status, 200) << sync.body;
    std::string copy = sync.json()["file"];
    auto copies = server.get("/api/backups/usb", admin).json()["copies"];
    ASSERT_FALSE(copies.empty());
    ASSERT_EQ(server.del("/delete_customer/" + std::to_string(id), admin).status, 200);
    // Keep only the drive's copy, so the restore can only have come from there.
    for (const auto& e : fs::directory_iterator(server.file("backups"))) fs::remove(e.path());

    // The name is looked up on the given drive. The backups folder is empty by now, so falling
    // back to it could not succeed.
    auto r = server.post("/api/backups/restore", {{"drive", usb.path()}, {"name", copy}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["drive"], usb.path());
    EXPECT_TRUE(customerExists(server, id));
}

// Files that are no office backup are refused before anything happens: the data, the backups and the
// sessions stay as they were.
TEST_F(RestoreHttp, DamagedAndForeignFilesAreRefusedWithNothingChanged) {
    int64_t id = createCustomer(server, admin, "09121110003");
    std::string good = readFile(server.file("backups/" + makeBackup(server, admin)));
    // More than 8192 bytes guarantees that there is something after the first 4096 to overwrite,
    // and that the half-length copy still keeps at least those first 4096 bytes.
    ASSERT_GT(good.size(), 8192u);
    std::string corrupt = good;  // header intact, every page after the first overwritten
    // Only the low byte of the result is kept. At i = 4096, i * 7 is 28672, whose low byte is 0,
    // giving 0xA5; at 4097 the low byte is 7, giving 0xA2. The length does not change, so this
    // case is refused as damaged and not as incomplete.
    for (size_t i = 4096; i < corrupt.size(); ++i) corrupt[i] = static_cast<char>(0xA5 ^ (i * 7));
    TempDir other;
    // Both files made here are sound SQLite databases, so only their tables can give them away.
    // The first shares no table with the office, while the second has melk and customers but no
    // agents.
    testing::execSql(other.file("foreign.db"), "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                                               "INSERT INTO notes (body) VALUES ('not an office');");
    testing::execSql(other.file("half.db"), "CREATE TABLE melk (lat REAL, lng REAL); CREATE TABLE customers (id INTEGER);");
    // The exact message is part of each case, so a file refused for the wrong reason fails too.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"corrupt.db", corrupt, "فایل پشتیبان خراب است."},
        {"truncated.db", good.substr(0, good.size() / 2), "فایل پشتیبان ناقص است."},
        {"header-only.db", good.substr(0, 40), "فایل پشتیبان ناقص است."},
        {"empty.db", "", "این فایل، پشتیبان پایگاه داده نیست."},
        {"notes.db", "name,phone\nعلی,0912\n", "این فایل، پشتیبان پایگاه داده نیست."},
        {"foreign.db", readFile(other.file("foreign.db")), "این فایل، پشتیبان این برنامه نیست: جدول‌های لازم را ندارد."},
        {"no-agents.db", readFile(other.file("half.db")), "این فایل، پشتیبان این برنامه نیست: جدول‌های لازم را ندارد."},
    };
    // The files are written before the folder is listed, so they belong to the expected contents
    // and any extra name afterwards comes from the restore.
    for (const auto& c : cases) writeFile(server.file(std::string("backups/") + c.name), c.bytes);
    // The good backup still holds this customer. Deleting it now makes the live data differ from
    // the backup, so a restore that went ahead by mistake could show in the count.
    ASSERT_EQ(server.del("/delete_customer/" + std::to_string(id), admin).status, 200);
    auto before = backupNames(server);
    std::string customersBefore = querySql(server.file("database.db"), "SELECT COUNT(*) FROM customers");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = server.post("/api/backups/restore", {{"name", c.name}}, admin);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["error"], c.message);
        EXPECT_EQ(backupNames(server), before);  // no safety backup either
        EXPECT_EQ(querySql(server.file("database.db"), "SELECT COUNT(*) FROM customers"), customersBefore);
        // Checking a file must not change it: the refused file is compared byte for byte with what
        // was written.
        EXPECT_EQ(readFile(server.file(std::string("backups/") + c.name)), c.bytes);
        expectNoRestoreLeftovers(server);
    }
    // All the refusals used this one token, and it still works, so none of them ended the
    // sessions.
    EXPECT_EQ(server.get("/me", admin).status, 200);
    EXPECT_EQ(querySql(server.file("database.db"), "PRAGMA integrity_check"), "ok");
}

TEST_F(RestoreHttp, NamesNeverReachOutsideTheBackupFolders) {
    std::string backup = makeBackup(server, admin);
    // The copies outside, behind the link and in the subfolder come from a real backup, so
    // refusing them has to rest on the name or place and not on the contents.
    TempDir outside;
    fs::copy_file(server.file("backups/" + backup), outside.file("elsewhere.db"));
    fs::create_symlink(outside.file("elsewhere.db"), server.file("backups/link.db"));
    fs::create_directories(server.file("backups/sub"));
    fs::copy_file(server.file("backups/" + backup), server.file("backups/sub/inner.db"));
    // The body is kept as JSON and not as a plain name, so a case can add a drive or give a name
    // of the wrong type, such as the number 5.
    struct Case {
        nlohmann::json body;
        int status;
    } cases[] = {
        {{{"name", "../database.db"}}, 400},
        {{{"name", outside.file("elsewhere.db")}}, 400},
        {{{"name", "sub/inner.db"}}, 400},
        {{{"name", "..\\database.db"}}, 400},
        {{{"name", ".."}}, 400},
        {{{"name", "database.db"}}, 404},  // a name, but not of a file in the backups folder
        {{{"name", "link.db"}}, 404},      // a symbolic link is never followed
        {{{"name", "sub"}}, 400},
        {{{"name", backup}, {"drive", outside.path()}}, 400},  // not a removable drive
        {{{"name", "../../" + backup}, {"drive", usb.path()}}, 400},
        {{{"name", ""}}, 400},
        {{{"name", 5}}, 400},
    };
    // The cases share one session. If one of them were restored, that session would end and the
    // cases after it would answer 401 instead of the expected status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto r = server.post("/api/backups/restore", c.body, admin);
        EXPECT_EQ(r.status, c.status) << r.body;
    }
    EXPECT_EQ(server.get("/me", admin).status, 200);
    expectNoRestoreLeftovers(server);
}

TEST_F(RestoreHttp, OnlyHoldersOfTheBackupRightMayRestore) {
    std::string backup = makeBackup(server, admin);
    // Even the settings' own rights do not reach this one.
    ASSERT_TRUE(testing::execSql(
        server.file("database.db"),
        "INSERT INTO agents (id, username, password, first_name, last_name, role, is_active) VALUES (40, 'clerk', '" +
            sha256Hex("pw") + "', 'Sara', 'Ahmadi', 'agent', 1);"
            "INSERT INTO agent_permissions (agent_id, permissions) VALUES (40, "
            "'[\"tab:settings\",\"settings:read\",\"settings:edit\"]');"));
    // The agent was inserted straight into the live database with the SHA-256 of the password, so
    // an ordinary login works and the 403 below is about rights, not about a missing session.
    std::string clerk = server.login("clerk", "pw");
    ASSERT_FALSE(clerk.empty());
    auto r = server.post("/api/backups/restore", {{"name", backup}}, clerk);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(server.get("/me", clerk).status, 200);  // nothing happened: the session still stands
    // The folder still holds just the first backup, so the right is checked before a safety copy
    // is made.
    EXPECT_EQ(backupNames(server), std::set<std::string>{backup});
}

// ---- The program itself: command line and a restore cut short ------------------------------------

std::string logOf(const std::string& dir) { return readFile(dir + "/server.log"); }

// Three runs on one data folder: refused with exit code 1 while the server runs, refused with 1
// for a junk file, then done with 0. The order matters, as the first needs the running server and
// the other two need it stopped.
TEST(RestoreCommandLine, PutsTheBackupBackWithASafetyCopyAndRefusesWhileAServerRuns) {
    TestServer server;
    ASSERT_TRUE(server.start()) << server.lastError();
    std::string admin = server.loginAdmin();
    int64_t id = createCustomer(server, admin, "09121110004");
    std::string backup = server.file("backups/" + makeBackup(server, admin));
    ASSERT_EQ(server.del("/delete_customer/" + std::to_string(id), admin).status, 200);

    std::string out;
    EXPECT_EQ(TestServer::runOnce(server.dir(), {"--restore", backup}, {}, out), 1) << out;
    EXPECT_NE(out.find("a server is using"), std::string::npos) << out;
    // From here the database is free, so the next refusal can only be about the file itself.
    server.stop();

    TempDir other;
    writeFile(other.file("junk.db"), "not a database at all");
    out.clear();
    EXPECT_EQ(TestServer::runOnce(server.dir(), {"--restore", other.file("junk.db")}, {}, out), 1) << out;
    EXPECT_NE(out.find("nothing was changed"), std::string::npos) << out;
    // The customer is still deleted, which bears out the message that nothing was changed.
    EXPECT_FALSE(customerExists(server, id));

    out.clear();
    ASSERT_EQ(TestServer::runOnce(server.dir(), {"--restore", backup}, {}, out), 0) << out;
    std::smatch m;
    // The output gives the safety copy with its folder. The group captures only the file name
    // after "backups/", which the next query uses to open it.
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(backups/(dravo-before-restore-[0-9_-]+\.db))"))) << out;
    EXPECT_EQ(querySql(server.file("backups/" + m[1].str()), "SELECT COUNT(*) FROM customers WHERE id=" +
                                                              std::to_string(id)),
              "0");
    // Starting in the same folder shows that a server accepts the database left by the command
    // line and that the administrator can log in to it.
    ASSERT_TRUE(server.start({}, {}, server.dir())) << server.lastError();
    EXPECT_TRUE(customerExists(server, id));
    EXPECT_FALSE(server.loginAdmin().empty());
}

// A server killed at each step of a restore starts again on one whole database, and its log says which.
TEST(RestoreInterrupted, AKilledRestoreLeavesOneWholeDatabaseAndTheNextStartSaysWhich) {
    // The step is where the server is told to pause, restored says whether the deleted customer
    // must be back after the next start, and logged is the text that start must write. The answer
    // turns from false to true at the swap.
    struct Case {
        const char* step;
        bool restored;
        const char* logged;
    } cases[] = {
        {"checked", false, "unfinished restore check was discarded: the previous database is in use"},
        {"before-swap", false, "cut short before the swap: the previous database is in use"},
        {"after-swap", true, "cut short after the swap: the restored database is in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        TestServer server;
        // Each case has a new server and folder, so nothing from an earlier interrupted restore is
        // left to be found.
        ASSERT_TRUE(server.start({}, {{"DRAVO_TEST_RESTORE_PAUSE", c.step}})) << server.lastError();
        std::string admin = server.loginAdmin();
        int64_t id = createCustomer(server, admin, "09121110005");
        std::string backup = makeBackup(server, admin);
        ASSERT_EQ(server.del("/delete_customer/" + std::to_string(id), admin).status, 200);

        // The request blocks while the server is paused inside the restore, so it needs its own
        // thread. Its answer is ignored, because the server is killed before it can finish.
        std::thread restore([&] { server.post("/api/backups/restore", {{"name", backup}}, admin); });
        // The log shows when the pause is reached. It is read every 50 ms for up to 30 seconds,
        // about 600 times at most, so a server that never pauses fails the test instead of hanging
        // it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (logOf(server.dir()).find("restore paused for a test") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(logOf(server.dir()).find("restore paused for a test"), std::string::npos);
        // The kill must come before the join: the request ends when the server's connection drops,
        // and joining first would wait on a paused server. No shutdown code runs, so the files
        // stay exactly as the step left them.
        server.stop();  // SIGKILL, by pid
        restore.join();

        // The same folder is started again without the pause variable, and this start has to
        // settle the unfinished restore.
        ASSERT_TRUE(server.start({}, {}, server.dir())) << server.lastError();
        EXPECT_EQ(querySql(server.file("database.db"), "PRAGMA integrity_check"), "ok");
        // After "checked" and "before-swap" the customer stays deleted, as in the old database;
        // after "after-swap" it is back, as in the backup.
        EXPECT_EQ(customerExists(server, id), c.restored);
        EXPECT_NE(logOf(server.dir()).find(c.logged), std::string::npos) << logOf(server.dir());
        expectNoRestoreLeftovers(server);
        EXPECT_FALSE(server.loginAdmin().empty());
    }
}

}  // namespace
}  // namespace dravo
