/*
 * Answers the list, upload, delete and reorder requests for property photographs, each kept as a
 * row in property_images plus a file on disk. A handler validates its input, takes a pooled
 * connection and does its work; those that change something also check the caller's right to the
 * property and end by scheduling a website sync. Images belong to a property through its
 * coordinates. Stored paths have one prefix for both databases, and the real folder is chosen per
 * request. Upload writes the file before the row, while delete removes the row before the file.
 */
#include "images/property_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "activity_log/activity_log.h"
#include "core/context.h"
#include "core/json.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/outcome.h"
#include "crypto/crypto.h"
#include "db/query_one.h"
#include "db/record.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "images/image_types.h"
#include "properties/ownership.h"
#include "properties/property_store.h"
#include "sync/sync_hook.h"
#include "text/text.h"

namespace dravo::images {
namespace {

using Json = nlohmann::ordered_json;
using server::Outcome;

// Stored file paths always begin with this; on the archive database the files live in uploads_archive.
constexpr std::string_view kStoredRoot = "uploads/";

void sendImageError(httpd::Response& res, int status, std::string_view message) {
    httpd::sendJson(res, nlohmann::json{{"status", "error"}, {"error", std::string(message)}}, status);
}

// Answers a failed outcome: refusals of ownership as the properties do, the rest as image errors.
template <class T>
bool refuse(httpd::Response& res, const Outcome<T>& out) {
    // False means nothing was sent and the handler goes on; true means the answer is already
    // written and the handler must return.
    if (out.ok()) return false;
    if (out.status == httpd::kForbidden) httpd::sendForbidden(res, out.error);
    else sendImageError(res, out.status, out.error);
    return true;
}

// Expects a constant fmt with at most two %s; with only one, b is ignored. Uploaded file names
// come in as arguments, so a percent sign in a name is printed as it stands.
std::string format(const char* fmt, const std::string& a, const std::string& b = {}) {
    std::string out;
    int n = std::snprintf(nullptr, 0, fmt, a.c_str(), b.c_str());
    // snprintf also writes a terminating NUL, so the buffer is one larger than the text and the
    // last character is popped: 5 characters take 6 bytes, then shrink back to 5. A negative n
    // ends as an empty string.
    out.resize(static_cast<size_t>(n > 0 ? n : 0) + 1);
    std::snprintf(out.data(), out.size(), fmt, a.c_str(), b.c_str());
    out.pop_back();
    return out;
}

// The upload folder of the request's database, relative to the base directory.
std::string uploadsRoot(const httpd::Request& req) {
    // The archive is recognised by pointer identity: the request must use the very database object
    // the context holds. Without a context or an archive the answer is the ordinary folder.
    return req.ctx && req.ctx->archive && req.db == req.ctx->archive.get() ? "uploads_archive" : "uploads";
}

// "35.700000" -> "35_700000": only digits, a sign and underscores ever reach a folder name.
std::string folderCoord(double v) {
    std::string s = server::coordinateText(v);
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

// The part of a stored file path below the uploads folder, or "" when the path is not one of ours.
std::string relativeStoredPath(const std::string& filePath) {
    if (!startsWith(filePath, kStoredRoot)) return {};
    std::string rest = filePath.substr(kStoredRoot.size());
    // The rest is joined to a folder and may then be deleted, so anything that could climb out of
    // it is turned down. The ".." test is a plain substring search, so "x/a..b.jpg" is refused as
    // well, while "uploads/x/a.jpg" gives "x/a.jpg".
    if (rest.empty() || rest.front() == '/' || rest.find("..") != std::string::npos ||
        rest.find('\\') != std::string::npos || rest.find('\0') != std::string::npos)
        return {};
    return rest;
}

struct Image {
    int64_t id = 0;
    // Copied from the row because they are the link to the property: the ownership lookup, the
    // activity log entry and the sync all need them.
    double lat = 0, lng = 0;
    std::string filePath, originalName, mimeType;
    int64_t fileSize = 0, displayOrder = 0;
    std::string createdAt;
};

// The record carries a URL in place of the coordinates and the stored path.
const db::Record<Image>& imageTable() {
    using db::Send;
    // The fields marked Never are still read from the database, since ownership checks, URLs and
    // file removal depend on them.
    static const db::Record<Image> table = {
        {"id", "id", &Image::id}, {"property_lat", "property_lat", &Image::lat, Send::Never},
        {"property_lng", "property_lng", &Image::lng, Send::Never},
        {"file_path", "file_path", &Image::filePath, Send::Never},
        {"original_name", "original_name", &Image::originalName}, {"mime_type", "mime_type", &Image::mimeType},
        {"file_size", "file_size", &Image::fileSize}, {"display_order", "display_order", &Image::displayOrder},
        {"created_at", "created_at", &Image::createdAt},
    };
    return table;
}

Json imageRecord(const httpd::Request& req, const Image& img) {
    std::string rel = relativeStoredPath(img.filePath);
    Json record = imageTable().json(img), out;
    // Copied key by key so that url lands directly after id; ordered_json keeps insertion order.
    for (auto& [key, value] : record.items()) {
        out[key] = value;
        // "uploads/x/a.jpg" becomes "/uploads/x/a.jpg", or "/uploads_archive/x/a.jpg" on the
        // archive database. A path that relativeStoredPath turns down is given as stored, behind a
        // slash.
        if (key == "id") out["url"] = rel.empty() ? "/" + img.filePath : "/" + uploadsRoot(req) + "/" + rel;
    }
    return out;
}

db::One<Image> loadImage(db::Connection& conn, int64_t id) {
    return db::queryOne(conn, "SELECT " + imageTable().select() + " FROM property_images WHERE id = ?", {id},
                        [](db::Statement& st) { return imageTable().read(st); });
}

// The image, when the caller may change the property it belongs to (a property that is gone is nobody's).
Outcome<Image> ownImage(db::Connection& conn, int64_t id, const httpd::Caller& caller, const char* refusal) {
    auto img = db::required(loadImage(conn, id), "Image not found");
    if (!img) return img;
    // The image row names no owner, so the agent is found through the property at the same
    // coordinates.
    auto agent = db::queryOne(conn, "SELECT agent_id FROM melk WHERE lat = ? AND lng = ? LIMIT 1",
                              {img.value.lat, img.value.lng}, [](db::Statement& st) { return st.i64(0); });
    if (agent.failed()) return Outcome<Image>::fail(500, agent.error);
    if (!properties::mayActOn(caller, agent.value)) return Outcome<Image>::fail(httpd::kForbidden, refusal);
    return img;
}

// Deletes the image's row and then, when it lies inside the uploads folder `uploadsDir`, its file.
Outcome<Image> deleteImage(db::Connection& conn, int64_t id, const httpd::Caller& caller,
                           const std::string& uploadsDir) {
    auto img = ownImage(conn, id, caller, "You can only delete images from your own properties");
    if (!img) return img;
    // The row goes first: if this fails, the file is untouched and the image stays usable. If
    // removing the file fails later, what remains is a file that no row lists.
    db::Statement st(conn, "DELETE FROM property_images WHERE id = ?");
    st.bind(1, id);
    if (auto s = st.run(); !s) return Outcome<Image>::fail(500, s.error);
    // Only files inside this database's uploads folder are ever removed.
    std::string rel = relativeStoredPath(img.value.filePath);
    if (rel.empty()) {
        // The row is already gone here, so trouble with the file is only logged and the request
        // still succeeds.
        log::warn("image file left in place: path outside uploads", {{"id", id}, {"file_path", img.value.filePath}});
    } else {
        std::error_code ec;
        std::string disk = uploadsDir + "/" + rel;
        // With an error_code, remove does not throw on a file system error. It returns false with
        // ec clear when there was no such file, which is logged as "missing".
        if (!std::filesystem::remove(disk, ec) || ec)
            log::warn("image file not removed", {{"path", disk}, {"error", ec ? ec.message() : "missing"}});
    }
    // This is the image as read before the delete; the remove handler still needs its coordinates
    // and record.
    return img;
}

// Changes this one row only, so two images may share a display_order, and list then sorts them by
// id. The returned image still holds the order read before the update; the reorder handler uses
// just its coordinates.
Outcome<Image> reorderImage(db::Connection& conn, int64_t id, int64_t order, const httpd::Caller& caller) {
    auto img = ownImage(conn, id, caller, "You can only reorder images on your own properties");
    if (!img) return img;
    db::Statement st(conn, "UPDATE property_images SET display_order=? WHERE id=?");
    st.bindAll(order, id);
    if (auto s = st.run(); !s) return Outcome<Image>::fail(500, s.error);
    return img;
}

bool parseCoord(const std::string& text, double& out) {
    auto v = parseDouble(trim(text));
    // Infinity and NaN count as unreadable, since the value goes on into database lookups and a
    // folder name. The output is written only on success.
    if (!v || !std::isfinite(*v)) return false;
    out = *v;
    return true;
}

bool writeNewFile(const std::string& path, std::string_view content) {
    // O_EXCL makes the open fail when the name exists, so an earlier file is not overwritten.
    // O_CLOEXEC keeps the descriptor from leaking into programs the server starts.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < content.size()) {
        // write may take less than it was offered: of 10000 bytes the first call may take 4096,
        // and the next then offers the remaining 5904. An interrupted call is repeated; any other
        // error, or zero, ends the loop with done too small.
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == content.size();
    // close can report a write error that was held back until then, so its result counts too.
    if (::close(fd) != 0) ok = false;
    // Removing by path is right here because O_EXCL guarantees that this call created the file.
    if (!ok) std::remove(path.c_str());
    return ok;
}

// One uploaded file: checked, written under `dir` as a new name and recorded as the property's image number
// `index`. A failure after the file was written removes it again.
Outcome<Image> storeUpload(db::Connection& conn, const httpd::UploadedFile& f, const std::string& dir,
                           const std::string& folder, double lat, double lng, int64_t index) {
    // The limit itself is allowed: 10485760 bytes pass, one more is refused.
    if (f.content.size() > kMaxImageBytes)
        return Outcome<Image>::fail(400, format("File %s exceeds 10MB limit", f.filename));
    // The extension follows from the declared type, not from the uploaded name, which goes only
    // into the original_name column and the messages.
    auto ext = extensionFor(f.contentType);
    // The declared type must be an image kind and the bytes must be of that kind.
    if (!ext || !signatureMatches(f.contentType, f.content))
        return Outcome<Image>::fail(
            400, format("Invalid file type %s for %s. Only JPEG, PNG, WebP, and GIF are allowed", f.contentType,
                        f.filename));
    std::string uuid = uuidV4();
    // Without an identifier the stored name would be the bare extension, the same for each file of
    // that kind.
    if (uuid.empty()) return Outcome<Image>::fail(500, "Failed to save file");
    const std::string storedName = uuid + *ext;
    const std::string diskPath = dir + "/" + storedName;
    if (!writeNewFile(diskPath, f.content)) {
        log::error("Failed to save image file", {{"path", diskPath}});
        return Outcome<Image>::fail(500, "Failed to save file");
    }
    db::Statement ins(conn,
                      "INSERT INTO property_images (property_lat, property_lng, file_path, original_name, "
                      "mime_type, file_size, display_order) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // The path is recorded under kStoredRoot on the archive database too; imageRecord and
    // deleteImage put the actual folder in its place.
    ins.bindAll(lat, lng, std::string(kStoredRoot) + folder + "/" + storedName, f.filename,
                bareMediaType(f.contentType), static_cast<int64_t>(f.content.size()), index);
    db::Status s = ins.run();
    // The row is read back because the reply needs the id and created_at, which the insert does
    // not supply. A failed insert is wrapped as an Error result, so one test covers both steps.
    auto stored = s ? loadImage(conn, conn.lastInsertId()) : db::One<Image>{db::Found::Error, {}, s.error};
    if (!stored) {
        log::error("Failed to save image record", {{"error", stored.error}});
        std::remove(diskPath.c_str());
        return Outcome<Image>::fail(500, "Failed to save image record");
    }
    return stored.value;
}

bool parseImageId(const httpd::Request& req, httpd::Response& res, int64_t& id) {
    // On a bad id the 400 answer is sent here, so callers simply return.
    auto v = parseInt(req.param("id"));
    if (!v) {
        sendImageError(res, 400, "Invalid image ID");
        return false;
    }
    id = *v;
    return true;
}

// The request's database connection; empty after answering 500 as an image error.
db::PooledConnection connect(httpd::Request& req, httpd::Response& res) {
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) sendImageError(res, 500, err);
    return conn;
}

}  // namespace

void list(httpd::Request& req, httpd::Response& res) {
    if (req.query("lat").empty() || req.query("lng").empty())
        return sendImageError(res, 400, "lat and lng query params required");
    double lat = 0, lng = 0;
    if (!parseCoord(req.query("lat"), lat)) return sendImageError(res, 400, "Invalid lat");
    if (!parseCoord(req.query("lng"), lng)) return sendImageError(res, 400, "Invalid lng");
    auto conn = connect(req, res);
    if (!conn) return;
    // The id settles equal display_order values, which keeps the listing in a stable order.
    db::Statement st(*conn, "SELECT " + imageTable().select() +
                                " FROM property_images WHERE property_lat = ? AND property_lng = ? "
                                "ORDER BY display_order ASC, id ASC");
    st.bindAll(lat, lng);
    Json out = Json::array();
    while (st.step()) out.push_back(imageRecord(req, imageTable().read(st)));
    // step also returns false on an error, so this check must come before sending; otherwise a
    // list cut short would pass for a complete one.
    if (!st.ok()) return sendImageError(res, 500, st.error());
    httpd::sendJson(res, out);
}

void upload(httpd::Request& req, httpd::Response& res) {
    std::string latText = req.formValue("lat"), lngText = req.formValue("lng");
    if (latText.empty() || lngText.empty()) return sendImageError(res, 400, "lat and lng fields are required");
    double lat = 0, lng = 0;
    if (!parseCoord(latText, lat)) return sendImageError(res, 400, "Invalid lat");
    if (!parseCoord(lngText, lng)) return sendImageError(res, 400, "Invalid lng");
    auto conn = connect(req, res);
    if (!conn) return;
    // The property and the caller's right to it are settled before any folder is created or file
    // written.
    auto prop = properties::loadProperty(*req.db, *conn, lat, lng);
    if (prop.failed()) return sendImageError(res, 500, prop.error);
    if (prop.missing()) return sendImageError(res, 404, "Property not found");
    if (!properties::mayActOn(req.caller, prop.value.agentId))
        return httpd::sendForbidden(res, "You can only edit your own properties");

    auto files = req.files("files");
    if (files.empty()) return sendImageError(res, 400, "No files provided");
    // Counted before anything is stored: 20 files are accepted, while 21 are refused as a whole.
    if (files.size() > kMaxImagesPerUpload)
        return sendImageError(res, 400, "Too many files: at most " + std::to_string(kMaxImagesPerUpload) + " per upload");
    // Coordinate texts 35.700000 and 51.400000 give the folder 35_700000_51_400000, shared by
    // later uploads for the same property.
    const std::string folder = folderCoord(lat) + "_" + folderCoord(lng);
    const std::string dir = req.ctx->file(uploadsRoot(req) + "/" + folder);
    std::error_code ec;
    // A folder that already exists is not an error, so repeated uploads reuse it.
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        log::error("Failed to create upload directory", {{"path", dir}, {"error", ec.message()}});
        return sendImageError(res, 500, "Failed to create upload directory");
    }
    Json images = Json::array();
    for (size_t i = 0; i < files.size(); ++i) {
        // The position in the request becomes the display_order: three files get 0, 1 and 2.
        auto stored = storeUpload(*conn, files[i], dir, folder, lat, lng, static_cast<int64_t>(i));
        if (refuse(res, stored)) return;
        images.push_back(imageRecord(req, stored.value));
    }
    activity::writeActivityLog(req, "upload_images", "property", properties::propertyEntityId(lat, lng),
                               nlohmann::json(), nlohmann::json(std::to_string(files.size()) + " images uploaded"));
    sync::scheduleSync(sync::Target::Website, "image_upload", lat, lng);
    Json out;
    out["status"] = "ok";
    out["images"] = std::move(images);
    httpd::sendJson(res, out);
}

void remove(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!parseImageId(req, res, id)) return;
    auto conn = connect(req, res);
    if (!conn) return;
    // The folder follows the request's database, so a delete on the archive looks for the file in
    // uploads_archive.
    auto img = deleteImage(*conn, id, req.caller, req.ctx->file(uploadsRoot(req)));
    if (refuse(res, img)) return;
    activity::writeActivityLog(req, "delete_image", "property",
                               properties::propertyEntityId(img.value.lat, img.value.lng), imageRecord(req, img.value),
                               Json());
    sync::scheduleSync(sync::Target::Website, "image_delete", img.value.lat, img.value.lng);
    httpd::sendStatusOk(res);
}

void reorder(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!parseImageId(req, res, id)) return;
    httpd::BodyReader body(req, httpd::kLegacyBody);
    int64_t order = 0;
    // An unreadable body and an unusable display_order get the same answer, before a pooled
    // connection is taken.
    if (!body.parsed() || !body.integer("display_order", order)) return sendImageError(res, 400, "invalid request");
    auto conn = connect(req, res);
    if (!conn) return;
    auto out = reorderImage(*conn, id, order, req.caller);
    if (refuse(res, out)) return;
    // The order is part of what the website shows.
    sync::scheduleSync(sync::Target::Website, "image_reorder", out.value.lat, out.value.lng);
    httpd::sendStatusOk(res);
}

}  // namespace dravo::images
