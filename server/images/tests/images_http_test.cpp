// Property images over HTTP: upload checks (type, signature, size, names), list order, delete and reorder,
// ownership and the folders the files land in.
#include <filesystem>
#include <regex>

#include "properties/tests/office_fixture.h"

namespace dravo::officetest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Fixture for the image routes: a test builds a form, attaches files and uploads it with a token,
// then compares the JSON answer, the database rows and the files on disk below the server's own
// directory.
class ImagesHttp : public Office {
protected:
    // The header list is taken by value, so the token is added to this call's copy alone. The form
    // is const, which lets a test send the same one again under another user.
    HttpResult upload(const Multipart& m, const std::string& token, HeaderList extra = {}) {
        extra.push_back({"Authorization", "Bearer " + token});
        return server.request("POST", "/api/property-images/upload", m.finish(), extra, m.contentType());
    }
    // Coordinates are passed as text so a test can send malformed ones such as "abc" or "2.5x",
    // and so the exact spelling reaches the server.
    Multipart form(const std::string& lat, const std::string& lng) {
        Multipart m;
        m.field("lat", lat);
        m.field("lng", lng);
        return m;
    }
    // Tests compare this with the whole parsed body, so an extra member in an error answer fails
    // them just as a wrong message does.
    json imageError(const std::string& message) { return {{"status", "error"}, {"error", message}}; }
    // Counts regular files at any depth and skips the folders themselves. A folder that does not
    // exist gives 0, so an upload that left an empty folder and one that created none look the
    // same here.
    size_t filesUnder(const std::string& dir) {
        size_t n = 0;
        std::error_code ec;
        if (!fs::exists(server.file(dir), ec)) return 0;
        for (auto it = fs::recursive_directory_iterator(server.file(dir), ec); it != fs::recursive_directory_iterator();
             ++it)
            n += it->is_regular_file();
        return n;
    }
};

TEST_F(ImagesHttp, UploadStoresFilesInOrderUnderTheirCheckedType) {
    createProperty(35.7, 51.4);
    Multipart m = form("35.7", "51.4");
    m.file("files", "front.png", "image/png", pngBytes(100));
    m.file("files", "kitchen.JPG", "image/jpeg", jpegBytes(200));
    m.file("files", "anim.gif", "image/gif", "GIF89a" + std::string(10, 'g'));
    // The length 16 is needed because the literal holds zero bytes and would otherwise end after
    // "RIFF\x10". With the eight 'w' bytes the file is 24 bytes long, and its size field says 16,
    // the bytes that follow the first eight.
    m.file("files", "roof.webp", "image/webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(8, 'w'));
    auto r = upload(m, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["status"], "ok");
    ASSERT_EQ(j["images"].size(), 4u);
    // The folder is made from the coordinates with six decimals and underscores for the dots, so
    // 35.7 becomes 35_700000. The file name must be a version 4 UUID, hence the fixed 4 and the
    // [89ab] digit.
    const std::regex url(R"(/uploads/35_700000_51_400000/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.(png|jpg|gif|webp))");
    const char* exts[] = {".png", ".jpg", ".gif", ".webp"};
    const char* types[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};
    for (int i = 0; i < 4; ++i) {
        const auto& img = j["images"][i];
        EXPECT_EQ(img["display_order"], i);
        EXPECT_EQ(img["mime_type"], types[i]);
        std::string u = img["url"];
        EXPECT_TRUE(std::regex_match(u, url)) << u;
        // The extension follows the checked type and not the client's name: kitchen.JPG has to
        // come back as .jpg.
        EXPECT_TRUE(u.ends_with(exts[i])) << u;
        // Dropping the leading slash turns the URL into a path relative to the server's directory.
        EXPECT_TRUE(fs::exists(server.file(u.substr(1))));
    }
    EXPECT_EQ(j["images"][0]["original_name"], "front.png");
    EXPECT_EQ(j["images"][1]["file_size"], 200);
    // Record member order.
    auto first = r.body.substr(r.body.find("\"images\":[{") + 11, 120);
    EXPECT_EQ(first.rfind("\"id\":", 0), 0u) << first;
    std::string rec = r.body;
    // find returns the first occurrence, so these compare positions inside the first record.
    EXPECT_LT(rec.find("\"url\""), rec.find("\"original_name\""));
    EXPECT_LT(rec.find("\"original_name\""), rec.find("\"mime_type\""));
    EXPECT_LT(rec.find("\"file_size\""), rec.find("\"display_order\""));
    EXPECT_LT(rec.find("\"display_order\""), rec.find("\"created_at\""));

    // The files are served from /uploads without a token, with an image type.
    auto served = server.get(j["images"][0]["url"].get<std::string>());
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, pngBytes(100));
    EXPECT_EQ(served.header("content-type"), "image/png");

    auto list = server.get("/api/property-images?lat=35.7&lng=51.4", admin).json();
    ASSERT_EQ(list.size(), 4u);
    // The list must return the same record as the upload did, member for member; this comparison
    // ignores member order.
    EXPECT_EQ(list[0], j["images"][0]);

    auto a = lastActivity();
    EXPECT_EQ(a["action"], "upload_images");
    EXPECT_EQ(a["entity_type"], "property");
    EXPECT_EQ(a["entity_id"], "35.700000,51.400000");
    // The stored value is itself JSON text, so the inner quotes belong to the expected string.
    EXPECT_EQ(a["new_values"], "\"4 images uploaded\"");
    // Four files in one request schedule one website sync, not four, and no cloud sync.
    EXPECT_EQ(countLogLines({"sync scheduled", "target=website", "reason=image_upload"}), 1);
    EXPECT_EQ(countLogLines({"sync scheduled", "target=cloud", "reason=image_upload"}), 0);
}

// Each case sends one file that should be refused and compares both the status and the complete
// error body, so a refusal for another reason does not count as a pass.
TEST_F(ImagesHttp, UploadRefusalsNameTheirReason) {
    createProperty(1.5, 2.5);
    struct Case {
        std::string lat, lng, filename, type, content;
        int status;
        std::string error;
    };
    const std::string html = "<html><script>alert(1)</script></html>";
    // Empty coordinates count as missing, trailing text and "inf" as invalid, and a well-formed
    // pair without a property gives 404. The last two cases show that the signature has to match
    // the declared type: PNG bytes sent as JPEG are refused, and so is a RIFF file with WAVE
    // instead of WEBP at bytes 8 to 11.
    const Case cases[] = {
        {"", "2.5", "a.png", "image/png", pngBytes(), 400, "lat and lng fields are required"},
        {"1.5", "", "a.png", "image/png", pngBytes(), 400, "lat and lng fields are required"},
        {"abc", "2.5", "a.png", "image/png", pngBytes(), 400, "Invalid lat"},
        {"../../etc", "2.5", "a.png", "image/png", pngBytes(), 400, "Invalid lat"},
        {"1.5", "2.5x", "a.png", "image/png", pngBytes(), 400, "Invalid lng"},
        {"1.5", "inf", "a.png", "image/png", pngBytes(), 400, "Invalid lng"},
        {"9", "9", "a.png", "image/png", pngBytes(), 404, "Property not found"},
        {"1.5", "2.5", "evil.html", "text/html", html, 400,
         "Invalid file type text/html for evil.html. Only JPEG, PNG, WebP, and GIF are allowed"},
        {"1.5", "2.5", "a.svg", "image/svg+xml", "<svg/>", 400,
         "Invalid file type image/svg+xml for a.svg. Only JPEG, PNG, WebP, and GIF are allowed"},
        // Declared as an image but the bytes say otherwise.
        {"1.5", "2.5", "evil.png", "image/png", html, 400,
         "Invalid file type image/png for evil.png. Only JPEG, PNG, WebP, and GIF are allowed"},
        {"1.5", "2.5", "photo.jpg", "image/jpeg", pngBytes(), 400,
         "Invalid file type image/jpeg for photo.jpg. Only JPEG, PNG, WebP, and GIF are allowed"},
        {"1.5", "2.5", "x.webp", "image/webp", "RIFF1234WAVEfmt ", 400,
         "Invalid file type image/webp for x.webp. Only JPEG, PNG, WebP, and GIF are allowed"},
    };
    for (const auto& c : cases) {
        Multipart m = form(c.lat, c.lng);
        m.file("files", c.filename, c.type, c.content);
        auto r = upload(m, admin);
        EXPECT_EQ(r.status, c.status) << c.lat << "," << c.lng << " " << c.filename;
        EXPECT_EQ(r.json(), imageError(c.error)) << r.body;
    }
    // A file under a field name other than "files" is not counted, so this form reads as one
    // without files.
    Multipart none = form("1.5", "2.5");
    none.file("photos", "a.png", "image/png", pngBytes());
    auto r = upload(none, admin);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), imageError("No files provided"));

    // A JSON body is not a form.
    auto j = server.post("/api/property-images/upload", {{"lat", 1.5}, {"lng", 2.5}}, admin);
    EXPECT_EQ(j.json(), imageError("lat and lng fields are required"));

    // No upload in this test was accepted, so a single row or file here means that a refused
    // request left something behind.
    EXPECT_EQ(query("SELECT COUNT(*) FROM property_images"), "0");
    EXPECT_EQ(filesUnder("uploads"), 0u);
}

TEST_F(ImagesHttp, TenMebibytesPassAndOneByteMoreIsRefused) {
    createProperty(3, 4);
    Multipart ok = form("3", "4");
    // 10485760 is 10 * 1024 * 1024, and the limit is inclusive: this size passes, while 10485761
    // further down does not.
    ok.file("files", "max.png", "image/png", pngBytes(10485760));
    auto r = upload(ok, admin);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(r.json()["images"][0]["file_size"], 10485760);

    Multipart big = form("3", "4");
    // The small file comes first so that the request is refused only after one of its files has
    // already been accepted.
    big.file("files", "small.png", "image/png", pngBytes(10));
    big.file("files", "big.png", "image/png", pngBytes(10485761));
    r = upload(big, admin);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), imageError("File big.png exceeds 10MB limit"));
    // Files before the refused one stay, as their rows do.
    EXPECT_EQ(query("SELECT COUNT(*) FROM property_images"), "2");
    EXPECT_EQ(filesUnder("uploads"), 2u);
}

TEST_F(ImagesHttp, ClientFileNamesNeverChooseThePathOrExtension) {
    createProperty(-3.25, 4);
    Multipart m = form("-3.25", "4");
    // The name tries to climb out of the folder and to bring its own extension. The declared type
    // is PNG and the bytes agree, so the upload succeeds and only the stored name is at stake.
    m.file("files", "../../../evil.html", "image/png", pngBytes());
    m.file("files", "x.php", "image/jpeg", jpegBytes());
    auto r = upload(m, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto images = r.json()["images"];
    // The client's name is kept unchanged as data, while the URL below is built without it.
    EXPECT_EQ(images[0]["original_name"], "../../../evil.html");
    std::string u0 = images[0]["url"], u1 = images[1]["url"];
    EXPECT_TRUE(u0.starts_with("/uploads/-3_250000_4_000000/")) << u0;
    EXPECT_TRUE(u0.ends_with(".png")) << u0;
    EXPECT_TRUE(u1.ends_with(".jpg")) << u1;
    EXPECT_EQ(u0.find(".."), std::string::npos);
    EXPECT_EQ(filesUnder("uploads"), 2u);
    EXPECT_FALSE(fs::exists(server.file("evil.html")));
    // This looks only at the top level of the server's directory, where a climbing name could have
    // landed; the count above covers everything below uploads.
    for (const auto& e : fs::directory_iterator(server.dir())) EXPECT_NE(e.path().extension(), ".html");
}

TEST_F(ImagesHttp, ListNeedsValidCoordinatesAndFollowsDisplayOrder) {
    struct Case {
        std::string q, error;
    };
    const Case cases[] = {{"", "lat and lng query params required"},
                          {"?lat=1", "lat and lng query params required"},
                          {"?lat=a&lng=1", "Invalid lat"},
                          {"?lat=1&lng=b", "Invalid lng"}};
    for (const auto& c : cases) {
        auto r = server.get("/api/property-images" + c.q, admin);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json(), imageError(c.error)) << c.q;
    }
    // No property exists at 5,6 yet, and the list still answers with an empty array instead of an
    // error.
    EXPECT_EQ(server.get("/api/property-images?lat=5&lng=6", admin).json(), json::array());

    createProperty(5, 6);
    Multipart m = form("5", "6");
    for (int i = 0; i < 3; ++i) m.file("files", "p" + std::to_string(i) + ".png", "image/png", pngBytes());
    auto up = upload(m, admin).json()["images"];
    int64_t last = up[2]["id"];
    // The uploads got the orders 0, 1 and 2. Giving p2 the order -1 puts it before p0, so the list
    // reads p2, p0, p1 and shows that negative orders are accepted.
    auto r = server.put("/api/property-images/" + std::to_string(last) + "/reorder", {{"display_order", -1}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // The extra parentheses are needed because the macro would split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(r.json(), (json{{"status", "ok"}}));
    auto list = server.get("/api/property-images?lat=5&lng=6", admin).json();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["original_name"], "p2.png");
    EXPECT_EQ(list[0]["display_order"], -1);
    EXPECT_EQ(list[1]["original_name"], "p0.png");
}

TEST_F(ImagesHttp, DeleteRemovesTheRowAndTheFile) {
    createProperty(7, 8);
    Multipart m = form("7", "8");
    m.file("files", "a.png", "image/png", pngBytes());
    auto img = upload(m, admin).json()["images"][0];
    std::string file = server.file(img["url"].get<std::string>().substr(1));
    // Without this check the later test that the file is gone would also pass if it had never been
    // written.
    ASSERT_TRUE(fs::exists(file));
    std::string id = std::to_string(img["id"].get<int64_t>());

    // Malformed ids give 400 and unknown ones 404, for delete and reorder alike. These requests
    // run while the image still exists, so the successful delete below also shows that they left
    // it alone.
    auto bad = server.del("/api/property-images/abc", admin);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json(), imageError("Invalid image ID"));
    auto missing = server.del("/api/property-images/999", admin);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), imageError("Image not found"));
    EXPECT_EQ(server.put("/api/property-images/999/reorder", {{"display_order", 1}}, admin).json(),
              imageError("Image not found"));
    EXPECT_EQ(server.put("/api/property-images/x/reorder", {{"display_order", 1}}, admin).json(),
              imageError("Invalid image ID"));

    auto r = server.del("/api/property-images/" + id, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(query("SELECT COUNT(*) FROM property_images"), "0");
    auto a = lastActivity();
    EXPECT_EQ(a["action"], "delete_image");
    EXPECT_EQ(a["entity_id"], "7.000000,8.000000");
    // old_values holds the deleted record as JSON text, so it is parsed before the id is compared.
    EXPECT_EQ(json::parse(a["old_values"].get<std::string>())["id"], img["id"]);
    EXPECT_EQ(countLogLines({"sync scheduled", "target=website", "reason=image_delete"}), 1);
}

TEST_F(ImagesHttp, AStoredPathOutsideUploadsIsNeverRemoved) {
    createProperty(7, 9);
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // request runs.
    std::ofstream(server.file("keep.txt")) << "precious";
    // The rows are written with SQL because uploads make their own paths. This one begins with
    // uploads/ but resolves to a file outside it, so a plain prefix test would not catch it; the
    // next names a file that was never under uploads.
    exec("INSERT INTO property_images (id, property_lat, property_lng, file_path, original_name, mime_type, "
         "file_size) VALUES (50, 7, 9, 'uploads/../keep.txt', 'k', 'image/png', 8)");
    exec("INSERT INTO property_images (id, property_lat, property_lng, file_path, original_name, mime_type, "
         "file_size) VALUES (51, 7, 9, 'database.db', 'k', 'image/png', 8)");
    // The delete still answers 200 although the file on disk has to stay.
    EXPECT_EQ(server.del("/api/property-images/50", admin).status, 200);
    EXPECT_EQ(server.del("/api/property-images/51", admin).status, 200);
    EXPECT_TRUE(fs::exists(server.file("keep.txt")));
    EXPECT_TRUE(fs::exists(server.file("database.db")));
}

TEST_F(ImagesHttp, OwnershipGuardsUploadDeleteAndReorder) {
    int64_t aliceId = 0;
    // Alice holds every permission these routes could ask of her, so the 403 answers below come
    // from ownership and not from a missing permission.
    std::string alice = addAgent("alice", "agent", &aliceId,
                                 R"(["property:read","property:create","property:edit","property:delete"])");
    createProperty(20, 20, 0);
    createProperty(21, 21, aliceId);
    Multipart mine = form("21", "21");
    mine.file("files", "a.png", "image/png", pngBytes());
    auto own = upload(mine, alice);
    ASSERT_EQ(own.status, 200) << own.body;

    Multipart theirs = form("20", "20");
    theirs.file("files", "b.png", "image/png", pngBytes());
    auto r = upload(theirs, alice);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json(), (json{{"status", "forbidden"}, {"error", "You can only edit your own properties"}}));
    // The same form that was refused for alice goes through for the admin, which proves the form
    // is valid and supplies an image that is not hers.
    auto adminImg = upload(theirs, admin).json()["images"][0]["id"].get<int64_t>();

    auto d = server.del("/api/property-images/" + std::to_string(adminImg), alice);
    EXPECT_EQ(d.status, 403);
    // Ownership refusals carry the status "forbidden" instead of "error", so imageError does not
    // fit here.
    EXPECT_EQ(d.json(), (json{{"status", "forbidden"}, {"error", "You can only delete images from your own properties"}}));
    auto o = server.put("/api/property-images/" + std::to_string(adminImg) + "/reorder", {{"display_order", 3}}, alice);
    EXPECT_EQ(o.status, 403);
    EXPECT_EQ(o.json(), (json{{"status", "forbidden"}, {"error", "You can only reorder images on your own properties"}}));

    int64_t ownId = own.json()["images"][0]["id"];
    // Reorder has to come before delete, since the delete removes the image both requests name.
    EXPECT_EQ(server.put("/api/property-images/" + std::to_string(ownId) + "/reorder", {{"display_order", 2}}, alice)
                  .status,
              200);
    EXPECT_EQ(server.del("/api/property-images/" + std::to_string(ownId), alice).status, 200);
}

TEST_F(ImagesHttp, ArchiveImagesLiveInTheArchiveUploadsFolder) {
    // The property is put into archive.db alone, so the upload can find it only by using the
    // archive database.
    testing::execSql(server.file("archive.db"),
                     "INSERT INTO melk (Type, lat, lng, agent_id) VALUES ('1', 30.5, 50.5, 0)");
    Multipart m = form("30.5", "50.5");
    m.file("files", "a.png", "image/png", pngBytes());
    // The upload selects the archive with a header, the list below with the db query parameter, so
    // both ways are covered.
    auto r = upload(m, admin, {{"X-Database", "archive"}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string u = r.json()["images"][0]["url"];
    EXPECT_TRUE(u.starts_with("/uploads_archive/30_500000_50_500000/")) << u;
    EXPECT_TRUE(fs::exists(server.file(u.substr(1))));
    EXPECT_EQ(server.get(u).status, 200);
    EXPECT_EQ(filesUnder("uploads"), 0u);
    auto list = server.get("/api/property-images?lat=30.5&lng=50.5&db=archive", admin).json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["url"], u);
    // The same coordinates without db=archive read the main database, which must not show the
    // archive's image.
    EXPECT_EQ(server.get("/api/property-images?lat=30.5&lng=50.5", admin).json(), json::array());
}

}  // namespace
}  // namespace dravo::officetest
