#pragma once
// The interactive console: a window of its own in which the user types Lua
// against the running program (its settings, its log, the main window and
// whatever the program binds), with a recallable history and completion of
// names. The console runs what its user types; nothing else feeds it.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>

namespace parlaverse {
class LuaState;
class ScriptValue;
}  // namespace parlaverse

namespace parlaverse::gui {

class ConsoleWindow : public wxFrame {
public:
    ConsoleWindow(wxWindow* parent, const wxString& title, const wxSize& size);
    ~ConsoleWindow() override;

    /// Runs a command and shows it with its output; the user's commands enter the history.
    void run(const std::string& command, bool program = false);
    /// Binds a global name of the console's language.
    void bind(const std::string& name, const ScriptValue& value);
    /// Newest first.
    const std::vector<std::string>& history() const { return m_history; }
    void set_history_oldest_first(const std::vector<std::string>& commands);
    /// Global names starting with the prefix, sorted.
    std::vector<std::string> complete(const std::string& prefix) const;
    /// Called after a command the user typed has run.
    void set_on_command(std::function<void()> fn) { m_on_command = std::move(fn); }

    wxStyledTextCtrl* output() const { return m_output; }
    wxTextCtrl* input() const { return m_input; }
    void restyle();

private:
    void append(const std::string& text);
    void on_key(wxKeyEvent& event);

    std::unique_ptr<LuaState> m_lua;
    wxStyledTextCtrl* m_output;
    wxTextCtrl* m_input;
    std::vector<std::string> m_history;  // newest first
    int m_recall = -1;
    std::function<void()> m_on_command;
};

}  // namespace parlaverse::gui
