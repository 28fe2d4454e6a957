// Files the server hands out: never through a symbolic link (a link under the web UI or uploads folder
// could point anywhere on the machine), always with the no-sniff header, and the office's own files
// readable by the server's user only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/test_server.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestServer;

void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

int modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class StaticSafety : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(fs::path(site.path()) / "index.html", "<html>index</html>");
        writeFile(fs::path(site.path()) / "assets" / "app.js", "console.log(1)");
        writeFile(fs::path(outside.path()) / "secret.txt", "outside the served folders");
        fs::create_symlink(fs::path(outside.path()) / "secret.txt", fs::path(site.path()) / "linked.txt");
        fs::create_directory_symlink(outside.path(), fs::path(site.path()) / "assets" / "linked-dir");
        ASSERT_TRUE(server.start({"--web", "--web-path", site.path()})) << server.lastError();
        fs::create_directories(server.file("uploads/1_000000_2_000000"));
        writeFile(server.file("uploads/1_000000_2_000000/photo.png"), "\x89PNG fake");
        fs::create_symlink(fs::path(outside.path()) / "secret.txt", server.file("uploads/1_000000_2_000000/link.png"));
        fs::create_directory_symlink(outside.path(), server.file("uploads/elsewhere"));
    }
    TempDir site, outside;
    TestServer server;
};

TEST_F(StaticSafety, SymbolicLinksAreNeverFollowed) {
    for (const char* path : {"/linked.txt", "/assets/linked-dir/secret.txt", "/uploads/1_000000_2_000000/link.png",
                             "/uploads/elsewhere/secret.txt"}) {
        auto r = server.get(path);
        EXPECT_EQ(r.body.find("outside the served folders"), std::string::npos) << path;
    }
    EXPECT_EQ(server.get("/uploads/1_000000_2_000000/link.png").status, 404);
    EXPECT_EQ(server.get("/uploads/elsewhere/secret.txt").status, 404);
    // A web UI path that is not a real file is a client-side route: the index page answers.
    EXPECT_EQ(server.get("/linked.txt").body, "<html>index</html>");

    // Real files still come, with the no-sniff header.
    for (const char* path : {"/assets/app.js", "/uploads/1_000000_2_000000/photo.png", "/", "/health"}) {
        auto r = server.get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << path;
    }
}

TEST(OfficeFiles, DatabasesBackupsAndLogAreTheServersAlone) {
    TestServer server;
    ASSERT_TRUE(server.start()) << server.lastError();
    std::string admin = server.loginAdmin();
    auto backup = server.post("/api/backups", nlohmann::json::object(), admin);
    ASSERT_EQ(backup.status, 200) << backup.body;
    std::string file = backup.json()["file"];
    for (const char* name : {"database.db", "archive.db", "server.log"}) EXPECT_EQ(modeOf(server.file(name)), 0600) << name;
    EXPECT_EQ(modeOf(server.file("backups")), 0700);
    EXPECT_EQ(modeOf(server.file("backups/" + file)), 0600);

    // Files left readable by an older version are tightened at the next start.
    server.stop();
    ::chmod(server.file("database.db").c_str(), 0644);
    ::chmod(server.file("server.log").c_str(), 0644);
    ::chmod(server.file("backups").c_str(), 0755);
    ::chmod(server.file("backups/" + file).c_str(), 0644);
    std::string dir = server.dir();
    ASSERT_TRUE(server.start({}, {}, dir)) << server.lastError();
    EXPECT_EQ(modeOf(server.file("database.db")), 0600);
    EXPECT_EQ(modeOf(server.file("server.log")), 0600);
    EXPECT_EQ(modeOf(server.file("backups")), 0700);
    EXPECT_EQ(modeOf(server.file("backups/" + file)), 0600);
}

}  // namespace
}  // namespace dravo
