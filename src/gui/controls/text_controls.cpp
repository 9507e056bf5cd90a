/*
 * Implements two text boxes that show a grey prompt while empty, and a small dialog built on the
 * second. The first box reports edits as queued wxEVT_TEXT_ENTER events; the second completes
 * typing from a sorted list in a popup and reports Enter or a double-clicked row the same way. The
 * dialog takes that event from its box and sends it on as its own, so a listener binds to the
 * dialog alone. In both boxes the prompt is real text in the control, so a flag tells it from
 * input and GetValue() returns an empty string while it shows. Another flag keeps the boxes' own
 * changes from being handled as typing.
 */
#include "gui/controls/text_controls.h"

#include "gui/controls/ask.h"

#include <algorithm>

#include <wx/artprov.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"

namespace parlaverse::gui {

// ---------------------------------------------------------------- HintedTextCtrl

HintedTextCtrl::HintedTextCtrl(wxWindow* parent, const wxString& hint, bool escape, bool adjust, wxWindowID id,
                               const wxString& value, const wxPoint& pos, const wxSize& size, long style)
    : wxTextCtrl(parent, id, "", pos, size, style | wxTE_PROCESS_ENTER),
      m_hint(hint),
      m_escape(escape),
      m_adjust(adjust) {
    // The colours must be set first, since show_hint() and show_text() below apply them.
    update_colours();
    if (value.empty()) {
        show_hint();
    } else {
        show_text(value);
    }
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        if (m_hint_shown) show_text("");
        // Selecting is put off until the focus event has been handled, so that the default
        // handling, such as a click placing the caret, does not undo it.
        CallAfter([this] { SelectAll(); });
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        if (!m_hint.empty() && GetValue().empty()) show_hint();
    });
    Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        event.Skip();
        if (!m_ignore_change && !m_hint_shown) post_enter(GetValue());
    });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        // Escape is consumed only when there is text to clear; in an empty box it passes on, so a
        // parent window can still use it.
        if (m_escape && event.GetKeyCode() == WXK_ESCAPE && !GetValue().empty()) {
            ignore_changes();
            wxTextCtrl::ChangeValue("");
            // ChangeValue() sends no wxEVT_TEXT, so the cleared value has to be reported by hand.
            post_enter("");
            return;
        }
        event.Skip();
    });
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        update_colours();
        CallAfter([this] { SetForegroundColour(m_hint_shown ? m_hint_colour : m_text_colour); });
    });
}

void HintedTextCtrl::update_colours() {
    m_text_colour = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    m_hint_colour = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    if (m_adjust) m_hint_colour = ColourManager::Adjust(m_hint_colour, wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

// Changes the control makes itself report nothing until the event loop's next turn.
void HintedTextCtrl::ignore_changes() {
    m_ignore_change = true;
    CallAfter([this] { m_ignore_change = false; });
}

// The event is queued, not handled at once, so it carries the value as it was at the time of the
// edit. Listeners get wxEVT_TEXT_ENTER for edits as well as for the Enter key.
void HintedTextCtrl::post_enter(const wxString& value) {
    wxCommandEvent event(wxEVT_TEXT_ENTER, GetId());
    event.SetEventObject(this);
    event.SetString(value);
    wxPostEvent(this, event);
}

void HintedTextCtrl::show_hint() {
    ignore_changes();
    // While this flag is set the control's text is the hint itself, so code in this class that
    // wants the user's text has to go through the overridden GetValue().
    m_hint_shown = true;
    SetForegroundColour(m_hint_colour);
    wxTextCtrl::ChangeValue(m_hint);
}

void HintedTextCtrl::show_text(const wxString& value) {
    ignore_changes();
    m_hint_shown = false;
    SetForegroundColour(m_text_colour);
    wxTextCtrl::ChangeValue(value);
}

wxString HintedTextCtrl::GetValue() const { return m_hint_shown ? wxString() : wxTextCtrl::GetValue(); }

// Unlike the base class's SetValue(), this sends no wxEVT_TEXT, so setting a value from code is
// not reported as an edit.
void HintedTextCtrl::SetValue(const wxString& value) { ChangeValue(value); }

void HintedTextCtrl::ChangeValue(const wxString& value) {
    // An empty value brings the hint back only when the box lacks focus; with focus the box stays
    // blank, ready for typing.
    if (!value.empty() || HasFocus() || m_hint.empty()) {
        show_text(value);
    } else {
        show_hint();
    }
}

bool HintedTextCtrl::SetHint(const wxString& hint) {
    m_hint = hint;
    // The base class's GetValue() is asked here because it returns the text really in the control.
    // Text the user has entered is left alone, and the new hint waits until the box is empty and
    // loses focus.
    if (m_hint_shown || (wxTextCtrl::GetValue().empty() && !HasFocus())) show_hint();
    return true;
}

// ---------------------------------------------------------- TextCtrlAutoComplete

const char* const TextCtrlAutoComplete::CLEAR_HISTORY = "Clear search history";

// The base class gets the initial value before any handler is bound, so it starts no completion.
// The list must exist before SetChoices() fills it.
TextCtrlAutoComplete::TextCtrlAutoComplete(wxWindow* parent, const std::vector<wxString>& choices,
                                           const wxString& description, wxWindowID id, const wxString& value,
                                           const wxPoint& pos, const wxSize& size, long style)
    : wxTextCtrl(parent, id, value, pos, size, style | wxTE_PROCESS_ENTER), m_description(description) {
    m_popup = new wxPopupWindow(this, wxBORDER_SIMPLE);
    m_list = new wxListView(m_popup, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxBORDER_NONE);
    m_list->InsertColumn(0, "");
    SetChoices(choices);
    if (value.empty()) show_description(true);

    Bind(wxEVT_TEXT, &TextCtrlAutoComplete::on_text, this);
    Bind(wxEVT_KEY_DOWN, &TextCtrlAutoComplete::on_key, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        show_description(false);
        // Kept so that Escape can put back the text the box had when it gained focus; the
        // description is removed first so that it cannot be taken for that text.
        m_focus_value = GetValue();
        CallAfter([this] { SelectAll(); });
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        if (GetValue().empty()) show_description(true);
        ShowDropDown(false);
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        event.Skip();
        long before = GetInsertionPoint();
        CallAfter([this, before] {
            // A click that leaves the caret where it was toggles the drop-down, while one that
            // moves it just edits. With the caret at 4, clicking at 4 toggles and clicking at 2
            // does not. The check is deferred because the caret moves after this handler returns.
            if (GetInsertionPoint() == before) ShowDropDown(!IsDropDownShown());
        });
    });
    // The event is not skipped, so the list's own click handling does not run and the row is
    // selected by hand. Focus moving to the list would close the drop-down through the kill-focus
    // handler above.
    m_list->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        int flags = 0;
        long row = m_list->HitTest(event.GetPosition(), flags);
        if (row < 0) return;
        // The clearing row sits two past the last choice, after a blank row: with 3 choices, rows
        // 0 to 2 are choices, 3 is blank and 4 clears.
        if (!m_choices.empty() && row == static_cast<long>(m_choices.size()) + 1) {
            // This is a request to the owner: the choices stay until someone handles the event and
            // calls SetChoices() with an empty list, as EntryDialog does after asking.
            wxListEvent clear(wxEVT_LIST_DELETE_ALL_ITEMS, GetId());
            clear.SetEventObject(this);
            wxPostEvent(this, clear);
            ShowDropDown(false);
            return;
        }
        if (row < static_cast<long>(m_choices.size())) m_list->Select(row);
    });
    m_list->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) {
        long row = m_list->GetFirstSelected();
        // The blank row and the clearing row have no entry in m_choices, so they must be turned
        // away before indexing.
        if (row < 0 || row >= static_cast<long>(m_choices.size())) return;
        m_ignore_change = true;
        wxTextCtrl::ChangeValue(m_choices[static_cast<size_t>(row)]);
        m_ignore_change = false;
        SetInsertionPointEnd();
        ShowDropDown(false);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, GetId());
        enter.SetEventObject(this);
        enter.SetString(GetValue());
        wxPostEvent(this, enter);
    });
    m_list->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
        int flags = 0;
        long row = m_list->HitTest(event.GetPosition(), flags);
        m_list->SetCursor(row >= 0 && row == m_list->GetItemCount() - 1 ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
    });
    // Moving or resizing this box or any window around it hides the drop-down
    // (bound with this box as the handler, so the bindings go with it).
    for (wxWindow* w = this; w; w = w->GetParent()) {
        w->Bind(wxEVT_MOVE, &TextCtrlAutoComplete::on_moved, this);
        w->Bind(wxEVT_SIZE, &TextCtrlAutoComplete::on_moved, this);
        // The popup is placed in screen coordinates when shown and does not follow its box, so
        // windows up to and including the top-level one are watched.
        if (w->IsTopLevel()) break;
    }
}

void TextCtrlAutoComplete::on_moved(wxEvent& event) {
    event.Skip();
    ShowDropDown(false);
}

// Keeps three sequences in step: row i of the list, m_choices[i] and m_lower[i] are the same
// choice. Row numbers are used as indexes throughout, so a change to one must be made to the
// others.
void TextCtrlAutoComplete::SetChoices(const std::vector<wxString>& choices) {
    m_choices = choices;
    std::sort(m_choices.begin(), m_choices.end(), [](const wxString& a, const wxString& b) {
        int c = a.Lower().compare(b.Lower());
        // Choices that differ only in case are ordered by a case-sensitive comparison, so the
        // result does not depend on the order they came in.
        return c != 0 ? c < 0 : a < b;
    });
    m_lower.clear();
    for (const wxString& c : m_choices) m_lower.push_back(c.Lower());
    m_list->DeleteAllItems();
    for (size_t i = 0; i < m_choices.size(); ++i) m_list->InsertItem(static_cast<long>(i), m_choices[i]);
    // An empty list gets no extra rows, and ShowDropDown() then refuses to open.
    if (!m_choices.empty()) {
        m_list->InsertItem(m_list->GetItemCount(), "");
        long clear = m_list->InsertItem(m_list->GetItemCount(), CLEAR_HISTORY);
        m_list->SetItemTextColour(clear, wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT));
    }
}

wxString TextCtrlAutoComplete::GetValue() const {
    return m_description_shown ? wxString() : wxTextCtrl::GetValue();
}

void TextCtrlAutoComplete::SetValue(const wxString& value) {
    m_ignore_change = true;
    // Removing the description also blanks the text, so it has to come before the new value is
    // written.
    show_description(false);
    wxTextCtrl::ChangeValue(value);
    m_ignore_change = false;
    if (value.empty() && !HasFocus()) show_description(true);
}

void TextCtrlAutoComplete::show_description(bool show) {
    if (show == m_description_shown) return;
    // Without a description the flag stays false, and an empty box is simply empty.
    if (show && m_description.empty()) return;
    m_ignore_change = true;
    m_description_shown = show;
    SetForegroundColour(wxSystemSettings::GetColour(show ? wxSYS_COLOUR_GRAYTEXT : wxSYS_COLOUR_BTNTEXT));
    wxTextCtrl::ChangeValue(show ? m_description : wxString());
    m_ignore_change = false;
}

bool TextCtrlAutoComplete::IsDropDownShown() const { return m_popup->IsShown(); }

void TextCtrlAutoComplete::ShowDropDown(bool show) {
    if (!show) {
        if (m_popup->IsShown()) m_popup->Hide();
        return;
    }
    // Callers may ask for the drop-down without checking for choices; with none, nothing happens.
    if (!IsShownOnScreen() || m_choices.empty()) return;
    int row_height = 18;
    wxRect rect;
    if (m_list->GetItemRect(0, rect)) row_height = rect.height;
    // The count includes the blank and clearing rows: 3 choices give 5 rows, and at 20 pixels a
    // row the popup is 5 * 20 + 5 = 105 high. Beyond 8 rows the list scrolls.
    int rows = std::min(m_list->GetItemCount(), 8);
    wxSize size(GetSize().x - 3, row_height * rows + 5);
    m_list->SetColumnWidth(0, size.x - 16);
    m_popup->SetSize(size);
    m_list->SetSize(size);
    wxPoint below = ClientToScreen(wxPoint(0, GetSize().y - 2));
    wxRect display = wxDisplay(wxDisplay::GetFromWindow(this) == wxNOT_FOUND
                                   ? 0u
                                   : static_cast<unsigned>(wxDisplay::GetFromWindow(this)))
                         .GetClientArea();
    // If the popup would run past the bottom of the display, it goes above the box, its lower edge
    // meeting the box's top.
    if (below.y + size.y > display.GetBottom()) below = ClientToScreen(wxPoint(0, -size.y));
    m_popup->Position(below, wxSize(0, 0));
    // Move() comes last, so the spot worked out here stands whatever Position() chose.
    m_popup->Move(below);
    m_popup->Show();
}

// Selects a choice and scrolls to it, ignoring rows that are not choices. With put_value the
// choice also replaces the text, without starting a completion.
void TextCtrlAutoComplete::select_row(long row, bool put_value) {
    if (row < 0 || row >= static_cast<long>(m_choices.size())) return;
    m_list->Select(row);
    m_list->Focus(row);
    bool last = row == static_cast<long>(m_choices.size()) - 1;
    // For the last choice the list scrolls on to the clearing row, which the keys cannot select:
    // with 3 choices, row 2 scrolls to min(4, 4) = 4.
    m_list->EnsureVisible(last ? std::min<long>(row + 2, m_list->GetItemCount() - 1) : row);
    if (put_value) {
        m_ignore_change = true;
        wxTextCtrl::ChangeValue(m_choices[static_cast<size_t>(row)]);
        m_ignore_change = false;
        SetInsertionPointEnd();
    }
}

void TextCtrlAutoComplete::on_text(wxCommandEvent& event) {
    event.Skip();
    if (m_ignore_change) {
        m_ignore_change = false;
        return;
    }
    if (m_description_shown) return;
    wxString value = wxTextCtrl::GetValue();
    if (value.empty()) {
        ShowDropDown(false);
        return;
    }
    wxString lower = value.Lower();
    // Matching ignores case and takes the first choice in sorted order that starts with the typed
    // text.
    auto it = std::find_if(m_lower.begin(), m_lower.end(), [&](const wxString& c) { return c.StartsWith(lower); });
    if (it == m_lower.end()) {
        // With no match the old selection is dropped, so the arrow keys do not go on from an
        // unrelated row; the drop-down stays as it was.
        for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i)) m_list->Select(i, false);
        return;
    }
    long row = it - m_lower.begin();
    ShowDropDown(true);
    select_row(row, false);
    // Set by Delete and Backspace in on_key(); without it the characters just deleted would be
    // completed straight back.
    if (std::exchange(m_skip_complete, false)) return;
    CallAfter([this, value, row] {
        // The completion runs after the text event is done, and is dropped if the text has changed
        // meanwhile.
        if (wxTextCtrl::GetValue() != value) return;
        const wxString& choice = m_choices[static_cast<size_t>(row)];
        m_ignore_change = true;
        // The typed part keeps its case and the added part is selected, so the next key replaces
        // it. Typing "se" with the choice "Select" gives "select" with positions 2 to 6 selected.
        wxTextCtrl::ChangeValue(value + choice.Mid(value.size()));
        m_ignore_change = false;
        SetSelection(static_cast<long>(value.size()), static_cast<long>(choice.size()));
    });
}

void TextCtrlAutoComplete::on_key(wxKeyEvent& event) {
    int key = event.GetKeyCode();
    bool visible = IsDropDownShown();
    if (event.GetModifiers() == wxMOD_CONTROL && (key == 'A' || key == 'H')) m_ignore_change = true;
    if (m_choices.empty()) return event.Skip();
    long count = static_cast<long>(m_choices.size());
    long selected = m_list->GetFirstSelected();
    if (KEYS::contains(KEYS::UP, key) || KEYS::contains(KEYS::DOWN, key)) {
        long row = selected;
        if (visible) {
            // With no row selected (-1) both directions land on row 0: max(0, -2) for up,
            // min(count - 1, 0) for down.
            row = KEYS::contains(KEYS::UP, key) ? std::max(0L, selected - 1) : std::min(count - 1, selected + 1);
        } else if (row < 0) {
            row = 0;
        }
        // The first press on a closed list only opens it at the current row; the text changes once
        // the list is visible. The key is not skipped, so the caret stays put.
        select_row(row, visible);
        ShowDropDown(true);
        return;
    }
    if (KEYS::contains(KEYS::PAGING, key)) {
        int page = std::max(1, m_list->GetCountPerPage());
        long row = KEYS::contains(KEYS::PAGEUP, key) ? std::max(0L, selected - page)
                                                      : std::min(count - 1, std::max(selected, 0L) + page);
        select_row(row, visible);
        ShowDropDown(true);
        return;
    }
    if (KEYS::contains(KEYS::DELETE, key) || KEYS::contains(KEYS::BACKSPACE, key)) {
        m_skip_complete = true;
        ShowDropDown(true);
        // Skipping lets the control do the deletion, after which on_text() selects the new match
        // or closes the list if the box is now empty.
        return event.Skip();
    }
    if (visible && KEYS::contains(KEYS::ENTER, key)) {
        ShowDropDown(false);
        return event.Skip();
    }
    if (key == WXK_ESCAPE) {
        // Escape works in steps: an open list is closed and the key consumed; otherwise the text
        // goes back to what it was on gaining focus and the key passes on.
        if (visible) {
            ShowDropDown(false);
            return;
        }
        if (GetValue() != m_focus_value) {
            m_ignore_change = true;
            wxTextCtrl::ChangeValue(m_focus_value);
            m_ignore_change = false;
        }
        SelectAll();
        return event.Skip();
    }
    event.Skip();
}

// ----------------------------------------------------------------- EntryDialog

EntryDialog::EntryDialog(wxWindow* parent, const wxString& title, const wxString& label, const wxString& value,
                         const wxString& emptyvalue, const wxString& tooltip, const std::vector<wxString>& choices)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP),
      m_hide_timer(this) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (!label.empty()) sizer->Add(new wxStaticText(this, wxID_ANY, label), wxSizerFlags().Border(wxALL, FromDIP(5)));
    m_text = new TextCtrlAutoComplete(this, choices, emptyvalue, wxID_ANY, value, wxDefaultPosition,
                                      wxSize(FromDIP(200), -1));
    auto* toolbar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_FLAT | wxTB_HORIZONTAL);
    toolbar->AddTool(wxID_FORWARD, "", wxArtProvider::GetBitmapBundle(wxART_GO_FORWARD, wxART_TOOLBAR, wxSize(16, 16)),
                     tooltip);
    toolbar->Realize();
    row->Add(m_text, wxSizerFlags(1).Centre());
    row->Add(toolbar, wxSizerFlags().Centre().Border(wxLEFT, FromDIP(5)));
    sizer->Add(row, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    SetSizerAndFit(sizer);

    m_text->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { post_enter(); });
    toolbar->Bind(wxEVT_TOOL, [this](wxCommandEvent&) { post_enter(); }, wxID_FORWARD);
    // Bound after the box's own key handler and therefore called before it. While the list is
    // open, Escape is passed on for on_key() to close it; with the list closed, it hides the
    // dialog.
    m_text->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !m_text->IsDropDownShown()) {
            Hide();
            return;
        }
        event.Skip();
    });
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        event.Skip();
        if (event.GetActive()) {
            m_hide_timer.Stop();
        } else {
            // The dialog hides 1.5 seconds after losing activation, unless it becomes active again
            // in that time and stops the timer.
            m_hide_timer.StartOnce(1500);
        }
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Hide(); });
    m_text->Bind(wxEVT_LIST_DELETE_ALL_ITEMS, [this](wxListEvent&) {
        if (ask("Clear search history?", wxOK | wxCANCEL | wxICON_QUESTION, this, GetTitle()) == wxOK) {
            m_text->SetChoices({});
        }
    });
    // Closing only hides the dialog, so it keeps its text and choices and can be shown again;
    // destroying it is left to its owner.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
    place();
}

void EntryDialog::place() {
    m_area = wxDisplay(0u).GetClientArea();
    wxSize size = GetSize();
    // GetRight() and GetBottom() are the last pixels inside the area, hence the + 1: with a right
    // edge of 1919 and a width of 300, x is 1620 and the dialog covers 1620 to 1919.
    Move(m_area.GetRight() - size.x + 1, m_area.GetBottom() - size.y + 1);
}

bool EntryDialog::Show(bool show) {
    // The dialog goes back to the corner only if the display's usable area has changed since it
    // was last placed; otherwise it stays where the user moved it.
    if (show && wxDisplay(0u).GetClientArea() != m_area) place();
    bool changed = wxDialog::Show(show);
    if (show) {
        Raise();
        m_text->SetFocus();
    }
    return changed;
}

void EntryDialog::post_enter() {
    wxCommandEvent event(wxEVT_TEXT_ENTER, GetId());
    event.SetEventObject(this);
    // The box's GetValue() gives an empty string while its description shows, so the description
    // is never sent as an entry.
    event.SetString(m_text->GetValue());
    wxPostEvent(this, event);
}

}  // namespace parlaverse::gui
