#pragma once
// The base of the program's main window: a status bar whose messages clear
// themselves, a log panel showing the program's log, an interactive console
// (Lua), accelerators made from control labels, and the reaction to changed
// logging settings. Beside it: status(), the one call any component uses to
// show a status message, and GUILogHandler, which brings log records from
// any thread to the log panel on the window thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stc/stc.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "core/json.h"
#include "gui/accel/wx_accel.h"

namespace parlaverse::gui {

class ConsoleWindow;

/// Posted to the main window when settings change: their values before and after.
class ConfigurationEvent : public wxEvent {
public:
    ConfigurationEvent(Json opts1 = Json::object(), Json opts2 = Json::object());
    wxEvent* Clone() const override { return new ConfigurationEvent(*this); }
    Json opts1, opts2;
};
wxDECLARE_EVENT(EVT_CONFIGURATION, ConfigurationEvent);

class TemplateFrameMixIn : public AutoAcceleratorMixIn<wxFrame> {
public:
    TemplateFrameMixIn(wxWindow* parent, wxWindowID id, const wxString& title,
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxDEFAULT_FRAME_STYLE);
    ~TemplateFrameMixIn() override;

    /// Shows the text; with a timeout in milliseconds (or the flash length),
    /// empties the bar then unless another text came meanwhile.
    void set_status(const wxString& text, std::optional<int> timeout_ms = std::nullopt);
    /// Appends a line to the log panel (when logging to the window is on).
    void log_message(const wxString& text);
    /// The log panel, made once; the main window puts it into its tabs.
    wxPanel* create_log_panel(wxWindow* parent);
    /// Runs a command in the console as the program's own (kept out of the history).
    void run_console(const std::string& command);
    void save_last_command();
    void on_showhide_console();
    void on_change_configuration(ConfigurationEvent& event);
    /// Saves the settings and destroys the window.
    virtual void on_exit(wxCommandEvent& event);

    ConsoleWindow* GetConsole() const { return m_console; }
    wxStyledTextCtrl* GetLogControl() const { return m_log; }
    wxButton* GetOpenLogButton() const { return m_open_log; }
    /// The window every status() call shows in, if one exists.
    static TemplateFrameMixIn* main_window();

private:
    void update_open_log_button();
    void style_log();

    wxTimer m_status_timer;
    wxString m_status_pending;
    ConsoleWindow* m_console = nullptr;
    bool m_console_shown_before = false;
    wxPanel* m_log_panel = nullptr;
    wxStyledTextCtrl* m_log = nullptr;
    wxButton* m_open_log = nullptr;
};

/// Shows a status message in the main window: line breaks and tabs become
/// one space; logged at information level when asked. Window thread only.
void status_text(const std::string& text, bool flash = true, bool log = false);
/// The same with fmt-style arguments; a text that does not format shows as it is.
template <typename... Args>
void status(const std::string& text, Args&&... args) {
    std::string message;
    try {
        message = fmt::vformat(text, fmt::make_format_args(args...));
    } catch (const std::exception&) {
        message = text;
    }
    status_text(message, true, false);
}
/// set_status on the main window, if there is one.
void set_status(const wxString& text, std::optional<int> timeout_ms = std::nullopt);

/// The log sink of the window: each record becomes a line
/// "YYYY-MM-DD HH:MM:SS.mmm<TAB>text" (continuation lines indented by three
/// tabs) queued to the window thread; lines before the main window exists
/// wait in a backlog. Never throws.
class GUILogHandler {
public:
    /// Installs the handler on the program logger; it stays until uninstall().
    static void install();
    static void uninstall();
    static void emit(std::string_view text, std::chrono::system_clock::time_point time);
    /// The line of a record as the log panel shows it.
    static std::string format_line(std::string_view text, std::chrono::system_clock::time_point time);
    /// Told by the main window when it comes and goes (any thread may read it).
    static void set_window_ready(bool ready) { s_window_ready = ready; }

private:
    static std::atomic<bool> s_window_ready;
    static std::mutex s_mutex;
    static std::vector<std::string> s_backlog;
    static int s_handler;
};

}  // namespace parlaverse::gui
