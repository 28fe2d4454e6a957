/*
 * Gives tests a temporary directory that is deleted with its object, helpers that read and write
 * whole files byte for byte, and a platform application that records calls instead of acting on
 * them. The file helpers report no failure: a file that cannot be opened reads as an empty string,
 * and a failed write is silent. The fake application locks its mutex while recording and answers
 * with values the test sets beforehand.
 */
#pragma once
// Small fixtures shared by the client's tests: a scratch directory and fake platform objects.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace dravo::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/dravo-shell-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its
        // own terminating null.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        path_ = ::mkdtemp(buf.data());
    }
    ~ScratchDir() {
        // The error_code overload reports a failed removal through ec instead of throwing from the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline int fileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    // The mask drops the file type bits, so a regular file with st_mode 0100644 gives 0644. The -1
    // for a failed stat can never equal a real mode.
    return static_cast<int>(st.st_mode & 07777);
}

// Records what the client asks of the application.
class FakeApplication final : public platform::Application {
public:
    std::mutex mu;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<platform::SaveDialogOptions> dialogs;
    platform::SaveDialogResult dialogAnswer;
    // Returned by openURL after the address is recorded, so a test can simulate a failure and
    // still see what was asked for.
    std::string openError;
    int quits = 0;

    platform::Window* createWindow(const platform::WindowOptions&) override { return nullptr; }
    // The callback is dropped, so code that waits for the start of the application does not run
    // under this fake.
    void onStarted(std::function<void()>) override {}
    std::string run() override { return {}; }
    void quit() override {
        std::lock_guard<std::mutex> lock(mu);
        ++quits;
    }
    void emitEvent(const std::string& name, const std::string& data) override {
        std::lock_guard<std::mutex> lock(mu);
        events.emplace_back(name, data);
    }
    std::string openURL(const std::string& url) override {
        std::lock_guard<std::mutex> lock(mu);
        opened.push_back(url);
        return openError;
    }
    platform::SaveDialogResult saveFileDialog(const platform::SaveDialogOptions& options) override {
        std::lock_guard<std::mutex> lock(mu);
        dialogs.push_back(options);
        return dialogAnswer;
    }
};

}  // namespace dravo::testing
