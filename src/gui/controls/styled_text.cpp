/*
 * Provides two Scintilla-based editors: a panel that joins a text control to a find bar, and a SQL
 * editor with keyword colours and word completion. In the panel, the buttons, the Enter key and
 * live typing lead to DoSearch, which reads the options from the bar and calls FindNext; that
 * searches with Scintilla itself or, for patterns, through find_regex. The last match, the last
 * text and the direction are kept between calls, so repeated searches move on through the text. In
 * the SQL editor, added words and keywords are merged by rebuild into one sorted list, which
 * on_char opens as a word is typed, while a dot after a known word opens that word's own list.
 */
#include "gui/controls/styled_text.h"

#include <algorithm>

#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/error.h"
#include "core/regex.h"
#include "core/unicode.h"

namespace parlaverse::gui {

namespace {

// The find bar's pictures, drawn once.
wxBitmap draw_bitmap(int w, int h, const std::function<void(wxDC&)>& paint) {
    wxImage img(w, h);
    img.InitAlpha();
    std::fill(img.GetAlpha(), img.GetAlpha() + w * h, 0);
    wxBitmap bmp(img);
    {
        // The inner block ends the DC's life before the bitmap is returned, so the bitmap is no
        // longer selected into a DC when a button takes it.
        wxMemoryDC dc(bmp);
        paint(dc);
    }
    return bmp;
}

wxBitmap magnifier() {
    return draw_bitmap(24, 24, [](wxDC& dc) {
        dc.SetPen(wxPen(wxColour(70, 70, 70), 2));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawCircle(10, 10, 6);
        dc.SetPen(wxPen(wxColour(70, 70, 70), 3));
        dc.DrawLine(15, 15, 21, 21);
    });
}

// The small pictures take the button-text colour, so that they stay visible in dark themes.
wxBitmap triangle(bool down) {
    return draw_bitmap(6, 6, [down](wxDC& dc) {
        wxColour colour = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
        dc.SetPen(wxPen(colour));
        dc.SetBrush(wxBrush(colour));
        // Each triangle is a flat base of two points and a tip: the base at y 1 with the tip at y
        // 5 points down, the base at y 4 with the tip at y 0 points up.
        wxPoint down_points[] = {{0, 1}, {5, 1}, {2, 5}};
        wxPoint up_points[] = {{0, 4}, {5, 4}, {2, 0}};
        dc.DrawPolygon(3, down ? down_points : up_points);
    });
}

wxBitmap cross() {
    return draw_bitmap(8, 8, [](wxDC& dc) {
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT), 2));
        dc.DrawLine(1, 1, 7, 7);
        dc.DrawLine(1, 7, 7, 1);
    });
}

// The cast matters because isalnum is undefined for negative values, which the bytes of non-ASCII
// UTF-8 text are where char is signed.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Orders by lower-cased form, then by raw text when those forms are equal. The second step puts
// identical words side by side, which std::unique in rebuild relies on: ABORT, abort, ABORT
// becomes ABORT, ABORT, abort.
void sort_nocase(std::vector<std::string>& words) {
    std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
        std::string la = unicode_lower(a), lb = unicode_lower(b);
        return la != lb ? la < lb : a < b;
    });
}

}  // namespace

// Shown in the empty search box. Whether the box holds this hint or real input is told by
// m_placeholder, not by comparing texts, so a user can search for these very words.
const char* const SearchableStyledTextCtrl::PLACEHOLDER = "Search for...";

SearchableStyledTextCtrl::SearchableStyledTextCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                                   const wxSize& size, long style, const wxString& name,
                                                   BarPos searchBarPos, Direction searchDirection)
    : wxPanel(parent, id, pos, size, wxTAB_TRAVERSAL, name), m_bar_pos(searchBarPos), m_direction(searchDirection) {
    // The caller's style goes to the inner text control rather than to the panel, with its border
    // bits masked out.
    m_stc = new wxStyledTextCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, style & ~wxBORDER_MASK);
    // The text follows the system colours until its owner styles it.
    auto system_colours = [this] {
        m_stc->StyleSetForeground(wxSTC_STYLE_DEFAULT, wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        m_stc->StyleSetBackground(wxSTC_STYLE_DEFAULT, wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
        // Copies the default style over all the others, so it has to follow the two default colour
        // calls above.
        m_stc->StyleClearAll();
        m_stc->SetCaretForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    };
    system_colours();
    m_stc->Bind(wxEVT_SYS_COLOUR_CHANGED, [system_colours](wxSysColourChangedEvent& event) {
        event.Skip();
        system_colours();
    });
    m_bar = new wxPanel(this);
    m_bar->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // Without wxTE_PROCESS_ENTER the box would send no wxEVT_TEXT_ENTER, and the Enter handler
    // bound below would not run.
    m_search_box = new wxTextCtrl(m_bar, wxID_ANY, PLACEHOLDER, wxDefaultPosition, wxSize(FromDIP(150), -1),
                                  wxTE_PROCESS_ENTER);
    m_search_box->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_DESKTOP));
    auto* next = new wxButton(m_bar, wxID_ANY, " Next", wxDefaultPosition, wxSize(-1, FromDIP(26)));
    next->SetBitmap(triangle(true));
    auto* previous = new wxButton(m_bar, wxID_ANY, " Previous", wxDefaultPosition, wxSize(-1, FromDIP(26)));
    previous->SetBitmap(triangle(false));
    m_case = new wxCheckBox(m_bar, wxID_ANY, "Match case");
    m_word = new wxCheckBox(m_bar, wxID_ANY, "Whole word");
    m_regex = new wxCheckBox(m_bar, wxID_ANY, "Regex");
    auto* close = new wxBitmapButton(m_bar, wxID_ANY, cross(), wxDefaultPosition, m_bar->FromDIP(wxSize(20, 20)),
                                     wxBORDER_NONE);
    close->SetToolTip("Hide search bar.");

    int gap = FromDIP(5);
    auto* bar_sizer = new wxBoxSizer(wxHORIZONTAL);
    bar_sizer->Add(new wxStaticText(m_bar, wxID_ANY, "Find: "), wxSizerFlags().Centre().Border(wxLEFT, gap));
    bar_sizer->Add(m_search_box, wxSizerFlags().Centre());
    bar_sizer->Add(next, wxSizerFlags().Centre().Border(wxLEFT, gap));
    bar_sizer->Add(previous, wxSizerFlags().Centre().Border(wxLEFT, gap));
    bar_sizer->AddStretchSpacer();
    bar_sizer->Add(m_case, wxSizerFlags().Centre().Border(wxLEFT, gap));
    bar_sizer->Add(m_word, wxSizerFlags().Centre().Border(wxLEFT, gap));
    bar_sizer->Add(m_regex, wxSizerFlags().Centre().Border(wxLEFT, gap));
    bar_sizer->Add(close, wxSizerFlags().Centre().Border(wxLEFT | wxRIGHT, gap));
    m_bar->SetSizer(bar_sizer);
    m_bar->Hide();

    wxBitmap glass = magnifier();
    // A child of the text control, not of the panel, so it floats over a corner of the text and no
    // sizer places it; place_toggle does that by hand.
    m_toggle = new wxBitmapButton(m_stc, wxID_ANY, glass, wxDefaultPosition,
                                  wxSize(glass.GetWidth() + 4, glass.GetHeight() + 4), wxBORDER_NONE);
    m_toggle->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    m_toggle->SetToolTip("Show search bar (Ctrl-F)");
    // Needs the bar, the text and the toggle button to exist already, since it ends in
    // place_toggle, which reads the button's size.
    layout_bar();

    m_toggle->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToggleSearchBar(); });
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SetSearchBarVisible(false); });
    next->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The direction stays set after the click, so later searches by Enter or by typing go the
        // same way as the last button used.
        m_direction = DOWN;
        DoSearch();
    });
    previous->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        m_direction = UP;
        DoSearch();
    });
    m_search_box->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { DoSearch(); });
    m_search_box->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        event.Skip();
        // With Regex ticked, typing starts no search, as a pattern is often invalid halfway
        // through; Enter and the two buttons still search.
        if (!m_regex->GetValue() && !m_placeholder) DoSearch();
    });
    m_search_box->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) {
            // Returns without Skip, so Escape ends here and gets no further handling by the box.
            SetSearchBarVisible(false);
            return;
        }
        event.Skip();
    });
    m_search_box->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        // Clears the hint once, on the first focus; text the user has typed is left alone on later
        // visits.
        if (m_placeholder) {
            m_placeholder = false;
            m_search_box->ChangeValue("");
            m_search_box->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        }
    });
    m_search_box->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        if (m_search_box->GetValue().empty()) {
            // ChangeValue sends no text event, so putting the hint back does not set off a live
            // search for it.
            m_placeholder = true;
            m_search_box->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_DESKTOP));
            m_search_box->ChangeValue(PLACEHOLDER);
        }
    });
    m_stc->Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
        event.Skip();
        if (event.GetKeyCode() == 'F' && event.GetModifiers() == wxMOD_CONTROL) SetFocusSearch(true);
    });
    m_stc->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // Put off until the current event has been handled, so that the button is placed by the
        // client size after the resize.
        CallAfter([this] { place_toggle(); });
    });
    // Puts the button back in its corner when changes to the content or scrolling alter the client
    // area without a resize.
    m_stc->Bind(wxEVT_STC_UPDATEUI, [this](wxStyledTextEvent& event) {
        event.Skip();
        place_toggle();
    });
}

// Builds the outer sizer according to m_bar_pos: the order of adding decides whether the bar lies
// above or below the text.
void SearchableStyledTextCtrl::layout_bar() {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    int gap = FromDIP(5);
    if (m_bar_pos == TOP) sizer->Add(m_bar, wxSizerFlags().Expand().Border(wxALL, gap));
    // Proportion 1 gives the text the height left over. Sizers pass over hidden windows, so a
    // hidden bar takes no room.
    sizer->Add(m_stc, wxSizerFlags(1).Expand());
    if (m_bar_pos == BOTTOM) sizer->Add(m_bar, wxSizerFlags().Expand().Border(wxALL, gap));
    m_bar->SetContainingSizer(nullptr);
    m_stc->SetContainingSizer(nullptr);
    SetSizer(sizer, true);
    Layout();
    place_toggle();
}

// Keeps the button at the right edge, at the same end as the bar. In a client area of 400 by 300,
// a 28 by 28 button goes to (372, 272) for a bar at the bottom and to (372, 0) otherwise.
void SearchableStyledTextCtrl::place_toggle() {
    wxSize area = m_stc->GetClientSize();
    wxSize size = m_toggle->GetSize();
    int y = m_bar_pos == BOTTOM ? area.y - size.y : 0;
    // The lower bound of 0 keeps the button's top visible when the text area is shorter than the
    // button.
    wxPoint at(area.x - size.x, std::max(0, y));
    // Moves only on a real change, since this runs on every UI update of the text.
    if (m_toggle->GetPosition() != at) m_toggle->Move(at);
}

void SearchableStyledTextCtrl::SetSearchBarPos(BarPos pos) {
    if (pos == m_bar_pos) return;
    m_bar_pos = pos;
    layout_bar();
}

wxString SearchableStyledTextCtrl::GetSearchText() const {
    // The hint counts as no text, which makes DoSearch return early while it is shown.
    return m_placeholder ? wxString() : m_search_box->GetValue();
}

void SearchableStyledTextCtrl::SetSearchText(const wxString& text) {
    m_placeholder = false;
    m_search_box->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    // Sends no text event, so setting the text from code does not start a search; Search relies on
    // this and calls FindNext itself.
    m_search_box->ChangeValue(text);
}

bool SearchableStyledTextCtrl::IsSearchBarVisible() const { return m_bar->IsShown(); }

// The bar and the toggle button are shown in turn, never together. The focus follows: to the
// search box on opening, back to the text on closing.
void SearchableStyledTextCtrl::SetSearchBarVisible(bool visible) {
    m_bar->Show(visible);
    m_toggle->Show(!visible);
    // Needed after the change of visibility, because the sizer shares out the height again only
    // when laid out.
    Layout();
    if (visible) {
        m_search_box->SetFocus();
        m_search_box->SelectAll();
    } else {
        m_stc->SetFocus();
    }
}

void SearchableStyledTextCtrl::ToggleSearchBar() { SetSearchBarVisible(!IsSearchBarVisible()); }

void SearchableStyledTextCtrl::SetFocusSearch(bool selectAll) {
    if (!IsSearchBarVisible()) SetSearchBarVisible(true);
    m_search_box->SetFocus();
    // Opening the bar already selects the box's text, so selectAll makes a difference only when
    // the bar was open before the call.
    if (selectAll) m_search_box->SelectAll();
}

// Selects the match and returns its start, or returns -1 and leaves the selection as it was.
// Offsets are bytes of the UTF-8 text, the same unit as Scintilla positions, so they go to
// SetSelection unchanged.
int SearchableStyledTextCtrl::find_regex(const std::string& text, const std::string& pattern, int flags, int from,
                                         bool down) {
    // The group keeps alternatives together: a|b becomes \b(?:a|b)\b, whereas without it each \b
    // would bind to one alternative alone.
    std::string expr = (flags & WHOLE_WORD) ? "\\b(?:" + pattern + ")\\b" : pattern;
    Regex regex(expr, (flags & MATCH_CASE) ? Regex::NONE : Regex::CASELESS);
    int found = -1, length = 0;
    if (down) {
        if (auto m = regex.search(text, static_cast<size_t>(std::max(from, 0)))) {
            found = static_cast<int>(m->start());
            length = static_cast<int>(m->end() - m->start());
        }
    } else {
        // Searching upwards walks the matches from the top and keeps the last one starting before
        // from. With matches at 3, 9 and 15 and from at 9, the result is 3.
        for (const auto& m : regex.find_all(text)) {
            if (static_cast<int>(m.start()) >= from) break;
            found = static_cast<int>(m.start());
            length = static_cast<int>(m.end() - m.start());
        }
    }
    if (found >= 0) m_stc->SetSelection(found, found + length);
    return found;
}

// Returns the byte position of the match, or -1. A direction passed here holds for this call alone
// and leaves m_direction as it is.
int SearchableStyledTextCtrl::FindNext(const wxString& text, int flags, std::optional<Direction> direction) {
    Direction dir = direction.value_or(m_direction);
    int length = m_stc->GetLength();
    // A remembered position of 0 counts as none. Going up from a match at the very top therefore
    // starts again from the end of the text.
    int start = (!m_pos || *m_pos == 0 || *m_pos < 0) ? (dir == DOWN ? 0 : length) : *m_pos;
    if (text == m_last && m_at_end) {
        start = dir == DOWN ? 0 : length;
        m_at_end = false;
    } else if (dir == DOWN && text == m_last && m_pos && *m_pos >= 0) {
        // Going down with the same text, the search has to start past the last match's start or it
        // would find it again: a match at 7 gives a start of 8. A changed text takes no such step,
        // so typing on from "se" to "sel" can still match at 7.
        start = std::min(start + 1, length);
    }
    // SearchNext and SearchPrev work from the point that SearchAnchor records, which is the start
    // of the selection, so caret and anchor are both moved to start first.
    m_stc->SetCurrentPos(start);
    m_stc->SetAnchor(start);
    m_stc->SearchAnchor();
    int found;
    if (flags & REGEX) {
        try {
            found = find_regex(m_stc->GetText().utf8_string(), text.utf8_string(), flags, start, dir == DOWN);
        } catch (const Error&) {
            found = -1;  // an unfinished pattern matches nothing
        }
    } else {
        int stc_flags = ((flags & MATCH_CASE) ? wxSTC_FIND_MATCHCASE : 0) | ((flags & WHOLE_WORD) ? wxSTC_FIND_WHOLEWORD : 0);
        found = dir == DOWN ? m_stc->SearchNext(stc_flags, text) : m_stc->SearchPrev(stc_flags, text);
    }
    m_last = text;
    if (found < 0) {
        // Drops the old selection, so that no earlier match looks like the result of this search.
        // With m_pos emptied below, the next search begins at the edge of the text for its
        // direction.
        m_stc->SetEmptySelection(start);
        m_at_end = true;
        m_pos.reset();
    } else {
        // Holds the start of the match, not its end; the next search in either direction is
        // measured from there.
        m_pos = found;
        // Scrolled sideways only as far as the match needs.
        m_stc->SetXOffset(0);
        m_stc->EnsureCaretVisible();
    }
    return found;
}

// Runs a search from code and writes its text and options into the bar, so that pressing Next or
// Enter afterwards continues with the same settings. It does not open the bar.
int SearchableStyledTextCtrl::Search(const wxString& text, int flags, std::optional<Direction> direction,
                                     std::optional<int> position) {
    SetSearchText(text);
    m_case->SetValue(flags & MATCH_CASE);
    m_word->SetValue(flags & WHOLE_WORD);
    m_regex->SetValue(flags & REGEX);
    // Unlike the argument of FindNext, a direction given here stays in force for later searches.
    if (direction) m_direction = *direction;
    if (position) m_pos = *position;
    return FindNext(text, flags);
}

void SearchableStyledTextCtrl::DoSearch() {
    wxString text = GetSearchText();
    if (text.empty()) return;
    int flags = (m_case->GetValue() ? MATCH_CASE : 0) | (m_word->GetValue() ? WHOLE_WORD : 0) |
                (m_regex->GetValue() ? REGEX : 0);
    int found = FindNext(text, flags);
    if (found < 0) {
        // A miss turns the box red with white text; the next hit restores the system colours.
        m_search_box->SetBackgroundColour(wxColour(255, 102, 102));
        m_search_box->SetForegroundColour(wxColour(255, 255, 255));
    } else {
        m_search_box->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
        m_search_box->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    }
    m_search_box->Refresh();
}

// ------------------------------------------------------------- SQLiteTextCtrl

const std::vector<std::string>& SQLiteTextCtrl::KEYWORDS() {
    // Built on the first call and kept until the program ends, so references and pointers to the
    // list stay valid. The words are upper-case because completion inserts them as written here.
    static const std::vector<std::string> words = {
        "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC", "ATTACH",
        "AUTOINCREMENT", "BEFORE", "BEGIN", "BETWEEN", "BINARY", "BY", "CASCADE", "CASE", "CAST", "CHECK",
        "COLLATE", "COLUMN", "COMMIT", "CONFLICT", "CONSTRAINT", "CREATE", "CROSS", "CURRENT_DATE",
        "CURRENT_TIME", "CURRENT_TIMESTAMP", "DATABASE", "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DESC",
        "DETACH", "DISTINCT", "DROP", "EACH", "ELSE", "END", "ESCAPE", "EXCEPT", "EXCLUSIVE", "EXISTS",
        "EXPLAIN", "FAIL", "FOR", "FOREIGN", "FROM", "FULL", "GLOB", "GROUP", "HAVING", "IF", "IGNORE",
        "IMMEDIATE", "IN", "INDEX", "INDEXED", "INITIALLY", "INNER", "INSERT", "INSTEAD", "INTERSECT", "INTO",
        "IS", "ISNULL", "JOIN", "KEY", "LEFT", "LIKE", "LIMIT", "MATCH", "NATURAL", "NO", "NOCASE", "NOT",
        "NOTNULL", "NULL", "OF", "OFFSET", "ON", "OR", "ORDER", "OUTER", "PLAN", "PRAGMA", "PRIMARY", "QUERY",
        "RAISE", "REFERENCES", "REGEXP", "REINDEX", "RELEASE", "RENAME", "REPLACE", "RESTRICT", "RIGHT",
        "ROLLBACK", "ROW", "ROWID", "RTRIM", "SAVEPOINT", "SELECT", "SET", "TABLE", "TEMP", "TEMPORARY", "THEN",
        "TO", "TRANSACTION", "TRIGGER", "UNION", "UNIQUE", "UPDATE", "USING", "VACUUM", "VALUES", "VIEW",
        "VIRTUAL", "WHEN", "WHERE", "WITHOUT"};
    return words;
}

// These words are coloured like keywords, but rebuild does not take them in, so completion offers
// one only if it has been added as a word.
const std::vector<std::string>& SQLiteTextCtrl::TYPEWORDS() {
    static const std::vector<std::string> words = {
        "BIGINT", "BLOB",      "BOOLEAN", "CHARACTER", "CLOB",     "DATE",     "DATETIME", "DECIMAL",
        "DOUBLE", "FLOAT",     "INT",     "INT2",      "INT8",     "INTEGER",  "MEDIUMINT", "NCHAR",
        "NUMERIC", "NVARCHAR", "PRECISION", "REAL",    "SMALLINT", "TEXT",     "TINYINT",  "UNSIGNED",
        "VARCHAR", "VARYING"};
    return words;
}

SQLiteTextCtrl::SQLiteTextCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxStyledTextCtrl(parent, id, pos, size, style) {
    SetLexer(wxSTC_LEX_SQL);
    SetMarginWidth(1, 0);
    SetTabWidth(4);
    SetWrapMode(wxSTC_WRAP_WORD);
    SetCaretLineVisible(true);
    SetCaretLineBackground(wxColour("#00FFFF"));
    SetCaretLineBackAlpha(20);
    AutoCompSetIgnoreCase(true);
    AutoCompSetCaseInsensitiveBehaviour(wxSTC_CASEINSENSITIVEBEHAVIOUR_IGNORECASE);
    // Typing one of these characters closes an open completion list.
    AutoCompStops(" .,;:([)]}'\"\\<>%^&+-=*/|`");
    std::string keywords;
    for (const auto* list : {&KEYWORDS(), &TYPEWORDS()}) {
        // The SQL lexer compares words in lower case, so upper-case entries would never be
        // coloured.
        for (const std::string& w : *list) keywords += unicode_lower(w) + " ";
    }
    SetKeyWords(0, wxString::FromUTF8(keywords));
    rebuild();
    SetStyleSpecs();
    Bind(wxEVT_CHAR, &SQLiteTextCtrl::on_char, this);
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        CallTipCancel();
        // Delete closes an open list before the key is passed on.
        if (AutoCompActive() && event.GetKeyCode() == WXK_DELETE) AutoCompCancel();
        // Ctrl-Space opens the complete list, whatever stands before the caret. Returning without
        // Skip keeps the space out of the text.
        if (!AutoCompActive() && event.GetKeyCode() == WXK_SPACE && event.GetModifiers() == wxMOD_CONTROL) {
            std::string list;
            for (const std::string& w : m_autocomp) list += (list.empty() ? "" : " ") + w;
            AutoCompShow(0, wxString::FromUTF8(list));
            return;
        }
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        if (AutoCompActive()) AutoCompCancel();
    });
    Bind(wxEVT_STC_ZOOM, [this](wxStyledTextEvent& event) {
        event.Skip();
        // Undoes zooming. SetZoom raises this event again, and the test for 0 ends the loop on
        // that second pass.
        if (GetZoom() != 0) SetZoom(0);
    });
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        SetStyleSpecs();
    });
}

// Sets the default style first, spreads it with StyleClearAll, then colours the SQL styles.
// Colours set before StyleClearAll on other styles would be lost. The background follows the
// enabled state at the time of the call.
void SQLiteTextCtrl::SetStyleSpecs() {
    wxColour bg = wxSystemSettings::GetColour(IsEnabled() ? wxSYS_COLOUR_WINDOW : wxSYS_COLOUR_BTNFACE);
    wxColour fg = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    wxColour link = wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
    wxFont font(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE).FaceName("Courier"));
    StyleSetFont(wxSTC_STYLE_DEFAULT, font);
    StyleSetBackground(wxSTC_STYLE_DEFAULT, bg);
    StyleSetForeground(wxSTC_STYLE_DEFAULT, fg);
    StyleClearAll();
    SetCaretForeground(fg);
    auto fore = [this](std::initializer_list<int> styles, const wxColour& colour, bool bold = false) {
        for (int s : styles) {
            StyleSetForeground(s, colour);
            // Bold is written even when false, so each style passed here gets a definite weight.
            StyleSetBold(s, bold);
        }
    };
    fore({wxSTC_SQL_STRING, wxSTC_SQL_CHARACTER}, wxColour("#FF007F"));
    fore({wxSTC_SQL_NUMBER}, wxColour("#FF00FF"));
    fore({wxSTC_SQL_QUOTEDIDENTIFIER, wxSTC_SQL_OPERATOR}, link);
    fore({wxSTC_SQL_WORD, wxSTC_SQL_WORD2, wxSTC_SQL_USER1, wxSTC_SQL_USER2, wxSTC_SQL_USER3, wxSTC_SQL_USER4}, link,
         true);
    fore({wxSTC_SQL_COMMENT, wxSTC_SQL_COMMENTLINE, wxSTC_SQL_COMMENTDOC, wxSTC_SQL_COMMENTLINEDOC}, wxColour("#008000"));
    for (int s : {wxSTC_SQL_COMMENTDOCKEYWORD, wxSTC_SQL_COMMENTDOCKEYWORDERROR}) {
        StyleSetBackground(s, wxColour("#AAFFAA"));
    }
    fore({wxSTC_SQL_SQLPLUS}, wxColour("#ff0000"), true);
    StyleSetBackground(wxSTC_SQL_SQLPLUS_COMMENT, wxColour("#ffff00"));
    StyleSetBackground(wxSTC_SQL_SQLPLUS_PROMPT, wxColour("#00ff00"));
    StyleSetForeground(wxSTC_STYLE_BRACELIGHT, link);
    StyleSetForeground(wxSTC_STYLE_BRACEBAD, wxColour("#FF0000"));
}

// Makes the completion list afresh from the added words and the keywords. Only exact repeats are
// removed: an added "Abort" stays beside "ABORT".
void SQLiteTextCtrl::rebuild() {
    m_autocomp = m_added;
    m_autocomp.insert(m_autocomp.end(), KEYWORDS().begin(), KEYWORDS().end());
    sort_nocase(m_autocomp);
    m_autocomp.erase(std::unique(m_autocomp.begin(), m_autocomp.end()), m_autocomp.end());
}

// Words must hold no spaces, as the list is handed to Scintilla as one string split at spaces.
// Repeated words are skipped, and the merged list is rebuilt once, after the loop.
void SQLiteTextCtrl::AutoCompAddWords(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        if (std::find(m_added.begin(), m_added.end(), w) == m_added.end()) m_added.push_back(w);
    }
    rebuild();
}

void SQLiteTextCtrl::AutoCompAddSubWords(const std::string& word, const std::vector<std::string>& subwords) {
    AutoCompAddWords({word});
    // Keyed in upper case because on_char looks words up that way, so the case typed before the
    // dot does not matter. Repeated calls for a word add to its earlier subwords.
    m_subwords[upper(word)].insert(subwords.begin(), subwords.end());
}

// Runs before the typed character is in the text, so the word under way is what stands before the
// caret plus this key.
void SQLiteTextCtrl::on_char(wxKeyEvent& event) {
    int key = event.GetUnicodeKey();
    // An open list narrows itself as typing goes on, and control keys and shortcuts are no part of
    // a word; both go on to the normal handling.
    if (AutoCompActive() || event.AltDown() || key == WXK_NONE || key < ' ' || event.ControlDown()) {
        return event.Skip();
    }
    // The word characters right before the caret on its line.
    int line_start = PositionFromLine(GetCurrentLine());
    std::string line = GetTextRange(line_start, GetCurrentPos()).utf8_string();
    size_t begin = line.size();
    while (begin > 0 && is_word_char(line[begin - 1])) --begin;
    // For a line "x = se" with the caret at its end, begin stops at 4 and the word is "SE".
    std::string word = upper(line.substr(begin));
    if (key == '.') {
        auto it = m_subwords.find(word);
        if (it != m_subwords.end() && !it->second.empty()) {
            // The dot is put in here because the key is not passed on in this branch. It has to go
            // in before the list opens, so that a chosen subword lands after it.
            AddText(".");
            std::vector<std::string> subs(it->second.begin(), it->second.end());
            sort_nocase(subs);
            std::string list;
            for (const std::string& w : subs) list += (list.empty() ? "" : " ") + w;
            AutoCompShow(0, wxString::FromUTF8(list));
            return;
        }
        return event.Skip();
    }
    std::string typed = word + upper(wxString(wxUniChar(key)).utf8_string());
    // Length is counted in bytes: a first "s" opens nothing, while "se" can.
    if (typed.size() >= 2) {
        // Opens the list only if some word begins with what was typed. A space after "AS" gives
        // "AS ", which no keyword begins with, so nothing opens.
        bool any = std::any_of(m_autocomp.begin(), m_autocomp.end(),
                               [&](const std::string& w) { return upper(w).rfind(typed, 0) == 0; });
        if (any) {
            std::string list;
            for (const std::string& w : m_autocomp) list += (list.empty() ? "" : " ") + w;
            // Opened before the key goes in: the list then jumps to the typed prefix.
            AutoCompShow(static_cast<int>(line.size() - begin), wxString::FromUTF8(list));
        }
    }
    // Lets the control insert the character itself, whether or not a list was opened.
    event.Skip();
}

}  // namespace parlaverse::gui
