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

#include "core/conf.h"
#include "core/log.h"
#include "core/util.h"
#include "gui/app/about_dialog.h"
#include "gui/app/events.h"
#include "gui/app/main_window.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/control_util.h"
#include "gui/frame/guibase.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

namespace {

class MainApp : public wxApp {
public:
    explicit MainApp(std::vector<std::string> files) : m_files(std::move(files)) {}

    bool OnInit() override {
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
        // The chat view's notices (a missing file) come in the quiet box, its
        // messages in the status bar.
        ChatViewHooks hooks;
        hooks.message_box = [](const wxString& message, const wxString& title, long style) {
            messageBox(message, title, style);
        };
        hooks.status = [](const std::string& text) { status("{}", text); };
        set_chat_view_hooks(std::move(hooks));
        auto* window = new MainWindow;
        SetTopWindow(window);
        window->run_console("program.app = program.window");
        log::info("Started application.");
        for (const auto& file : m_files) {
            std::error_code ec;
            if (fs::is_regular_file(file, ec)) wxQueueEvent(window, new OpenDatabaseEvent(file));
        }
        return true;
    }

    int OnExit() override {
        set_run_once_dispatcher(nullptr);
        return wxApp::OnExit();
    }

private:
    std::vector<std::string> m_files;
};

}  // namespace

int run_window_program(const std::vector<std::string>& files) {
    // Asked first, so that a display that does not answer is one line, not
    // the toolkit's warnings.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            std::fprintf(stderr, "parlaverse: cannot open the display %s to show the window on.\n",
                         std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
            return 1;
        }
        XCloseDisplay(display);
    }
    GUILogHandler::install();
    wxApp::SetInstance(new MainApp(files));
    int argc = 1;
    char name[] = "parlaverse";
    char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) {
        std::fputs("parlaverse: cannot start the window toolkit.\n", stderr);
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
