#pragma once
// Files carried inside the client executable, addressed by slash-separated paths such as
// "frontend/dist/index.html" and "frontend/src/assets/server.exe".
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace dravo::shell {

class EmbeddedFiles {
public:
    void add(std::string path, std::string_view data) { files_[std::move(path)] = data; }
    std::optional<std::string_view> read(std::string_view path) const;
    bool isDir(std::string_view path) const;
    size_t size() const { return files_.size(); }

private:
    std::map<std::string, std::string_view, std::less<>> files_;
};

// A sub-tree of the embedded files seen as a root of its own (e.g. "frontend/dist").
class EmbeddedTree final : public platform::AssetSource {
public:
    EmbeddedTree(const EmbeddedFiles& files, std::string root) : files_(files), root_(std::move(root)) {}
    std::optional<std::string_view> file(std::string_view path) const override;
    bool isDir(std::string_view path) const override;

private:
    std::string join(std::string_view path) const;
    const EmbeddedFiles& files_;
    std::string root_;
};

inline constexpr const char* kWebRoot = "frontend/dist";
inline constexpr const char* kServerPayload = "frontend/src/assets/server.exe";
inline constexpr const char* kUpdaterPayload = "frontend/src/assets/updater.exe";

// The set carried by this executable (empty until one is installed at program start).
const EmbeddedFiles& embeddedFiles();
void installEmbeddedFiles(const EmbeddedFiles* files);

}  // namespace dravo::shell
