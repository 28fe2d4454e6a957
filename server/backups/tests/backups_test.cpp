// Backups, pruning, the daily task and copies to a removable drive (a temporary folder posing as one).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <fstream>
#include <thread>

#include "core/context.h"
#include "backups/backups.h"
#include "backups/removable_drives.h"
#include "settings/app_settings.h"
#include "tests/test_server.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestServer;

// A drive provider whose answers a test changes through its public fields. The fixture and the
// server context share one instance, so setting connected or free takes effect on the server's
// next query.
class FakeDrives : public backups::DriveProvider {
public:
    std::vector<backups::Drive> removableDrives() override {
        std::vector<backups::Drive> out;
        // Unplugging is shown as an empty list, not as an error.
        if (connected) out.push_back({root, "USBKEY", free, 1 << 30, true});
        return out;
    }
    int64_t freeBytes(const std::string&) override { return free; }
    std::string root;
    bool connected = true;
    // 1 << 30 bytes is 1 GiB, ample for the small test databases; a test lowers it to provoke the
    // space check.
    int64_t free = 1 << 30;
};

// Each test gets its own in-process server, an empty folder as the drive and an administrator's
// token. The fake provider is put in after the start, because it goes into the running server's
// context. A failed assertion in SetUp() keeps the test body from running.
class BackupsHttp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.startInProcess()) << server.lastError();
        drives = std::make_shared<FakeDrives>();
        drives->root = usb.path();
        server.context()->drives = drives;
        token = server.loginAdmin();
    }
    // Keeps the order of the API's answer, newest first, which the retention test and the choice
    // of a victim file rely on.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        nlohmann::json list = server.get("/api/backups", token).json();  // kept alive for the loop
        for (const auto& b : list["backups"]) out.push_back(b["name"]);
        return out;
    }
    TestServer server;
    TempDir usb;
    std::shared_ptr<FakeDrives> drives;
    std::string token;
};

TEST_F(BackupsHttp, BackupIsACompleteDatabaseAndNamesCountUpWithinASecond) {
    EXPECT_EQ(server.get("/api/backups", token).json(), nlohmann::json::parse(R"({"backups":[]})"));
    auto a = server.post("/api/backups", nlohmann::json::object(), token);
    ASSERT_EQ(a.status, 200) << a.body;
    auto b = server.post("/api/backups", nlohmann::json::object(), token);
    std::string first = a.json()["file"], second = b.json()["file"];
    ASSERT_TRUE(std::regex_match(first, std::regex(R"(dravo-backup-\d{8}-\d{6}\.db)"))) << first;
    // "dravo-backup-" has 13 characters and the date, dash and time have 8 + 1 + 6 = 15, so this
    // compares the two stamps. If the clock ticked between the requests, the suffix check is
    // skipped.
    if (first.substr(13, 15) == second.substr(13, 15)) {  // same second
        // Dropping the 3 characters of ".db" puts the counter before the extension, as in
        // dravo-backup-20250101-000000_1.db.
        EXPECT_EQ(second, first.substr(0, first.size() - 3) + "_1.db");
    }
    // The copy is a real database holding the office's rows.
    EXPECT_EQ(testing::querySql(server.file("backups/" + first), "SELECT username FROM agents WHERE id=1"), "admin");
    auto list = server.get("/api/backups", token).json()["backups"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], second);  // newest first
    EXPECT_GT(list[0]["size"].get<int64_t>(), 0);
    EXPECT_TRUE(std::regex_match(list[0]["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
    // One log row for each of the two POST requests.
    EXPECT_EQ(testing::querySql(server.file("database.db"),
                                "SELECT COUNT(*) FROM activity_log WHERE action='create' AND entity_type='backup'"),
              "2");
}

TEST_F(BackupsHttp, RetentionKeepsTheNewest) {
    ASSERT_EQ(server.put("/api/settings", {{"backup_retention", 3}}, token).status, 200);
    fs::create_directories(server.file("backups"));
    // These names hold no date, so their age can come only from the modification time: old-0 is 10
    // hours old, old-3 is 7 and old-4 is 6. With a limit of 3, the fresh backup leaves room for
    // just old-4 and old-3.
    for (int i = 0; i < 5; ++i) {
        std::string p = server.file("backups/old-" + std::to_string(i) + ".db");
        std::ofstream(p) << "x";
        auto t = fs::file_time_type::clock::now() - std::chrono::hours(10 - i);
        fs::last_write_time(p, t);
    }
    // Not a ".db" file, so it must neither take one of the three places nor be deleted.
    std::ofstream(server.file("backups/notes.txt")) << "not a backup";
    auto r = server.post("/api/backups", nlohmann::json::object(), token);
    ASSERT_EQ(r.status, 200);
    auto left = names();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0], r.json()["file"]);
    EXPECT_EQ(left[1], "old-4.db");
    EXPECT_EQ(left[2], "old-3.db");
    EXPECT_TRUE(fs::exists(server.file("backups/notes.txt")));
}

TEST_F(BackupsHttp, AStaleHalfWrittenSnapshotNeverCarriesAFinalName) {
    fs::create_directories(server.file("backups"));
    // Stands for a snapshot cut short in an earlier run; the next successful backup has to clear
    // it away.
    std::ofstream(server.file("backups/dravo-backup-20250101-000000.db.part")) << "torn";
    ASSERT_EQ(server.post("/api/backups", nlohmann::json::object(), token).status, 200);
    for (const auto& e : fs::directory_iterator(server.file("backups")))
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
}

TEST_F(BackupsHttp, DriveSelectionAndSync) {
    auto status = server.get("/api/backups/usb", token).json();
    EXPECT_EQ(status["drives"][0]["path"], usb.path());
    EXPECT_EQ(status["drives"][0]["label"], "USBKEY");
    EXPECT_EQ(status["selected"], "");
    EXPECT_EQ(status["present"], false);

    // Only a path the provider lists can be selected.
    auto bad = server.put("/api/backups/usb", {{"drive", "/not/a/drive"}}, token);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"], "drive not found among removable drives");

    auto sel = server.put("/api/backups/usb", {{"drive", usb.path()}}, token);
    ASSERT_EQ(sel.status, 200);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(sel.json(), (nlohmann::json{{"status", "ok"}, {"selected", usb.path()}}));

    // Two local backups exist; the first sync copies them and its own snapshot.
    server.post("/api/backups", nlohmann::json::object(), token);  // also syncs (drive selected)
    auto sync = server.post("/api/backups/usb/sync", nlohmann::json::object(), token);
    ASSERT_EQ(sync.status, 200) << sync.body;
    EXPECT_EQ(sync.json()["copied"], 1);  // only the fresh snapshot: the rest are there with equal sizes
    for (const auto& name : names()) EXPECT_TRUE(fs::exists(fs::path(usb.path()) / "DravoBackups" / name)) << name;
    status = server.get("/api/backups/usb", token).json();
    EXPECT_EQ(status["present"], true);
    EXPECT_EQ(status["missing_count"], 0);
    EXPECT_EQ(status["last_error"], "");
    EXPECT_FALSE(status["last_sync"].get<std::string>().empty());

    // A file of another size on the drive is replaced.
    std::string victim = names().back();
    // Opening the stream truncates the copy, leaving 5 bytes under a name that still exists, so
    // only a comparison of sizes can notice it.
    std::ofstream(fs::path(usb.path()) / "DravoBackups" / victim) << "short";
    EXPECT_EQ(server.get("/api/backups/usb", token).json()["missing_count"], 1);
    // Two copies: the damaged file again, and the new snapshot that every sync makes first.
    EXPECT_EQ(server.post("/api/backups/usb/sync", nlohmann::json::object(), token).json()["copied"], 2);

    // Clearing the selection.
    EXPECT_EQ(server.put("/api/backups/usb", {{"drive", ""}}, token).json()["selected"], "");
}

TEST_F(BackupsHttp, SyncFailuresAreRecordedAndLeaveNoPartFiles) {
    ASSERT_EQ(server.put("/api/backups/usb", {{"drive", usb.path()}}, token).status, 200);
    // The drive stays selected while it vanishes from the list, as when a stick is pulled out.
    drives->connected = false;
    auto r = server.post("/api/backups/usb/sync", nlohmann::json::object(), token);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "drive not connected");
    EXPECT_EQ(server.get("/api/backups/usb", token).json()["last_error"], "drive not connected");
    // A manual backup with the drive gone records the disconnection but still succeeds.
    EXPECT_EQ(server.post("/api/backups", nlohmann::json::object(), token).status, 200);
    // The text differs from the explicit sync's "drive not connected", so this also shows that the
    // backup recorded its own failure.
    EXPECT_EQ(server.get("/api/backups/usb", token).json()["last_error"], "drive disconnected");

    drives->connected = true;
    drives->free = 10;  // smaller than any database file
    r = server.post("/api/backups/usb/sync", nlohmann::json::object(), token);
    EXPECT_EQ(r.status, 500);
    // rfind() with position 0 tests for a prefix; the rest of the file name depends on the clock.
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind("insufficient space on drive for dravo-backup-", 0), 0u);
    // directory_iterator throws when the folder is missing, so the loop also needs DravoBackups to
    // exist after the failed sync.
    for (const auto& e : fs::directory_iterator(fs::path(usb.path()) / "DravoBackups"))
        EXPECT_FALSE(e.path().string().ends_with(".part"));
}

// Calls the tick directly instead of waiting for a timer, and moves time by rewriting the stored
// stamp.
TEST_F(BackupsHttp, DailyTaskRunsOnlyWhenEnabledAndDue) {
    auto& ctx = *server.context();
    backups::autoBackupTick(ctx);
    EXPECT_TRUE(names().empty());  // disabled
    settings::setSetting(*ctx.main, "auto_backup_enabled", "1");
    // A stamp that cannot be read must count as due, or one bad value would stop the daily backups
    // for good.
    settings::setSetting(*ctx.main, "last_auto_backup", "garbage");
    backups::autoBackupTick(ctx);
    EXPECT_EQ(names().size(), 1u);
    std::string last = settings::getSetting(*ctx.main, "last_auto_backup");
    EXPECT_FALSE(last.empty());
    // Since "garbage" counted as due, a tick that now does nothing shows that the first one stored
    // a usable time.
    backups::autoBackupTick(ctx);  // not due yet
    EXPECT_EQ(names().size(), 1u);
    settings::setSetting(*ctx.main, "last_auto_backup", "2020-01-01T00:00:00+03:30");
    backups::autoBackupTick(ctx);
    EXPECT_EQ(names().size(), 2u);
}

// Builds a small imitation of the system's device tree, mount table and label folder. sda is a
// fixed disk, sdb a removable one with a partition, and sdc a removable one mounted without a
// partition; only the last two may be reported.
TEST(LinuxDrives, ReadsRemovableDevicesMountsAndLabels) {
    TempDir root;
    fs::path sys = fs::path(root.path()) / "sys";
    auto write = [](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    write(sys / "sda" / "removable", "0\n");
    write(sys / "sda" / "sda1" / "partition", "1\n");
    write(sys / "sdb" / "removable", "1\n");
    write(sys / "sdb" / "sdb1" / "partition", "1\n");
    write(sys / "sdc" / "removable", "1\n");  // a whole-disk filesystem
    fs::path mnt1 = fs::path(root.path()) / "media" / "my stick";
    fs::path mnt2 = fs::path(root.path()) / "media" / "disk2";
    fs::create_directories(mnt1);
    fs::create_directories(mnt2);
    std::string escaped = mnt1.string();
    // The mount table writes a space as the octal escape \040 (4 * 8 = 32), and the provider has
    // to turn it back into "my stick".
    escaped.replace(escaped.find(' '), 1, "\\040");
    write(fs::path(root.path()) / "mounts",
          "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/sdb1 " + escaped + " vfat rw 0 0\n/dev/sdc " +
              mnt2.string() + " exfat rw 0 0\n");
    fs::path labels = fs::path(root.path()) / "by-label";
    fs::create_directories(labels);
    // The link's target does not exist here, so the device name has to come from the link itself.
    fs::create_symlink("../../sdb1", labels / "BACKUPS");

    auto provider = backups::makeLinuxDriveProvider(
        {sys.string(), (fs::path(root.path()) / "mounts").string(), labels.string()});
    auto drives = provider->removableDrives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].path, mnt1.string());
    EXPECT_EQ(drives[0].label, "BACKUPS");
    EXPECT_TRUE(drives[0].writable);
    EXPECT_GT(drives[0].totalBytes, 0);
    // The writable check must leave no probe file on the drive.
    EXPECT_FALSE(fs::exists(mnt1 / "dravo_write_test.tmp"));
    EXPECT_EQ(drives[1].path, mnt2.string());
    // No label link points to sdc, which gives an empty label rather than leaving the drive out.
    EXPECT_EQ(drives[1].label, "");
}

}  // namespace
}  // namespace dravo
