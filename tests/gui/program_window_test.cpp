// The real program's window, as a process on the test display: it opens
// the file it is given and, closed as a window manager closes it, saves its
// state and ends with status 0.
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/fixtures.h"
#include "support/test_support.h"

// The leak checker's list of the toolkit's own leaks (gui_test_main.cpp).
extern "C" const char* __lsan_default_suppressions();

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlaverse::gui::test {
namespace {

// The first window below the root whose name starts with the prefix.
Window find_window(Display* display, Window window, const std::string& prefix) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        bool match = std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
        XFree(name);
        if (match) return window;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], prefix);
    if (children) XFree(children);
    return found;
}

// What a window manager sends when the user closes a window.
void send_close(Display* display, Window window) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

TEST(ProgramWindow, OpensTheGivenFileAndSavesItsStateWhenClosed) {
    parlaverse::test::TempDir dir;
    auto file = parlaverse::test::tiny_database(dir / "chats");
    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                              {"XDG_DATA_HOME", (dir / "data").string()},
                                              {"HOME", dir.path().string()}};
    // The toolkit's libraries keep caches for the life of the process: the
    // address-sanitizer build's leak checker is told so in the program too.
    std::ofstream(dir / "lsan.supp") << __lsan_default_suppressions();
    env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" + (dir / "lsan.supp").string();
    auto run = std::async(std::launch::async, [&] {
        return parlaverse::test::run_process(
            {PARLAVERSE_BIN, "--config-file", (dir / "parlaverse.ini").string(), file.string()}, env, "",
            dir.path());
    });
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = 0;
    for (int i = 0; i < 1000 && !window; ++i) {
        window = find_window(display, DefaultRootWindow(display), "Parlaverse - chats/tiny.db");
        if (!window) std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(window, 0u) << "the program's window did not show the file";
    send_close(display, window);
    XCloseDisplay(display);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    auto result = run.get();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    std::string saved = parlaverse::test::read_file(dir / "parlaverse.ini");
    std::string path = fs::canonical(file).string();
    EXPECT_NE(saved.find("RecentFiles = [\"" + path + "\"]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("DBFiles = [\"" + path + "\"]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowSize = [1080, 710]"), std::string::npos) << saved;
}

// An X server of the test's own that resets when its last client leaves,
// as Xvfb does when started without -noreset (xvfb-run's and many CI's way).
class ResettingServer {
public:
    ResettingServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The number arrives once the server is ready; a signal to this
        // process (a timer, an earlier child) may interrupt the wait, and
        // closing the pipe then would make the server fail to report.
        std::string number;
        char c = 0;
        for (;;) {
            ssize_t got = read(fds[0], &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~ResettingServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Ten starts in a row on such a server all reach the running window: the
// program's check of the display leaves the server no moment without a
// client. A start that fails ends at once with status 1; one that runs is
// still running after three seconds (and is then ended by the test).
TEST(ProgramWindow, StartsEveryTimeOnAServerThatResets) {
    ResettingServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    parlaverse::test::TempDir dir;
    std::map<std::string, std::string> env = {{"DISPLAY", server.display()},
                                              {"XDG_CONFIG_HOME", (dir / "config").string()},
                                              {"XDG_DATA_HOME", (dir / "data").string()},
                                              {"HOME", dir.path().string()}};
    std::ofstream(dir / "lsan.supp") << __lsan_default_suppressions();
    env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" + (dir / "lsan.supp").string();
    int running = 0;
    for (int start = 0; start < 10; ++start)
        running += parlaverse::test::run_and_kill(
            {PARLAVERSE_BIN, "--config-file", (dir / "parlaverse.ini").string()}, env, 3000, dir.path());
    EXPECT_EQ(running, 10);
}

}  // namespace
}  // namespace parlaverse::gui::test
