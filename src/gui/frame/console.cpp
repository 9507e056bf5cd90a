/*
 * Reads a line of Lua from the input box, runs it in the window's own LuaState and shows the
 * command, its output and its result in a read-only pane. Enter in on_key leads to run, which
 * echoes the command, evaluates it and, for typed commands, updates the history and calls the
 * stored callback. Printed text, results, errors and completion lists reach the pane through
 * append. The history is kept newest first; m_recall is the index that the arrow keys move in it,
 * with -1 for an empty input line.
 */
#include "gui/frame/console.h"

#include <algorithm>

#include <lua.hpp>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "core/error.h"
#include "export/lua_host.h"
#include "export/script_value.h"

namespace parlaverse::gui {

ConsoleWindow::ConsoleWindow(wxWindow* parent, const wxString& title, const wxSize& size)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, size), m_lua(std::make_unique<LuaState>()) {
    auto* panel = new wxPanel(this);
    m_output = new wxStyledTextCtrl(panel, wxID_ANY);
    m_output->SetReadOnly(true);
    m_output->SetWrapMode(wxSTC_WRAP_WORD);
    m_output->SetMarginWidth(1, 0);
    m_input = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                             wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB);
    m_input->SetHint("Lua, for example: print(settings.get(\"Title\"))");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_output, wxSizerFlags(1).Expand());
    sizer->Add(m_input, wxSizerFlags().Expand().Border(wxTOP, FromDIP(2)));
    panel->SetSizer(sizer);
    restyle();
    m_input->Bind(wxEVT_KEY_DOWN, &ConsoleWindow::on_key, this);
    // Closing only hides the console.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (event.CanVeto()) {
            event.Veto();
            Hide();
        } else {
            event.Skip();
        }
    });
    bind("print", ScriptValue::function([this](ScriptArgs args) {
        std::string line;
        // Appended piece by piece: GCC 12 at -O3 sees an impossible overflow
        // in the inlined concatenation of a literal and a temporary.
        for (size_t i = 0; i < args.size(); ++i) {
            if (i) line += '\t';
            line += script_text(args[i]);
        }
        append(line + "\n");
        return ScriptValue();
    }));
}

ConsoleWindow::~ConsoleWindow() = default;

void ConsoleWindow::restyle() {
    wxFont mono(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE));
    wxColour fg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    wxColour bg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    m_output->StyleSetFont(wxSTC_STYLE_DEFAULT, mono);
    m_output->StyleSetForeground(wxSTC_STYLE_DEFAULT, fg);
    m_output->StyleSetBackground(wxSTC_STYLE_DEFAULT, bg);
    // Copies the default style to the other styles, so its font and colours have to be set before
    // this call.
    m_output->StyleClearAll();
    m_output->SetSelBackground(true, wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    m_output->SetSelForeground(true, wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
    m_output->SetCaretForeground(fg);
    m_input->SetFont(mono);
}

void ConsoleWindow::append(const std::string& text) {
    // Scintilla refuses changes made from code too while the control is read-only, so the lock is
    // lifted just for the append.
    m_output->SetReadOnly(false);
    m_output->AppendText(wxString::FromUTF8(text));
    m_output->SetReadOnly(true);
    m_output->ScrollToEnd();
}

void ConsoleWindow::bind(const std::string& name, const ScriptValue& value) { m_lua->set_global(name, value); }

void ConsoleWindow::run(const std::string& command, bool program) {
    append("> " + command + "\n");
    try {
        ScriptValue result;
        try {
            // An expression shows its value; anything else runs as a statement.
            result = m_lua->run("return " + command, "=console");
        } catch (const Error& e) {
            // "1 + 2" runs as "return 1 + 2" and shows 3, while "x = 5" fails to compile that way
            // and is tried again as it stands. Other errors go to the outer handler: the command
            // may already have had effects, and a second run would repeat them.
            if (e.kind() != "ScriptSyntaxError") throw;
            result = m_lua->run(command, "=console");
        }
        if (!result.is_nil()) append(script_text(result) + "\n");
    } catch (const std::exception& e) {
        append(format_exc(e) + "\n");
    }
    if (program) return;
    // A repeated command moves to the front instead of appearing twice, and recall starts again
    // from the empty line.
    std::erase(m_history, command);
    m_history.insert(m_history.begin(), command);
    m_recall = -1;
    if (m_on_command) m_on_command();
}

void ConsoleWindow::set_history_oldest_first(const std::vector<std::string>& commands) {
    m_history.assign(commands.rbegin(), commands.rend());
}

std::vector<std::string> ConsoleWindow::complete(const std::string& prefix) const {
    std::vector<std::string> names;
    lua_State* L = m_lua->get();
    lua_pushglobaltable(L);
    lua_pushnil(L);
    // lua_next replaces the key on the stack with the next key and its value, so each round pops
    // just the value. The type is tested first because lua_tostring would turn a number key into a
    // string in place and upset the traversal.
    while (lua_next(L, -2) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::string name = lua_tostring(L, -2);
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    std::sort(names.begin(), names.end());
    return names;
}

void ConsoleWindow::on_key(wxKeyEvent& event) {
    int key = event.GetKeyCode();
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.ShiftDown()) {
        std::string command = m_input->GetValue().utf8_string();
        m_input->Clear();
        if (!command.empty()) run(command);
        return;
    }
    if ((key == WXK_UP || key == WXK_DOWN) && !m_history.empty()) {
        // With three entries, Up goes to 0, 1, 2 and stays at 2; Down goes back through 1 and 0 to
        // -1, which empties the box.
        m_recall = key == WXK_UP ? std::min<int>(m_recall + 1, static_cast<int>(m_history.size()) - 1)
                                 : std::max(m_recall - 1, -1);
        m_input->ChangeValue(m_recall < 0 ? wxString() : wxString::FromUTF8(m_history[static_cast<size_t>(m_recall)]));
        m_input->SetInsertionPointEnd();
        return;
    }
    if (key == WXK_TAB) {
        std::string text = m_input->GetValue().utf8_string();
        size_t start = text.size();
        // Walks back over the last word of the text: "print(sett" gives start 6 and the prefix
        // "sett". A single match replaces that word, several are listed in the pane, and none
        // leaves the text alone.
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) {
            --start;
        }
        std::vector<std::string> names = complete(text.substr(start));
        if (names.size() == 1) {
            m_input->ChangeValue(wxString::FromUTF8(text.substr(0, start) + names[0]));
            m_input->SetInsertionPointEnd();
        } else if (names.size() > 1) {
            std::string list;
            for (const auto& n : names) list += n + "  ";
            append(list + "\n");
        }
        return;
    }
    event.Skip();
}

}  // namespace parlaverse::gui
