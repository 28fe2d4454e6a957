/*
 * Puts a usable place index on disk and makes it the current one for the routes. The copy inside
 * the program replaces a missing, damaged or outdated file, and whatever file is then present gets
 * opened. Rebuilding from a basemap is a separate path that writes the file but does not switch
 * the current index.
 */
#include "geocode/index_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/log.h"
#include "geocode/place_index.h"
#include "geocode/place_search.h"

namespace dravo::geocode {

std::string_view builtInIndexData(std::string_view name);

namespace {

bool isSqliteFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    // The sixteen bytes include the closing zero. A shorter file fails the read and so counts as
    // not SQLite.
    return in.read(head, 16) && std::memcmp(head, "SQLite format 3\0", 16) == 0;
}

bool olderThanProgram(const std::string& path) {
    struct stat file {}, exe {};
    // If either time cannot be read the file counts as current, so it is not replaced on a guess.
    if (stat(path.c_str(), &file) != 0 || stat("/proc/self/exe", &exe) != 0) return false;
    return file.st_mtime < exe.st_mtime;
}

std::string writeCopy(const std::string& path, std::string_view bytes) {
    // The temporary file sits beside the target, so the rename swaps it in as a whole and a reader
    // never sees half an index.
    const std::string tmp = path + ".tmp";
    bool synced = false;
    if (std::string e = server::writeNewFile(tmp, bytes, synced); !e.empty()) return e;
    ::chmod(tmp.c_str(), 0644);
    // A copy not confirmed on disk is dropped rather than moved over a file that may still work.
    if (!synced || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return "move " + tmp + " into place failed";
    }
    return {};
}

}  // namespace

std::string_view builtInIndex() { return builtInIndexData("place-index.sqlite"); }

void installAndOpen(const std::string& path) {
    std::string_view builtin = builtInIndex();
    bool exists = std::filesystem::exists(path);
    if (!builtin.empty() && (!exists || !isSqliteFile(path) || olderThanProgram(path))) {
        std::string err = writeCopy(path, builtin);
        if (err.empty()) {
            log::info("geocode: place index installed", {{"path", path}});
        } else if (exists) {
            log::warn("geocode: refresh embedded index failed, keeping local", {{"error", err}});
        } else {
            log::error("geocode: could not write the place index", {{"error", err}});
        }
    }
    // Still missing when there is no built-in copy or writing it failed; with a null index the
    // routes answer 502.
    if (!std::filesystem::exists(path)) {
        setCurrentIndex(nullptr);
        return;
    }
    std::string err;
    auto idx = PlaceIndex::open(path, err);
    if (!idx) log::error("geocode: could not open the place index", {{"path", path}, {"error", err}});
    // A failed open also sets null, so an index that was current before is no longer served.
    setCurrentIndex(idx);
}

std::string rebuildIndex(const std::string& basemapPath, const std::string& indexPath, double cityRadiusKm,
                         double townRadiusKm) {
    if (!std::filesystem::exists(basemapPath)) return "basemap " + basemapPath + " does not exist";
    BuildOptions opt;
    opt.cityRadiusKm = cityRadiusKm;
    opt.townRadiusKm = townRadiusKm;
    // Progress goes to stderr, which leaves stdout to the closing summary.
    opt.progress = [](const std::string& s) { std::fprintf(stderr, "geocode index: %s\n", s.c_str()); };
    BuildSummary summary;
    std::string err = buildPlaceIndex(basemapPath, indexPath, opt, &summary);
    if (!err.empty()) return err;
    std::printf("geocode index: %lld places from %lld tiles written to %s\n", summary.places, summary.z14Tiles,
                indexPath.c_str());
    return {};
}

}  // namespace dravo::geocode
