// The real program's window, as a process on the test display: it opens
// the file it is given and, closed as a window manager closes it, saves its
// state and ends with status 0.
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace parlaverse::gui::test
