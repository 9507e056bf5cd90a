#include "gui/app/gui_start.h"

#include <X11/Xlib.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/conf.h"
#include "core/log.h"
#include "core/process_clock.h"
#include "core/util.h"
#include "gui/app/about_dialog.h"
#include "gui/app/events.h"
#include "gui/app/main_window.h"
#include "gui/app/unexpected_errors.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/control_util.h"
#include "gui/frame/guibase.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

namespace {

// The start's stages in the log at debug level (shown with --verbose), to
// see where a slow start goes.
void stage(const char* name) {
    log::debug(fmt::format("Window start: {} at {:.0f} ms.", name, ms_since_process_start()));
}

class MainApp : public wxApp {
public:
    explicit MainApp(std::vector<std::string> files) : m_files(std::move(files)) {}

    bool OnInit() override {
        stage("the application initialises");
        patch_wx();
        // The toolkit's own log shows errors only.
        wxLog::SetLogLevel(wxLOG_Error);
        wxInitAllImageHandlers();
        // Delayed settings saves run on the window thread.
        set_run_once_dispatcher([](std::function<void()> fn) {
            if (!wxTheApp) return;
            wxTheApp->CallAfter([fn = std::move(fn)] {
                auto* timer = new wxTimer;
                timer->Bind(wxEVT_TIMER, [timer, fn](wxTimerEvent&) {
                    fn();
                    wxTheApp->CallAfter([timer] { delete timer; });
                });
                timer->StartOnce(100);
            });
        });
        // The chat view's passing messages go to the status bar.
        set_chat_status_hook([](const std::string& text) { status("{}", text); });
        stage("the main window is to be made");
        auto* window = new MainWindow;
        stage("the main window is made");
        SetTopWindow(window);
        window->run_console("program.app = program.window");
        log::info("Started application.");
        for (const auto& file : m_files) {
            std::error_code ec;
            if (fs::is_regular_file(file, ec)) wxQueueEvent(window, new OpenDatabaseEvent(file));
        }
        return true;
    }

    // An error escaping a handler is logged and shown; the program goes on.
    bool OnExceptionInMainLoop() override { return report_exception_in_main_loop(); }

    int OnExit() override {
        set_run_once_dispatcher(nullptr);
        return wxApp::OnExit();
    }

private:
    std::vector<std::string> m_files;
};

}  // namespace

int run_window_program(const std::vector<std::string>& files) {
    stage("the window module runs");
    // Asked first, so that a display that does not answer is one line, not
    // the toolkit's warnings. The probe's connection stays open until the
    // toolkit holds its own: an X server that resets when its last client
    // leaves would otherwise reset in between and refuse the toolkit.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display_name = std::getenv("DISPLAY");
    std::string shown = display_name && *display_name ? display_name : "(DISPLAY is not set)";
    Display* probe = nullptr;
    if (!wayland || !*wayland) {
        probe = XOpenDisplay(nullptr);
        if (!probe) {
            std::fprintf(stderr,
                         "parlaverse: cannot open the display %s to show the window on: no X server answers "
                         "there, or it refused the connection (see DISPLAY and XAUTHORITY).\n",
                         shown.c_str());
            return 1;
        }
    }
    GUILogHandler::install();
    wxApp::SetInstance(new MainApp(files));
    int argc = 1;
    char name[] = "parlaverse";
    char* argv[] = {name, nullptr};
    stage("the display answered");
    bool started = wxEntryStart(argc, argv);
    stage("the toolkit started");
    if (probe) XCloseDisplay(probe);
    if (!started) {
        std::fprintf(stderr,
                     "parlaverse: cannot start the window toolkit on the display %s: GTK could not open it "
                     "(its own message, if any, is above).\n",
                     wayland && *wayland ? wayland : shown.c_str());
        GUILogHandler::uninstall();
        return 1;
    }
    int status = 1;
    if (wxTheApp->CallOnInit()) {
        status = wxTheApp->OnRun();
        wxTheApp->OnExit();
    }
    wxEntryCleanup();
    GUILogHandler::uninstall();
    return status;
}

}  // namespace parlaverse::gui

extern "C" int parlaverse_run_gui(int count, const char* const* files) {
    std::vector<std::string> paths(files, files + count);
    return parlaverse::gui::run_window_program(paths);
}
