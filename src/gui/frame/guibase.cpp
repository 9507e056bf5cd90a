/*
 * Sets up the main window's status bar, hidden console and log panel, and carries log records from
 * other threads to that panel. The constructor registers the window in a weak reference, through
 * which the free status functions and queued log lines find it; without a window they do nothing.
 * GUILogHandler::emit formats a record, holds it in a backlog until a window is ready and then
 * queues it to the window thread, where log_message appends it. Settings come from conf: a
 * configuration event makes the window reopen or close the log file, and console commands are
 * written back to the stored history.
 */
#include "gui/frame/guibase.h"

#include <ctime>
#include <regex>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/log_handlers.h"
#include "core/util.h"
#include "export/script_value.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/frame/console.h"

namespace parlaverse::gui {

wxDEFINE_EVENT(EVT_CONFIGURATION, ConfigurationEvent);

ConfigurationEvent::ConfigurationEvent(Json before, Json after)
    : wxEvent(wxID_ANY, EVT_CONFIGURATION), opts1(std::move(before)), opts2(std::move(after)) {}

namespace {

// A weak reference empties itself when the window is destroyed, so callers of main_window() get
// null afterwards and not a dangling pointer.
wxWeakRef<TemplateFrameMixIn>& main_ref() {
    static wxWeakRef<TemplateFrameMixIn> ref;
    return ref;
}

// Commands the program ran itself: never saved in the history.
std::set<std::string>& program_commands() {
    static std::set<std::string> commands;
    return commands;
}

ScriptValue to_script(const Json& value) { return script_value(value); }

}  // namespace

// ----------------------------------------------------------- TemplateFrameMixIn

TemplateFrameMixIn::TemplateFrameMixIn(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : AutoAcceleratorMixIn<wxFrame>(parent, id, title, pos, size, style), m_status_timer(this) {
    main_ref() = this;
    GUILogHandler::set_window_ready(true);
    CreateStatusBar();
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        // Clears the bar only if it still shows the text the timer was started for; a text set
        // meanwhile by another route stays.
        if (GetStatusBar() && GetStatusBar()->GetStatusText() == m_status_pending) SetStatusText("");
    });
    Bind(EVT_CONFIGURATION, &TemplateFrameMixIn::on_change_configuration, this);
    // The event is not skipped, so wxWidgets' default close handling does not run and on_exit
    // alone saves and destroys. As on_exit is virtual, a derived window's override is called here
    // too.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
        on_exit(exit);
    });

    // The console: hidden, its history from the settings, its colours with the theme.
    Json size_setting = conf::get("ConsoleSize");
    // This size holds unless the setting is an array of exactly two numbers.
    wxSize console_size(800, 300);
    if (size_setting.is_array() && size_setting.size() == 2 && size_setting[0].is_number() &&
        size_setting[1].is_number()) {
        console_size = wxSize(size_setting[0].get<int>(), size_setting[1].get<int>());
    }
    m_console = new ConsoleWindow(this, wxString::Format("%s Console", wxString::FromUTF8(conf::get_string("Title"))),
                                  console_size);
    std::vector<std::string> history;
    Json stored = conf::get("ConsoleHistoryCommands");
    if (stored.is_array()) {
        for (const Json& c : stored) {
            if (c.is_string()) history.push_back(c.get<std::string>());
        }
    }
    if (!stored.is_array()) conf::set("ConsoleHistoryCommands", Json::array());
    m_console->set_history_oldest_first(history);
    m_console->set_on_command([this] { save_last_command(); });
    ColourManager::Register(m_console, [console = m_console] { console->restyle(); });

    // What the console reaches: the settings, the log and this window.
    m_console->bind("settings", ScriptValue::map({
                                    {"get", ScriptValue::function([](ScriptArgs a) {
                                         return a.empty() ? ScriptValue() : to_script(conf::get(script_text(a[0])));
                                     })},
                                    {"set", ScriptValue::function([](ScriptArgs a) {
                                         if (a.size() < 2) return ScriptValue();
                                         const ScriptValue& v = a[1];
                                         // Booleans, integers and doubles keep their type; other
                                         // values, nil included, are stored as their script text.
                                         // The change is not written out here: the script calls
                                         // settings.save() for that.
                                         Json value = v.is_bool()     ? Json(v.as_bool())
                                                      : v.is_int()    ? Json(v.as_int())
                                                      : v.is_double() ? Json(v.as_double())
                                                                      : Json(script_text(v));
                                         conf::set(script_text(a[0]), value);
                                         return ScriptValue();
                                     })},
                                    {"save", ScriptValue::function([](ScriptArgs) {
                                         conf::save();
                                         return ScriptValue();
                                     })},
                                }));
    m_console->bind("log", ScriptValue::map({
                               {"info", ScriptValue::function([](ScriptArgs a) {
                                    if (!a.empty()) log::info(std::string_view(script_text(a[0])));
                                    return ScriptValue();
                                })},
                               {"error", ScriptValue::function([](ScriptArgs a) {
                                    if (!a.empty()) log::error(std::string_view(script_text(a[0])));
                                    return ScriptValue();
                                })},
                           }));
    // The script function holds a weak reference and tests it on each call, so it returns nil once
    // the window is gone.
    wxWeakRef<TemplateFrameMixIn> self(this);
    m_console->bind("window", ScriptValue::map({
                                  {"title", ScriptValue::function([self](ScriptArgs a) {
                                       if (!self) return ScriptValue();
                                       if (!a.empty()) self->SetTitle(wxString::FromUTF8(script_text(a[0])));
                                       return ScriptValue(self->GetTitle().utf8_string());
                                   })},
                                  {"status", ScriptValue::function([](ScriptArgs a) {
                                       if (!a.empty()) status_text(script_text(a[0]));
                                       return ScriptValue();
                                   })},
                              }));
    // Needs the three names bound above. It gathers them in one table, so that settings.get can
    // also be reached as program.settings.get.
    run_console("program = {settings = settings, log = log, window = window}");
}

TemplateFrameMixIn::~TemplateFrameMixIn() {
    m_status_timer.Stop();
    // The weak reference still points here, since it is emptied only later, by a base class
    // destructor. The test keeps a window that is no longer the registered one from switching off
    // log delivery. Once the flag is down, new records wait in the backlog again.
    if (main_ref().get() == this) GUILogHandler::set_window_ready(false);
}

TemplateFrameMixIn* TemplateFrameMixIn::main_window() { return main_ref().get(); }

void TemplateFrameMixIn::set_status(const wxString& text, std::optional<int> timeout_ms) {
    // Stops the countdown of the previous message, which no longer matters. A new one starts only
    // for a non-empty text with a timeout; otherwise the text stays until it is replaced.
    m_status_timer.Stop();
    SetStatusText(text);
    if (timeout_ms && !text.empty()) {
        m_status_pending = text;
        m_status_timer.StartOnce(*timeout_ms);
    }
}

void TemplateFrameMixIn::log_message(const wxString& text) {
    // Lines that arrive before the panel is made, or while LogEnabled is off, are dropped and not
    // kept for later.
    if (!m_log || !conf::get_bool("LogEnabled")) return;
    m_log->SetReadOnly(false);
    m_log->AppendText(text + "\n");
    m_log->SetReadOnly(true);
    m_log->ScrollToEnd();
}

void TemplateFrameMixIn::style_log() {
    if (!m_log) return;
    m_log->StyleSetForeground(wxSTC_STYLE_DEFAULT, wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    m_log->StyleSetBackground(wxSTC_STYLE_DEFAULT, wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    // Spreads the default style to the others, so it comes after the two colours.
    m_log->StyleClearAll();
    m_log->SetCaretForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
}

wxPanel* TemplateFrameMixIn::create_log_panel(wxWindow* parent) {
    // Later calls return the first panel and ignore the parent they are given.
    if (m_log_panel) return m_log_panel;
    m_log_panel = new wxPanel(parent);
    m_log_panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    m_open_log = new wxButton(m_log_panel, wxID_ANY, "&Open log folder", wxDefaultPosition, wxSize(FromDIP(120), -1));
    m_open_log->SetToolTip("Open file manager to log directory");
    auto* clear = new wxButton(m_log_panel, wxID_ANY, "C&lear log", wxDefaultPosition, wxSize(FromDIP(100), -1));
    clear->SetToolTip("Clear current log in program window");
    m_log = new wxStyledTextCtrl(m_log_panel, wxID_ANY);
    m_log->SetMarginWidth(1, 0);
    m_log->SetTabWidth(m_log->GetTabWidth() * 2);
    m_log->SetWrapMode(wxSTC_WRAP_WORD);
    m_log->SetReadOnly(true);
    style_log();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_open_log, wxSizerFlags().Border(wxRIGHT, FromDIP(5)));
    buttons->Add(clear);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(buttons, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    sizer->Add(m_log, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(5)));
    m_log_panel->SetSizer(sizer);
    m_open_log->Bind(wxEVT_BUTTON, [](wxCommandEvent&) {
        if (auto path = log::file_handler_path()) show_file(path->string());
    });
    clear->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        m_log->SetReadOnly(false);
        m_log->ClearAll();
        m_log->SetReadOnly(true);
    });
    m_log->Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& e) {
        // Skipped first so that the control's own handling of the colour change still takes place.
        e.Skip();
        style_log();
    });
    update_open_log_button();
    return m_log_panel;
}

void TemplateFrameMixIn::update_open_log_button() {
    // A configuration event can come before the log panel exists, when there is no button yet. The
    // button needs both settings and a file handler that is really open: if opening the file
    // failed, it stays disabled.
    if (m_open_log) {
        m_open_log->Enable(conf::get_bool("LogToFile") && !conf::get_string("LogFile").empty() &&
                           log::file_handler_path().has_value());
    }
}

void TemplateFrameMixIn::run_console(const std::string& command) {
    // Remembered by its text, so save_last_command leaves it out even if the user later types the
    // very same command.
    program_commands().insert(command);
    m_console->run(command, true);
}

void TemplateFrameMixIn::save_last_command() {
    std::vector<std::string> kept;
    // A negative limit counts as 0, which would otherwise become a huge size_t.
    size_t limit = static_cast<size_t>(std::max<int64_t>(conf::get_int("MaxConsoleHistory"), 0));
    for (const std::string& c : m_console->history()) {
        if (kept.size() >= limit) break;
        if (!program_commands().contains(c)) kept.push_back(c);
    }
    Json stored = Json::array();
    // The console's history is newest first but is stored oldest first. With a limit of 2 and the
    // history c, b, a, the loop above keeps c, b and this one stores b, c. The constructor hands
    // the stored order to set_history_oldest_first, which turns it round again.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) stored.push_back(*it);
    // Settings are touched only when the list differs, so repeating the newest command causes no
    // save.
    if (stored != conf::get("ConsoleHistoryCommands")) {
        conf::set("ConsoleHistoryCommands", stored);
        run_once("save-settings", [] { conf::save(); });
    }
}

void TemplateFrameMixIn::on_showhide_console() {
    if (m_console->IsShown()) {
        m_console->Hide();
        return;
    }
    // Only the first showing places the console; later ones leave it where the user moved it.
    if (!m_console_shown_before) {
        m_console_shown_before = true;
        wxRect frame = GetRect();
        int height = std::max(frame.height / 3, 200);
        wxPoint at(frame.x, frame.GetBottom() + 1);
        int display = wxDisplay::GetFromWindow(this);
        wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
        int below = area.GetBottom() - (at.y + height);
        // Moves the console up until 130 pixels stay free below it. With the area ending at 1079,
        // at.y at 1001 and a height of 300, below is -222, so at.y drops by 352 to 649 and the gap
        // becomes 1079 - 949 = 130.
        if (below < 130) at.y -= 130 - below;
        m_console->SetSize(wxRect(at, wxSize(frame.width, height)));
    }
    m_console->Show();
    if (m_console->IsIconized()) m_console->Iconize(false);
    wxStyledTextCtrl* out = m_console->output();
    int visible = out->LinesOnScreen();
    out->ScrollToLine(std::max(0, out->GetLineCount() + 3 - visible));
}

void TemplateFrameMixIn::on_change_configuration(ConfigurationEvent& event) {
    event.Skip();
    auto changed = [&](const char* name) {
        // A name missing on both sides reads as null twice and so counts as unchanged.
        return event.opts1.value(name, Json()) != event.opts2.value(name, Json());
    };
    if (!changed("LogFile") && !changed("LogToFile")) return;
    // The event only tells whether something changed; the values to apply are read from conf,
    // which must therefore hold the new settings by now.
    std::string path = conf::get_string("LogFile");
    bool wanted = conf::get_bool("LogToFile") && !path.empty();
    std::optional<std::filesystem::path> active = log::file_handler_path();
    // Closes the open file when its path changed or logging to file was switched off. Clearing
    // active then lets the next step open the new path, so a changed path passes through both
    // blocks. The message is logged while the old handler is still attached.
    if (active && (*active != path || !wanted)) {
        log::info("Closing log file '{}'.", active->string());
        log::remove_file_handler(*active);
        active.reset();
    }
    if (wanted && !active) {
        std::error_code ec;
        // An error here goes to ec, which is not read; whether logging starts is decided by
        // add_file_handler below.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        try {
            log::add_file_handler(path);
            log::info("Logging to file '{}'.", path);
        } catch (const std::exception& e) {
            log::exception(fmt::format("Error starting logging to '{}'.", path), e);
        }
    }
    update_open_log_button();
}

void TemplateFrameMixIn::on_exit(wxCommandEvent&) {
    conf::save();
    if (m_console) m_console->Destroy();
    // Cleared so that a second call, possible while destruction is pending, does not destroy the
    // console again.
    m_console = nullptr;
    Destroy();
}

// ---------------------------------------------------------------- status

void status_text(const std::string& text, bool flash, bool log) {
    // A whole run becomes one space, so "a\r\n\tb" shows as "a b". Being static, the pattern is
    // compiled once.
    static const std::regex breaks("[\\r\\n\\t]+");
    std::string message = std::regex_replace(text, breaks, " ");
    if (log) log::info(std::string_view(message));
    if (TemplateFrameMixIn* window = TemplateFrameMixIn::main_window()) {
        // Left empty without flash, which makes the message stay until another replaces it.
        std::optional<int> timeout;
        if (flash) timeout = static_cast<int>(conf::get_int("StatusFlashLength"));
        window->set_status(wxString::FromUTF8(message), timeout);
    }
}

void set_status(const wxString& text, std::optional<int> timeout_ms) {
    if (TemplateFrameMixIn* window = TemplateFrameMixIn::main_window()) window->set_status(text, timeout_ms);
}

// ---------------------------------------------------------------- GUILogHandler

std::mutex GUILogHandler::s_mutex;
std::atomic<bool> GUILogHandler::s_window_ready{false};
// Guarded by s_mutex, as emit may run on several threads at once.
std::vector<std::string> GUILogHandler::s_backlog;
// Zero means that no handler is installed.
int GUILogHandler::s_handler = 0;

void GUILogHandler::install() {
    if (s_handler) return;
    s_handler = log::add_callback_handler(&GUILogHandler::emit);
}

void GUILogHandler::uninstall() {
    // The handler goes before the backlog is cleared, so the clearing is not followed by records
    // from new calls.
    if (s_handler) log::remove_callback_handler(s_handler);
    s_handler = 0;
    std::lock_guard lock(s_mutex);
    s_backlog.clear();
}

std::string GUILogHandler::format_line(std::string_view text, std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local{};
    // The reentrant form is used because emit can call this from several threads.
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string body;
    size_t start = 0;
    bool first = true;
    // The comparison includes the end, so a text ending in a line break still yields its last,
    // empty line. "a\n\nb" becomes "a", an empty line, and "b" behind three tabs.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!first) {
            body += '\n';
            // Continuation lines align under the text; blank ones stay empty.
            if (line.find_first_not_of(" \t\r") != std::string_view::npos) body += "\t\t\t" + std::string(line);
        } else {
            body += line;
        }
        first = false;
        // Has to leave before the next step: npos + 1 wraps to 0 and the loop would start over.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fmt::format("{}.{:03d}\t{}", stamp, static_cast<int>(millis), body);
}

void GUILogHandler::emit(std::string_view text, std::chrono::system_clock::time_point time) {
    try {
        std::string line = format_line(text, time);
        std::vector<std::string> lines;
        {
            std::lock_guard lock(s_mutex);
            // The new line joins the backlog even when a window is ready, and the swap then takes
            // everything in order. If three lines waited, the fourth record sends all four. The
            // lock is released before anything is queued.
            s_backlog.push_back(std::move(line));
            if (!wxTheApp || !s_window_ready) return;
            lines.swap(s_backlog);
        }
        // Only the window thread writes to the log panel: each line is queued to it.
        for (std::string& l : lines) {
            // The window is looked up when the call runs, not when it is queued, because it may
            // have been destroyed in between.
            wxTheApp->CallAfter([l = std::move(l)] {
                if (TemplateFrameMixIn* window = TemplateFrameMixIn::main_window()) {
                    window->log_message(wxString::FromUTF8(l));
                }
            });
        }
    } catch (...) {
        // Logging never raises.
    }
}

}  // namespace parlaverse::gui
