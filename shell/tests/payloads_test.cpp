// Writing the embedded programs beside the client, removing legacy files, and starting the server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "client_paths.h"
#include "embedded_files.h"
#include "payloads.h"
#include "test_support.h"

namespace {

using namespace dravo::shell;
using dravo::testing::fileMode;
using dravo::testing::readFile;
using dravo::testing::ScratchDir;
using dravo::testing::writeFile;

// Checks how embedded programs reach the disk and get started, using small shell scripts as
// payloads. The fixture registers them and places the client's executable path inside a scratch
// folder, so the files written beside it stay there. The tests then look at contents, permissions,
// leftover legacy files and reported errors. The last ones start real processes, one to see the
// server detach and the others to see a failed start end the process.
class Payloads : public ::testing::Test {
protected:
    void SetUp() override {
        files.add(kServerPayload, "#!/bin/sh\necho server\n");
        files.add(kUpdaterPayload, "#!/bin/sh\necho updater\n");
        installEmbeddedFiles(&files);
        // Only the path is set; the client folder itself is not created, so tests that place files
        // there first make it themselves.
        setClientExecutableForTesting(dir.file("client/dravo_client"));
    }
    void TearDown() override {
        // The registry was installed by pointer, so it is unhooked before the fixture's member is
        // destroyed.
        installEmbeddedFiles(nullptr);
        setClientExecutableForTesting("");
    }
    ScratchDir dir;
    EmbeddedFiles files;
};

TEST_F(Payloads, ServerIsWrittenExecutableAndTheLegacyServerGoes) {
    std::filesystem::create_directories(dir.file("client"));
    writeFile(dir.file("client/server"), "old");
    std::string path, error;
    ASSERT_TRUE(EnsureServerExists(path, error)) << error;
    EXPECT_EQ(path, dir.file("client/velkaram_server"));
    EXPECT_EQ(readFile(path), "#!/bin/sh\necho server\n");
    EXPECT_EQ(fileMode(path), 0755);
    EXPECT_FALSE(std::filesystem::exists(dir.file("client/server")));
}

TEST_F(Payloads, UpdaterIsWrittenAgainEveryTimeAndTheDirectoryIsCreated) {
    std::string path, error;
    ASSERT_TRUE(EnsureUpdaterExists(path, error)) << error;  // client/ did not exist yet
    EXPECT_EQ(path, dir.file("client/updater"));
    // Both the contents and the mode are spoiled, so the second call has to restore each of them.
    writeFile(path, "changed by hand");
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(EnsureUpdaterExists(path, error));
    EXPECT_EQ(readFile(path), "#!/bin/sh\necho updater\n");
    EXPECT_EQ(fileMode(path), 0755);
}

TEST_F(Payloads, MissingPayloadIsAReadError) {
    EmbeddedFiles none;
    installEmbeddedFiles(&none);
    std::string path, error;
    EXPECT_FALSE(EnsureServerExists(path, error));
    // The message must name the embedded path, so that a build lacking the payload can be
    // recognised from the error alone.
    EXPECT_NE(error.find("frontend/src/assets/server.exe"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("client/velkaram_server")));
}

TEST_F(Payloads, UnusableClientDirectoryFails) {
    // A regular file in the middle of the path makes creating the folder fail whatever rights the
    // user has, root included.
    writeFile(dir.file("blocker"), "a file where a folder should be");
    setClientExecutableForTesting(dir.file("blocker/sub/dravo_client"));
    std::string path, error;
    EXPECT_FALSE(EnsureUpdaterExists(path, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(Payloads, BusyRunningTargetIsUsedAsItIs) {
    // A running program keeps its file busy: writing fails, and the running copy is kept.
    std::filesystem::create_directories(dir.file("client"));
    const std::string target = dir.file("client/velkaram_server");
    // A real binary is needed: Linux refuses writes to a program that is being executed, while for
    // a script the busy file would be its interpreter. copy_file carries over the permissions, so
    // the copy can run.
    std::filesystem::copy_file("/bin/sleep", target);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(target.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the child runs the file (its exe link points at it).
    std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
    // Until the exec happens the child still runs the test binary and the target could be written.
    // The wait is at most 200 x 10 ms = 2 s, and the error code overload keeps a failed lookup
    // from throwing.
    for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        if (std::filesystem::read_symlink(exeLink, ec) == target) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string before = readFile(target);
    // An empty string means success, even though the old bytes stay in place.
    EXPECT_EQ(extractEmbedded(kServerPayload, target), "");
    EXPECT_EQ(readFile(target), before);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(Payloads, UnwritableMissingTargetFails) {
    // The counterpart of the busy case: the write fails too, but with no existing file to fall
    // back on it is reported.
    EXPECT_NE(extractEmbedded(kServerPayload, dir.file("no/such/dir/velkaram_server")), "");
}

TEST_F(Payloads, LegacyAdminProgramIsRemoved) {
    std::filesystem::create_directories(dir.file("client"));
    writeFile(dir.file("client/server-admin"), "old");
    RemoveLegacyAdminExe();
    EXPECT_FALSE(std::filesystem::exists(dir.file("client/server-admin")));
    RemoveLegacyAdminExe();  // absent: nothing happens
}

TEST_F(Payloads, StartServerStartsADetachedProgram) {
    std::filesystem::create_directories(dir.file("client"));
    const std::string marker = dir.file("client/started");
    // The script writes its process id to a temporary file and then renames it. A rename within
    // one folder is atomic, so once the marker exists it holds the whole number.
    files.add(kServerPayload, "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/started.tmp\" && mv \"$(dirname \"$0\")/started.tmp\" \"$(dirname \"$0\")/started\"\n");
    std::string path, error;
    ASSERT_TRUE(EnsureServerExists(path, error)) << error;
    StartServer(path);
    // StartServer does not wait for the script, so the marker is polled for up to 500 x 10 ms = 5
    // s.
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(marker));
    // It runs in a session of its own, not as our child.
    pid_t child = std::stoi(readFile(marker));
    EXPECT_NE(::getsid(child), ::getsid(0));
}

using PayloadsDeathTest = Payloads;

// EXPECT_EXIT runs each call in a child process, so the exit with status 1 does not end the test
// run, and it also matches "Error!" against the child's standard error. GoogleTest runs suites
// whose names end in DeathTest ahead of the others.
TEST_F(PayloadsDeathTest, StartWithoutAnExecutableShowsErrorAndExitsWithOne) {
    ::unsetenv("DISPLAY");  // no display: the box's text goes to standard error
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EXIT(StartServer(""), ::testing::ExitedWithCode(1), "Error!");
    // This file exists but has no execute bit, which covers a start that fails at exec, as opposed
    // to the empty path above.
    writeFile(dir.file("not-executable"), "x");
    ::chmod(dir.file("not-executable").c_str(), 0644);
    EXPECT_EXIT(StartServer(dir.file("not-executable")), ::testing::ExitedWithCode(1), "Error!");
}

}  // namespace
