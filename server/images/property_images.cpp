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
#include "crypto/crypto.h"
#include "core/json.h"
#include "images/image_types.h"
#include "core/log.h"
#include "properties/json_fields.h"
#include "properties/ownership.h"
#include "properties/property_store.h"
#include "sync/sync_hook.h"
#include "text/text.h"

namespace dravo::images {
namespace {

// Stored file paths always begin with this; on the archive database the files live in uploads_archive.
constexpr std::string_view kStoredRoot = "uploads/";

void sendImageError(httpd::Response& res, int status, std::string_view message) {
    httpd::sendJson(res, nlohmann::json{{"status", "error"}, {"error", std::string(message)}}, status);
}

std::string format(const char* fmt, const std::string& a, const std::string& b = {}) {
    std::string out;
    int n = std::snprintf(nullptr, 0, fmt, a.c_str(), b.c_str());
    out.resize(static_cast<size_t>(n > 0 ? n : 0) + 1);
    std::snprintf(out.data(), out.size(), fmt, a.c_str(), b.c_str());
    out.pop_back();
    return out;
}

// The upload folder of the request's database, relative to the base directory.
std::string uploadsRoot(const httpd::Request& req) {
    return req.ctx && req.ctx->archive && req.db == req.ctx->archive.get() ? "uploads_archive" : "uploads";
}

// "35.700000" -> "35_700000": only digits, a sign and underscores ever reach a folder name.
std::string folderCoord(double v) {
    std::string s = fields::coord(v);
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

// The part of a stored file path below the uploads folder, or "" when the path is not one of ours.
std::string relativeStoredPath(const std::string& filePath) {
    if (!startsWith(filePath, kStoredRoot)) return {};
    std::string rest = filePath.substr(kStoredRoot.size());
    if (rest.empty() || rest.front() == '/' || rest.find("..") != std::string::npos ||
        rest.find('\\') != std::string::npos || rest.find('\0') != std::string::npos)
        return {};
    return rest;
}

struct Image {
    int64_t id = 0;
    double lat = 0, lng = 0;
    std::string filePath, originalName, mimeType;
    int64_t fileSize = 0, displayOrder = 0;
    std::string createdAt;
};

constexpr const char* kImageColumns =
    "id, property_lat, property_lng, file_path, original_name, mime_type, file_size, display_order, created_at";

Image readImage(db::Statement& st) {
    return {st.i64(0),  st.f64(1),  st.f64(2), st.text(3), st.text(4),
            st.text(5), st.i64(6), st.i64(7), st.text(8)};
}

nlohmann::ordered_json imageRecord(const httpd::Request& req, const Image& img) {
    std::string rel = relativeStoredPath(img.filePath);
    nlohmann::ordered_json j;
    j["id"] = img.id;
    j["url"] = rel.empty() ? "/" + img.filePath : "/" + uploadsRoot(req) + "/" + rel;
    j["original_name"] = img.originalName;
    j["mime_type"] = img.mimeType;
    j["file_size"] = img.fileSize;
    j["display_order"] = img.displayOrder;
    j["created_at"] = img.createdAt;
    return j;
}

enum class Found { Yes, No, Error };

Found loadImage(db::Connection& conn, int64_t id, Image& img, std::string& err) {
    db::Statement st(conn, std::string("SELECT ") + kImageColumns + " FROM property_images WHERE id = ?");
    st.bind(1, id);
    if (st.step()) {
        img = readImage(st);
        return Found::Yes;
    }
    if (!st.ok()) {
        err = st.error();
        return Found::Error;
    }
    return Found::No;
}

// The agent of the property an image belongs to; 0 (nobody's) when the property is gone.
bool propertyAgent(db::Connection& conn, double lat, double lng, int64_t& agentId, std::string& err) {
    db::Statement st(conn, "SELECT agent_id FROM melk WHERE lat = ? AND lng = ? LIMIT 1");
    st.bindAll(lat, lng);
    agentId = st.step() ? st.i64(0) : 0;
    if (!st.ok()) {
        err = st.error();
        return false;
    }
    return true;
}

bool parseCoord(const std::string& text, double& out) {
    auto v = parseDouble(trim(text));
    if (!v || !std::isfinite(*v)) return false;
    out = *v;
    return true;
}

bool writeNewFile(const std::string& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == content.size();
    if (::close(fd) != 0) ok = false;
    if (!ok) std::remove(path.c_str());
    return ok;
}

bool parseImageId(const httpd::Request& req, httpd::Response& res, int64_t& id) {
    auto v = parseInt(req.param("id"));
    if (!v) {
        sendImageError(res, 400, "Invalid image ID");
        return false;
    }
    id = *v;
    return true;
}

}  // namespace

void list(httpd::Request& req, httpd::Response& res) {
    if (req.query("lat").empty() || req.query("lng").empty())
        return sendImageError(res, 400, "lat and lng query params required");
    double lat = 0, lng = 0;
    if (!parseCoord(req.query("lat"), lat)) return sendImageError(res, 400, "Invalid lat");
    if (!parseCoord(req.query("lng"), lng)) return sendImageError(res, 400, "Invalid lng");
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return sendImageError(res, 500, err);
    db::Statement st(*conn, std::string("SELECT ") + kImageColumns +
                                " FROM property_images WHERE property_lat = ? AND property_lng = ? "
                                "ORDER BY display_order ASC, id ASC");
    st.bindAll(lat, lng);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    while (st.step()) out.push_back(imageRecord(req, readImage(st)));
    if (!st.ok()) return sendImageError(res, 500, st.error());
    httpd::sendJson(res, out);
}

void upload(httpd::Request& req, httpd::Response& res) {
    std::string latText = req.formValue("lat"), lngText = req.formValue("lng");
    if (latText.empty() || lngText.empty()) return sendImageError(res, 400, "lat and lng fields are required");
    double lat = 0, lng = 0;
    if (!parseCoord(latText, lat)) return sendImageError(res, 400, "Invalid lat");
    if (!parseCoord(lngText, lng)) return sendImageError(res, 400, "Invalid lng");

    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return sendImageError(res, 500, err);
    properties::Property prop;
    switch (properties::loadProperty(*req.db, *conn, lat, lng, prop, err)) {
        case properties::Found::Error: return sendImageError(res, 500, err);
        case properties::Found::No: return sendImageError(res, 404, "Property not found");
        case properties::Found::Yes: break;
    }
    if (!properties::mayActOn(req.caller, prop.agentId))
        return properties::sendForbidden(res, "You can only edit your own properties");

    auto files = req.files("files");
    if (files.empty()) return sendImageError(res, 400, "No files provided");

    const std::string folder = folderCoord(lat) + "_" + folderCoord(lng);
    const std::string root = uploadsRoot(req);
    const std::string dir = req.ctx->file(root + "/" + folder);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        log::error("Failed to create upload directory", {{"path", dir}, {"error", ec.message()}});
        return sendImageError(res, 500, "Failed to create upload directory");
    }

    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        if (f.content.size() > kMaxImageBytes)
            return sendImageError(res, 400, format("File %s exceeds 10MB limit", f.filename));
        auto ext = extensionFor(f.contentType);
        // The declared type must be an image kind and the bytes must be of that kind.
        if (!ext || !signatureMatches(f.contentType, f.content))
            return sendImageError(
                res, 400,
                format("Invalid file type %s for %s. Only JPEG, PNG, WebP, and GIF are allowed", f.contentType,
                       f.filename));
        std::string uuid = uuidV4();
        if (uuid.empty()) return sendImageError(res, 500, "Failed to save file");
        const std::string storedName = uuid + *ext;
        const std::string diskPath = dir + "/" + storedName;
        if (!writeNewFile(diskPath, f.content)) {
            log::error("Failed to save image file", {{"path", diskPath}});
            return sendImageError(res, 500, "Failed to save file");
        }
        const std::string filePath = std::string(kStoredRoot) + folder + "/" + storedName;
        db::Statement ins(*conn,
                          "INSERT INTO property_images (property_lat, property_lng, file_path, original_name, "
                          "mime_type, file_size, display_order) VALUES (?, ?, ?, ?, ?, ?, ?)");
        ins.bindAll(lat, lng, filePath, f.filename, bareMediaType(f.contentType),
                    static_cast<int64_t>(f.content.size()), static_cast<int64_t>(i));
        Image stored;
        if (db::Status s = ins.run(); !s || loadImage(*conn, conn->lastInsertId(), stored, err) != Found::Yes) {
            log::error("Failed to save image record", {{"error", s ? err : s.error}});
            std::remove(diskPath.c_str());
            return sendImageError(res, 500, "Failed to save image record");
        }
        images.push_back(imageRecord(req, stored));
    }

    activity::writeActivityLog(req, "upload_images", "property", fields::propertyEntityId(lat, lng),
                               nlohmann::json(), nlohmann::json(std::to_string(files.size()) + " images uploaded"));
    sync::scheduleSync(sync::Target::Website, "image_upload", lat, lng);
    nlohmann::ordered_json out;
    out["status"] = "ok";
    out["images"] = std::move(images);
    httpd::sendJson(res, out);
}

void remove(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!parseImageId(req, res, id)) return;
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return sendImageError(res, 500, err);
    Image img;
    switch (loadImage(*conn, id, img, err)) {
        case Found::Error: return sendImageError(res, 500, err);
        case Found::No: return sendImageError(res, 404, "Image not found");
        case Found::Yes: break;
    }
    int64_t agentId = 0;
    if (!propertyAgent(*conn, img.lat, img.lng, agentId, err)) return sendImageError(res, 500, err);
    if (!properties::mayActOn(req.caller, agentId))
        return properties::sendForbidden(res, "You can only delete images from your own properties");

    db::Statement st(*conn, "DELETE FROM property_images WHERE id = ?");
    st.bind(1, id);
    if (db::Status s = st.run(); !s) return sendImageError(res, 500, s.error);

    // Only files inside this database's uploads folder are ever removed.
    std::string rel = relativeStoredPath(img.filePath);
    if (rel.empty()) {
        log::warn("image file left in place: path outside uploads", {{"id", id}, {"file_path", img.filePath}});
    } else {
        std::error_code ec;
        std::string disk = req.ctx->file(uploadsRoot(req) + "/" + rel);
        if (!std::filesystem::remove(disk, ec) || ec)
            log::warn("image file not removed", {{"path", disk}, {"error", ec ? ec.message() : "missing"}});
    }
    activity::writeActivityLog(req, "delete_image", "property", fields::propertyEntityId(img.lat, img.lng),
                               imageRecord(req, img), nlohmann::ordered_json());
    sync::scheduleSync(sync::Target::Website, "image_delete", img.lat, img.lng);
    httpd::sendStatusOk(res);
}

void reorder(httpd::Request& req, httpd::Response& res) {
    int64_t id = 0;
    if (!parseImageId(req, res, id)) return;
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    int64_t order = 0;
    if (body.is_discarded() || !body.is_object() || !fields::readInt(body, "display_order", order))
        return sendImageError(res, 400, "invalid request");
    std::string err;
    auto conn = req.db->acquire(&err);
    if (!conn) return sendImageError(res, 500, err);
    Image img;
    switch (loadImage(*conn, id, img, err)) {
        case Found::Error: return sendImageError(res, 500, err);
        case Found::No: return sendImageError(res, 404, "Image not found");
        case Found::Yes: break;
    }
    int64_t agentId = 0;
    if (!propertyAgent(*conn, img.lat, img.lng, agentId, err)) return sendImageError(res, 500, err);
    if (!properties::mayActOn(req.caller, agentId))
        return properties::sendForbidden(res, "You can only reorder images on your own properties");
    db::Statement st(*conn, "UPDATE property_images SET display_order=? WHERE id=?");
    st.bindAll(order, id);
    if (db::Status s = st.run(); !s) return sendImageError(res, 500, s.error);
    httpd::sendStatusOk(res);
}

}  // namespace dravo::images
