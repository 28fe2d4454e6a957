// The accounting export fetched from a fake backend on 127.0.0.1 and saved through a fake dialog.
#include <gtest/gtest.h>

#include "accounting_export.h"
#include "http_client/tests/local_server.h"
#include "settings.h"
#include "test_support.h"

namespace {

using namespace dravo::shell;
using dravo::testing::FakeApplication;
using dravo::testing::LocalServer;
using dravo::testing::readFile;
using dravo::testing::ScratchDir;

// Default answer type of ExportServer. AnswerChecks shows that application/octet-stream and an
// empty type are accepted with status 200 too, while text/html is not.
const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// What the server handler noted about the latest request. The two flags are needed because
// get_header_value gives an empty string for an absent header, so the text alone cannot tell "not
// sent" from "sent empty".
struct Seen {
    std::string path, body, auth, database, contentType;
    bool hasAuth = false, hasDatabase = false;
};

// A one-route backend. The handler reads the public fields when a request arrives, so a test sets
// status, type, body or disposition after construction and before the fetch, then reads seen once
// the fetch has returned.
class ExportServer {
public:
    int status = 200;
    std::string type = kXlsxType;
    std::string body = "PK-xlsx-bytes";
    std::string disposition = "attachment; filename=\"report.xlsx\"";
    Seen seen;
    // Declared last and so destroyed first: the handler holds a pointer to this object and uses
    // the fields above.
    LocalServer s;

    ExportServer() {
        s.server.Post(R"(/api/accounting/export)", [this](const httplib::Request& req, httplib::Response& res) {
            seen.path = req.path;
            seen.body = req.body;
            seen.hasAuth = req.has_header("Authorization");
            seen.auth = req.get_header_value("Authorization");
            seen.hasDatabase = req.has_header("X-Database");
            seen.database = req.get_header_value("X-Database");
            seen.contentType = req.get_header_value("Content-Type");
            res.status = status;
            // An empty disposition leaves the header out altogether, which is how the fallback
            // file name is tested.
            if (!disposition.empty()) res.set_header("Content-Disposition", disposition);
            res.set_content(body, type.c_str());
        });
        s.start();
    }
    std::string url() { return s.url(""); }
};

// An empty token sends no Authorization header. The database name "main" and an empty one send no
// X-Database header, but the comparison is exact: "Main" differs in case and is sent as it stands.
TEST(FetchAccountingExport, HeadersFollowTokenAndDatabase) {
    struct Case {
        const char* token;
        const char* database;
        bool auth;
        const char* sentDatabase;  // nullptr: no header
    } cases[] = {
        {"", "", false, nullptr},
        {"abc", "main", true, nullptr},
        {"abc", "archive", true, "archive"},
        {"", "Main", false, "Main"},
    };
    for (const auto& c : cases) {
        // A new server for every row, so nothing recorded for one row can satisfy the checks of
        // the next.
        ExportServer srv;
        AccountingExport out;
        std::string error;
        ASSERT_TRUE(fetchAccountingExport(srv.url(), c.token, c.database, R"({"sheets":["tx"]})", out, error)) << error;
        EXPECT_EQ(srv.seen.body, R"({"sheets":["tx"]})");
        EXPECT_EQ(srv.seen.contentType, "application/json");
        EXPECT_EQ(srv.seen.hasAuth, c.auth);
        if (c.auth) {
            EXPECT_EQ(srv.seen.auth, std::string("Bearer ") + c.token);
        }
        EXPECT_EQ(srv.seen.hasDatabase, c.sentDatabase != nullptr);
        if (c.sentDatabase) {
            EXPECT_EQ(srv.seen.database, c.sentDatabase);
        }
        EXPECT_EQ(out.bytes, "PK-xlsx-bytes");
        EXPECT_EQ(out.fileName, "report.xlsx");
    }
}

TEST(FetchAccountingExport, TrailingSlashesAndSpacesAreRemoved) {
    ExportServer srv;
    AccountingExport out;
    std::string error;
    ASSERT_TRUE(fetchAccountingExport("  " + srv.url() + "///  ", "", "", "{}", out, error)) << error;
    EXPECT_EQ(srv.seen.path, "/api/accounting/export");
}

TEST(FetchAccountingExport, AddressErrors) {
    struct Case {
        const char* address;
        const char* message;
    } cases[] = {
        {"", "آدرس سرور تنظیم نشده است"},
        {"   ", "آدرس سرور تنظیم نشده است"},
        {"ftp://host", "آدرس سرور نامعتبر است: ftp://host"},
        {"127.0.0.1:6677", "آدرس سرور نامعتبر است: 127.0.0.1:6677"},
        {"http://", "آدرس سرور نامعتبر است: http://"},
        {" http://h:x ", "آدرس سرور نامعتبر است: http://h:x"},
    };
    for (const auto& c : cases) {
        AccountingExport out;
        std::string error;
        EXPECT_FALSE(fetchAccountingExport(c.address, "", "", "{}", out, error));
        EXPECT_EQ(error, c.message);
    }
}

// With status 200 the content type decides. With the error statuses here the text comes from the
// JSON member "error", its key matched without regard to case, and an empty or unreadable one
// gives the general message with the status number. The last row has a valid "error" member
// followed by 9000 bytes of padding and still gets the general message, so a long error body is
// not used.
TEST(FetchAccountingExport, AnswerChecks) {
    struct Case {
        const char* name;
        int status;
        std::string type;
        std::string body;
        std::string message;  // empty: accepted
    } cases[] = {
        {"spreadsheet", 200, kXlsxType, "X", ""},
        {"octet-stream", 200, "application/octet-stream", "X", ""},
        {"no content type", 200, "", "X", ""},
        {"html", 200, "text/html", "<html>", "پاسخ سرور فایل اکسل نبود (text/html)"},
        {"error text", 429, "application/json", R"({"error":"خروجی دیگری در حال ساخت است"})", "خروجی دیگری در حال ساخت است"},
        {"error key case", 500, "application/json", R"({"Error":"x"})", "x"},
        {"empty error", 500, "application/json", R"({"error":""})", "ساخت فایل اکسل ناموفق بود (HTTP 500)"},
        {"not json", 502, "text/plain", "bad gateway", "ساخت فایل اکسل ناموفق بود (HTTP 502)"},
        {"long error body", 400, "application/json",
         R"({"error":"x","pad":")" + std::string(9000, 'a') + "\"}", "ساخت فایل اکسل ناموفق بود (HTTP 400)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportServer srv;
        srv.status = c.status;
        srv.type = c.type;
        srv.body = c.body;
        AccountingExport out;
        std::string error;
        bool ok = fetchAccountingExport(srv.url(), "", "", "{}", out, error);
        // An empty expected message stands for success, so one column drives both checks.
        EXPECT_EQ(ok, c.message.empty());
        EXPECT_EQ(error, c.message);
    }
}

// The limit itself is allowed: with 16 set, 16 bytes pass and 17 fail.
TEST(FetchAccountingExport, SizeLimitIsEnforcedOneBytePast) {
    // The limit is process-wide. The checks below use EXPECT, which carries on after a failure, so
    // the reset at the end is still reached.
    setMaxExportBytesForTesting(16);
    {
        ExportServer srv;
        srv.body = std::string(16, 'x');
        AccountingExport out;
        std::string error;
        EXPECT_TRUE(fetchAccountingExport(srv.url(), "", "", "{}", out, error)) << error;
        EXPECT_EQ(out.bytes.size(), 16u);
    }
    {
        ExportServer srv;
        srv.body = std::string(17, 'x');
        AccountingExport out;
        std::string error;
        EXPECT_FALSE(fetchAccountingExport(srv.url(), "", "", "{}", out, error));
        EXPECT_EQ(error, "حجم فایل اکسل بیش از حد مجاز است");
    }
    // Zero drops the override rather than allowing no bytes: the SaveExport tests below still
    // receive their 13-byte body in the same process.
    setMaxExportBytesForTesting(0);
}

// The wording of a transport error is not fixed, so the test asks only for some text.
TEST(FetchAccountingExport, UnreachableServerReturnsTheTransportError) {
    int port;
    {
        // Started just to obtain a port number; leaving the block ends the server, so nothing
        // should answer on that port afterwards.
        LocalServer gone;
        ASSERT_TRUE(gone.start());
        port = gone.port();
    }
    AccountingExport out;
    std::string error;
    EXPECT_FALSE(fetchAccountingExport("http://127.0.0.1:" + std::to_string(port), "", "", "{}", out, error));
    EXPECT_FALSE(error.empty());
}

// An empty result means that the header gives no usable name. The encoded filename* wins over
// filename in either order, numbered pieces are joined ("long" + "name.xlsx"), and a repeated
// filename or a missing disposition type voids the header. Folders are cut off at both kinds of
// slash. In the C: row the header carries doubled backslashes, which the quoted form reduces to
// single ones: C:\temp\y.xlsx, hence y.xlsx.
TEST(ExportFilename, FromContentDisposition) {
    struct Case {
        const char* header;
        const char* name;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"attachment; filename=\"report.xlsx\"", "report.xlsx"},
        {"attachment; filename=report.xlsx", "report.xlsx"},
        {"attachment; filename*=UTF-8''%DA%AF%D8%B2%D8%A7%D8%B1%D8%B4.xlsx", "گزارش.xlsx"},
        {"attachment; filename=\"fallback.xlsx\"; filename*=UTF-8''%DA%AF%D8%B2%D8%A7%D8%B1%D8%B4.xlsx", "گزارش.xlsx"},
        {"attachment; filename*=UTF-8''a.xlsx; filename=\"b.xlsx\"", "a.xlsx"},
        {"attachment; filename*=ISO-8859-1''a.xlsx", ""},
        {"attachment; filename*0=\"long\"; filename*1=\"name.xlsx\"", "longname.xlsx"},
        {"attachment; filename=\"../../etc/x.xlsx\"", "x.xlsx"},
        {"attachment; filename=\"C:\\\\temp\\\\y.xlsx\"", "y.xlsx"},
        {"attachment; filename=\"  spaced.xlsx  \"", "spaced.xlsx"},
        {"attachment; filename=\"\"", ""},
        {"attachment; filename=\"unterminated", ""},
        {"attachment; filename=a; filename=b", ""},
        {"attachment;", ""},
        {"attachment", ""},
        {"; filename=a.xlsx", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accountingExportFilenameFromHeader(c.header), c.name) << c.header;
    }
}

// Saves through a fake application, whose dialogAnswer is set before the call and whose dialogs
// list records what was asked.
class SaveExport : public ::testing::Test {
protected:
    // The settings record is process-wide, so a server address stored by an earlier test would
    // otherwise serve as the fallback here.
    void SetUp() override { setCurrentSettings(Settings{}); }
    ScratchDir dir;
    FakeApplication app;
};

// The extension is compared without regard to case, and only .xlsx counts: "OUT.XLSX" is kept,
// while "out.xls" becomes "out.xls.xlsx".
TEST_F(SaveExport, ChosenNameGetsTheExtensionOnlyWhenMissing) {
    struct Case {
        const char* chosen;
        const char* saved;
    } cases[] = {
        {"out", "out.xlsx"},
        {"OUT.XLSX", "OUT.XLSX"},
        {"out.xlsx", "out.xlsx"},
        {"out.xls", "out.xls.xlsx"},
    };
    for (const auto& c : cases) {
        ExportServer srv;
        AccountingExportSaveRequest req;
        req.server_url = srv.url();
        req.payload = "{}";
        app.dialogAnswer.path = dir.file(c.chosen);
        std::string saved, error;
        ASSERT_TRUE(saveAccountingExport(req, &app, saved, error)) << error;
        EXPECT_EQ(saved, dir.file(c.saved));
        EXPECT_EQ(readFile(saved), "PK-xlsx-bytes");
        EXPECT_EQ(dravo::testing::fileMode(saved), 0644);
    }
    // The fake collects the dialogs of all four rows. The first is enough to check the request,
    // and the assertion keeps the index valid.
    ASSERT_FALSE(app.dialogs.empty());
    EXPECT_EQ(app.dialogs[0].suggestedName, "report.xlsx");
    EXPECT_EQ(app.dialogs[0].filterName, "Excel Workbook");
    EXPECT_EQ(app.dialogs[0].filterPattern, "*.xlsx");
    EXPECT_TRUE(app.dialogs[0].canCreateDirectories);
}

// An empty path without an error is the dialog's way of saying that the user cancelled; the save
// then succeeds with an empty saved path.
TEST_F(SaveExport, CancelWritesNothingAndIsNoError) {
    ExportServer srv;
    AccountingExportSaveRequest req;
    req.server_url = srv.url();
    app.dialogAnswer.path = "";
    // Starts as "x" to show that the call clears the output rather than leaving it untouched.
    std::string saved = "x", error;
    EXPECT_TRUE(saveAccountingExport(req, &app, saved, error));
    EXPECT_EQ(saved, "");
    EXPECT_EQ(error, "");
}

// Two fallbacks in one run: the address comes from the process-wide settings, and without a
// Content-Disposition header the dialog suggests accounting.xlsx.
TEST_F(SaveExport, DefaultsNameAndServerFromSettings) {
    ExportServer srv;
    srv.disposition = "";
    Settings s;
    s.server_url = srv.url();
    setCurrentSettings(s);
    AccountingExportSaveRequest req;  // no server_url: the settings' one is used
    app.dialogAnswer.path = dir.file("a.xlsx");
    std::string saved, error;
    ASSERT_TRUE(saveAccountingExport(req, &app, saved, error)) << error;
    EXPECT_EQ(app.dialogs.back().suggestedName, "accounting.xlsx");
}

// Failures at three stages: no application to show a dialog, the dialog itself, and writing the
// file. The first two texts are passed on exactly.
TEST_F(SaveExport, FailuresAreReturnedAsText) {
    ExportServer srv;
    AccountingExportSaveRequest req;
    req.server_url = srv.url();
    std::string saved, error;
    EXPECT_FALSE(saveAccountingExport(req, nullptr, saved, error));
    EXPECT_EQ(error, "no application instance");

    app.dialogAnswer.error = "dialog broke";
    EXPECT_FALSE(saveAccountingExport(req, &app, saved, error));
    EXPECT_EQ(error, "dialog broke");

    // The dialog error has to be cleared first, or the previous failure would simply repeat. The
    // folders in the chosen path do not exist and are not created, so the write fails and saved
    // stays empty.
    app.dialogAnswer.error = "";
    app.dialogAnswer.path = dir.file("missing/dir/out.xlsx");
    EXPECT_FALSE(saveAccountingExport(req, &app, saved, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(saved, "");
}

}  // namespace
