/*
 * Looks up files held in memory by path and presents a sub-tree of them as its own root:
 * EmbeddedTree prefixes its root and delegates to EmbeddedFiles. The data is viewed, not copied,
 * so the bytes and the installed set must outlive their readers.
 */
#include "embedded_files.h"

#include <atomic>

namespace dravo::shell {

namespace {
const EmbeddedFiles g_empty;
std::atomic<const EmbeddedFiles*> g_installed{nullptr};
}  // namespace

std::optional<std::string_view> EmbeddedFiles::read(std::string_view path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

bool EmbeddedFiles::isDir(std::string_view path) const {
    std::string prefix(path);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (prefix.empty()) return !files_.empty();
    // Directories are not stored; one exists if some path starts with its name plus a slash. The
    // slash keeps "frontend/distx" from making "frontend/dist" a directory.
    prefix += '/';
    auto it = files_.lower_bound(prefix);
    return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::string EmbeddedTree::join(std::string_view path) const {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (root_.empty()) return std::string(path);
    if (path.empty()) return root_;
    return root_ + "/" + std::string(path);
}

std::optional<std::string_view> EmbeddedTree::file(std::string_view path) const { return files_.read(join(path)); }

bool EmbeddedTree::isDir(std::string_view path) const { return files_.isDir(join(path)); }

const EmbeddedFiles& embeddedFiles() {
    const EmbeddedFiles* f = g_installed.load();
    return f ? *f : g_empty;
}

void installEmbeddedFiles(const EmbeddedFiles* files) { g_installed = files; }

}  // namespace dravo::shell
