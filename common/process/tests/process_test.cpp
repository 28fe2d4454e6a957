/*
 * Runs the process functions against real processes: copies of /bin/sleep under chosen names, a
 * shell, and a script that plays the terminal. The fixture gives each test a fresh directory under
 * /tmp and afterwards kills the dummies recorded in it. startDetached does not wait for the
 * program's work, so the tests poll for its effects with a time limit.
 */
#include "process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace dravo::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits (bounded) for a condition that another process brings about.
template <class F>
bool eventually(F f) {
    // 500 rounds of 20 ms give about 10 seconds, followed by one last try.
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

class Processes : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
        char tmpl[] = "/tmp/dravo-proc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        // Also runs after a failed assertion. For dummies the test has already stopped, kill
        // normally just fails, and the result is ignored.
        for (int pid : started) ::kill(pid, SIGKILL);
        fs::remove_all(root);
    }
    // A copy of sleep under the given name, so the process's executable lies in that directory.
    fs::path dummyIn(const std::string& dir, const std::string& name) {
        fs::create_directories(root / dir);
        fs::path p = root / dir / name;
        // A symbolic link would not do, because /proc/<pid>/exe would show its target instead of
        // this path.
        fs::copy_file("/bin/sleep", p, fs::copy_options::overwrite_existing);
        fs::permissions(p, fs::perms(0755));
        return p;
    }
    int startDummy(const fs::path& exe) {
        int pid = -1;
        std::string err;
        // The 60 second argument limits how long a dummy can live even if the clean-up never runs.
        EXPECT_TRUE(startDetached(exe.string(), {"60"}, {}, pid, err)) << err;
        if (pid > 0) started.push_back(pid);
        return pid;
    }

    fs::path root;
    std::vector<int> started;
};

TEST_F(Processes, StopActsOnlyOnProcessesInTheGivenDirectory) {
    int inClient = startDummy(dummyIn("client", "dummy_server"));
    int elsewhere = startDummy(dummyIn("other", "dummy_server"));
    int sibling = startDummy(dummyIn("client2", "dummy_server"));  // same prefix, other folder
    int otherName = startDummy(dummyIn("client", "dummy_other"));
    ASSERT_GT(inClient, 0);
    ASSERT_GT(elsewhere, 0);

    const std::string clientDir = (root / "client").string();
    ASSERT_TRUE(eventually([&] { return isRunning("dummy_server", clientDir); }));
    EXPECT_EQ(findByImageName("dummy_server", clientDir), std::vector<int>{inClient});
    // The same directory written differently still matches.
    EXPECT_EQ(findByImageName("dummy_server", clientDir + "/"), std::vector<int>{inClient});
    EXPECT_EQ(findByImageName("dummy_server", (root / "other" / ".." / "client").string()), std::vector<int>{inClient});

    EXPECT_EQ(stopByImageName("dummy_server", clientDir), 1);
    // Polled because the killed process can stay visible in /proc briefly after kill returns.
    EXPECT_TRUE(eventually([&] { return !isRunning("dummy_server", clientDir); }));

    EXPECT_EQ(findByImageName("dummy_server", (root / "other").string()), std::vector<int>{elsewhere});
    EXPECT_EQ(findByImageName("dummy_server", (root / "client2").string()), std::vector<int>{sibling});
    EXPECT_EQ(findByImageName("dummy_other", clientDir), std::vector<int>{otherName});
    // Signal 0 delivers nothing and only checks that the process still exists.
    EXPECT_EQ(::kill(elsewhere, 0), 0);

    // Nothing to stop, and names that could reach outside the directory are refused.
    EXPECT_EQ(stopByImageName("dummy_server", clientDir), 0);
    EXPECT_TRUE(findByImageName("../other/dummy_server", clientDir).empty());
    EXPECT_TRUE(findByImageName("", clientDir).empty());
    // A missing directory takes the fallback in canonicalDir and simply matches nothing.
    EXPECT_FALSE(isRunning("dummy_server", (root / "missing").string()));
}

TEST_F(Processes, StartedProgramRunsInItsWorkingDirectoryWithItsArguments) {
    fs::create_directories(root / "work");
    int pid = -1;
    std::string err;
    StartOptions opts;
    opts.workingDir = (root / "work").string();
    // After the script, sh takes "a b" as $0 and "c" as $1, so the blank shows that arguments are
    // passed on unsplit. The output is renamed at the end, so once ran.txt exists it is complete.
    // The bare name "sh" also exercises the PATH search.
    ASSERT_TRUE(startDetached("sh", {"-c", "pwd > ran.tmp; echo \"$0|$1\" >> ran.tmp; mv ran.tmp ran.txt", "a b", "c"},
                              opts, pid, err))
        << err;
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "work" / "ran.txt"); }));
    EXPECT_EQ(readFile(root / "work" / "ran.txt"), (root / "work").string() + "\na b|c\n");
}

TEST_F(Processes, StartFailuresAreReported) {
    struct Case {
        std::string program;
        std::string workingDir;
        std::string expect;
    };
    fs::create_directories(root / "d");
    std::ofstream(root / "plain.txt") << "not a program";  // no execute bit: refused even for root
    // The first four cases are refused before any fork. The last two fail in the forked child and
    // come back through the pipe, as an 'E' and a 'D' record.
    std::vector<Case> cases = {
        {"", "", "no program"},
        {(root / "missing").string(), "", "No such file"},
        {"no-such-program-dravo", "", "not found"},
        {(root / "d").string(), "", "not a regular file"},
        {(root / "plain.txt").string(), "", "Permission denied"},
        {"/bin/true", (root / "nowhere").string(), "working directory"},
    };
    for (const auto& c : cases) {
        // A value other than -1, to show that a failure overwrites it.
        int pid = 123;
        std::string err;
        StartOptions opts;
        opts.workingDir = c.workingDir;
        EXPECT_FALSE(startDetached(c.program, {}, opts, pid, err)) << c.program;
        EXPECT_NE(err.find(c.expect), std::string::npos) << c.program << ": " << err;
        EXPECT_EQ(pid, -1);
    }
}

TEST_F(Processes, NewConsoleRunsTheProgramThroughTheTerminal) {
    fs::path term = root / "fake-term";
    // The fake terminal writes its arguments one per line beside itself, then renames the file so
    // that a half-written one is never read.
    std::ofstream(term) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/term-args.tmp\"\n"
                           "mv \"$(dirname \"$0\")/term-args.tmp\" \"$(dirname \"$0\")/term-args\"\n";
    fs::permissions(term, fs::perms(0755));
    const char* old = std::getenv("TERMINAL");
    std::string saved = old ? old : "";
    ::setenv("TERMINAL", term.c_str(), 1);
    int pid = -1;
    std::string err;
    StartOptions opts;
    opts.newConsole = true;
    bool ok = startDetached("/bin/true", {"-x", "y z"}, opts, pid, err);
    // Restored before the first ASSERT, which would leave the test early and let the fake terminal
    // leak into later tests.
    if (old) ::setenv("TERMINAL", saved.c_str(), 1);
    else ::unsetenv("TERMINAL");
    ASSERT_TRUE(ok) << err;
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "term-args"); }));
    // "y z" on one line shows that it reached the terminal as a single argument.
    EXPECT_EQ(readFile(root / "term-args"), "-e\n/bin/true\n-x\ny z\n");
}

TEST(ProcessNames, ExecutablePathAndPlatformNames) {
    std::string path, err;
    ASSERT_TRUE(executablePath(path, err)) << err;
    // Tied to the name the build gives this test binary; renaming the target breaks the check.
    EXPECT_EQ(fs::path(path).filename(), "common_process_tests");
    EXPECT_TRUE(fs::path(path).is_absolute());

    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"velkaram_server.exe", "velkaram_server"}, {"Velkaram_Dravo.EXE", "Velkaram_Dravo"},
                 {"updater", "updater"}, {".exe", ".exe"}, {"server-admin.exe", "server-admin"}};
    for (const auto& c : cases) EXPECT_EQ(executableName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dravo::process
