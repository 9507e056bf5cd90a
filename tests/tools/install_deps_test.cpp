// scripts/install-deps run as a process with stand-ins for the package tools
// on PATH (the real ones need root and the network): one line per step, the
// lock timeout passed to apt-get, a held lock waited for and said, and a
// failing step shown with its tools' last lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

class InstallDeps : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the script in a tree of its own: the browser driver counts as installed.
        fs::create_directories(dir / "scripts");
        fs::copy_file(fs::path(PARLAVERSE_SOURCE_DIR) / "scripts" / "install-deps",
                      dir / "scripts" / "install-deps");
        fs::create_directories(dir / "tests" / "browser" / "node_modules" / "playwright-core");
        stub("dpkg-query", "exit 1");  // nothing installed
        stub("sudo", "exec \"$@\"");
        test::write_file(dir / "lock", "");
    }
    void stub(const std::string& name, const std::string& body) {
        fs::path path = dir / "bin" / name;
        test::write_file(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
    }
    // apt-get that records its arguments, talks a lot and ends with the status given for the step.
    void apt_get(int install_status) {
        stub("apt-get", "echo \"$*\" >>\"" + (dir / "apt-calls").string() +
                            "\"\nfor i in 1 2 3 4 5 6 7 8 9 10; do echo \"apt says $i\"; done\n"
                            "case \"$*\" in *install*) exit " +
                            std::to_string(install_status) + ";; esac\nexit 0");
    }
    test::ProcessResult run() {
        return test::run_process({"/bin/bash", (dir / "scripts" / "install-deps").string()},
                                 {{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")},
                                  {"INSTALL_DEPS_LOCK_FILES", (dir / "lock").string()},
                                  {"INSTALL_DEPS_LOCK_WAIT", "30"}});
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    test::TempDir dir;
};

TEST_F(InstallDeps, WaitsForAHeldLockAndSaysEachStepInOneLine) {
    apt_get(0);
    // Another package manager's lock: a POSIX lock on the file, let go after a moment.
    int fd = ::open((dir / "lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    std::thread release([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::close(fd);
    });
    auto r = run();
    release.join();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    auto said = lines(r.err);
    ASSERT_EQ(said.size(), 3u) << r.err;
    EXPECT_EQ(said[0],
              "install-deps: another package manager holds apt's lock; waiting for it (at most 30 s)");
    EXPECT_EQ(said[1], "install-deps: updating the package lists");
    EXPECT_EQ(said[2].rfind("install-deps: installing build-essential cmake ", 0), 0u) << said[2];

    auto calls = lines(test::read_file(dir / "apt-calls"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "-q -o DPkg::Lock::Timeout=30 update");
    EXPECT_EQ(
        calls[1].rfind("-q -o DPkg::Lock::Timeout=30 install -y --no-install-recommends build-essential ", 0),
        0u)
        << calls[1];
}

TEST_F(InstallDeps, AFailingStepShowsItsToolsLastLines) {
    apt_get(100);
    auto r = run();
    EXPECT_EQ(r.status, 1);
    auto said = lines(r.err);
    ASSERT_GE(said.size(), 4u) << r.err;
    EXPECT_EQ(said[0], "install-deps: updating the package lists");
    EXPECT_EQ(said[2].rfind("install-deps: failed: ", 0), 0u) << r.err;
    EXPECT_EQ(said.back(), "apt says 10");
}

}  // namespace
}  // namespace parlaverse
