#pragma once
// Styled text controls (Scintilla): one with a find bar, the base of the
// chat view, and an SQL editor with highlighting and word completion.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>

namespace parlaverse::gui {

/// A styled text control with a find bar (hidden at first, shown by Ctrl+F
/// or the magnifier button in the text's corner). Plain, whole-word and
/// case-sensitive searches run in the control; regular expressions run
/// through the program's Regex. The inner control is reached with
/// GetTextCtrl() or through the arrow operator, so the panel can be used
/// as that control.
class SearchableStyledTextCtrl : public wxPanel {
public:
    enum Direction { DOWN, UP };
    enum BarPos { BOTTOM, TOP };
    enum Flags { MATCH_CASE = 1, WHOLE_WORD = 2, REGEX = 4 };

    SearchableStyledTextCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                             const wxSize& size = wxSize(300, 40), long style = 0,
                             const wxString& name = "SearchableStyledTextCtrl", BarPos searchBarPos = BOTTOM,
                             Direction searchDirection = DOWN);

    wxStyledTextCtrl* GetTextCtrl() const { return m_stc; }
    wxStyledTextCtrl* operator->() const { return m_stc; }

    /// Shows the bar if hidden and focuses the search box.
    void SetFocusSearch(bool selectAll = true);
    BarPos GetSearchBarPos() const { return m_bar_pos; }
    void SetSearchBarPos(BarPos pos);
    Direction GetSearchDirection() const { return m_direction; }
    void SetSearchDirection(Direction direction) { m_direction = direction; }
    wxString GetSearchText() const;
    void SetSearchText(const wxString& text);
    /// The position of the last match; null after a failed search.
    std::optional<int> GetSearchPos() const { return m_pos; }
    void SetSearchPos(std::optional<int> pos) { m_pos = pos; }
    bool IsSearchBarVisible() const;
    void SetSearchBarVisible(bool visible);
    void ToggleSearchBar();

    /// Selects the next match from the search position; the match position, or -1.
    int FindNext(const wxString& text, int flags = 0, std::optional<Direction> direction = std::nullopt);
    /// Fills the bar's fields, then searches (without showing the bar).
    int Search(const wxString& text, int flags = 0, std::optional<Direction> direction = std::nullopt,
               std::optional<int> position = std::nullopt);
    /// Searches for what the bar holds.
    void DoSearch();

    wxTextCtrl* GetSearchBox() const { return m_search_box; }
    wxCheckBox* GetRegexBox() const { return m_regex; }
    wxBitmapButton* GetToggleButton() const { return m_toggle; }

    static const char* const PLACEHOLDER;

private:
    void place_toggle();
    void layout_bar();
    int find_regex(const std::string& text, const std::string& pattern, int flags, int from, bool down);

    wxStyledTextCtrl* m_stc;
    wxPanel* m_bar;
    wxTextCtrl* m_search_box;
    wxCheckBox *m_case, *m_word, *m_regex;
    wxBitmapButton* m_toggle;
    BarPos m_bar_pos;
    Direction m_direction;
    std::optional<int> m_pos = -1;
    wxString m_last;
    bool m_at_end = false;
    bool m_placeholder = true;
};

/// An SQL editor: SQLite keywords and types highlighted, completion of
/// keywords and added words (table names) as one types, and of a table's
/// columns after its name and a dot. Ctrl+Space opens the whole list.
class SQLiteTextCtrl : public wxStyledTextCtrl {
public:
    SQLiteTextCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = 0);

    void AutoCompAddWords(const std::vector<std::string>& words);
    void AutoCompAddSubWords(const std::string& word, const std::vector<std::string>& subwords);
    void SetStyleSpecs();
    /// Every word the completion list offers, in its order.
    const std::vector<std::string>& GetCompletionWords() const { return m_autocomp; }

    static const std::vector<std::string>& KEYWORDS();
    static const std::vector<std::string>& TYPEWORDS();

private:
    void on_char(wxKeyEvent& event);
    void rebuild();

    std::vector<std::string> m_added{"sqlite_master"};
    std::vector<std::string> m_autocomp;
    std::map<std::string, std::set<std::string>> m_subwords;
};

}  // namespace parlaverse::gui
