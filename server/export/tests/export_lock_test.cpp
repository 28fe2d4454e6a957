// The export lock, driven in-process so the "already running" state is held for certain.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "db/database.h"
#include "db/schema.h"
#include "export/export_route.h"
#include "tests/test_server.h"

namespace dravo::accexport {
namespace {

// Each test gets a new office database in its own TempDir. Members are destroyed in reverse order,
// so db goes before the dir that holds its file.
class ExportLock : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        db = db::Database::open(dir.file("database.db"), db::Kind::Office, err);
        ASSERT_TRUE(db) << err;
        auto conn = db->acquire();
        ASSERT_TRUE(conn);
        db::createDatabaseSchemaOn(*conn);
    }
    httpd::Response post(const std::string& body) {
        httpd::Request req;
        req.method = httpd::Method::Post;
        req.path = "/api/accounting/export";
        req.body = body;
        req.db = db.get();
        httpd::Response res;
        exportAccounting(req, res);
        return res;
    }
    testing::TempDir dir;
    std::unique_ptr<db::Database> db;
};

TEST_F(ExportLock, SecondExportIsTurnedAwayWhileOneRuns) {
    const std::string body = R"({"sections":["summary","categories"]})";
    {
        // The inner block bounds both slots: their destructors have run by the time the loop below
        // posts again.
        ExportSlot running;
        ASSERT_TRUE(running.acquired());
        ExportSlot second;
        EXPECT_FALSE(second.acquired());
        auto res = post(body);
        EXPECT_EQ(res.status, 429);
        EXPECT_TRUE(res.filePath.empty());
        EXPECT_EQ(nlohmann::json::parse(res.body),
                  nlohmann::json({{"error", "یک خروجی دیگر در حال ساخت است؛ لطفاً چند لحظه صبر کنید"}}));
    }
    // Released with the request: the next export runs, and again after it.
    for (int i = 0; i < 2; ++i) {
        // The first round shows that the block above gave the slot back, the second that
        // exportAccounting released its own.
        auto res = post(body);
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_TRUE(res.deleteFileAfterSend);
        ASSERT_FALSE(res.filePath.empty());
        auto name = std::filesystem::path(res.filePath).filename().string();
        EXPECT_EQ(name.rfind("accounting-export-", 0), 0u) << name;
        EXPECT_GT(std::filesystem::file_size(res.filePath), 0u);
        // The handler just marks the file for deletion after sending. Nothing is sent here, so the
        // test removes it.
        std::filesystem::remove(res.filePath);
    }
    // Refusals of the body come before the lock and leave it free.
    EXPECT_EQ(post("{").status, 400);
    // The lone brace is not JSON, while {} parses but names no section; both answer 400.
    EXPECT_EQ(post("{}").status, 400);
    // Taking the slot here would fail if either refusal had kept it.
    ExportSlot after;
    EXPECT_TRUE(after.acquired());
}

}  // namespace
}  // namespace dravo::accexport
