#pragma once
// Text boxes of the control library: a box with a grey hint that reports
// every change at once (list filters), a box with a drop-down of earlier
// entries that completes as one types (search boxes), and a small
// always-on-top window around the latter (the quick search window).

#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/popupwin.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

namespace parlaverse::gui {

/// A text box showing a grey hint while empty and unfocused. Every change
/// the user makes posts a text-enter event with the current value; changes
/// made through the setters post nothing.
class HintedTextCtrl : public wxTextCtrl {
public:
    HintedTextCtrl(wxWindow* parent, const wxString& hint = "", bool escape = true, bool adjust = false,
                   wxWindowID id = wxID_ANY, const wxString& value = "", const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = 0);

    /// The value; empty while the hint shows.
    wxString GetValue() const override;
    void SetValue(const wxString& value) override;
    void ChangeValue(const wxString& value) override;
    wxString GetHint() const override { return m_hint; }
    bool SetHint(const wxString& hint) override;
    bool IsHintShown() const { return m_hint_shown; }

private:
    void show_hint();
    void show_text(const wxString& value);
    void update_colours();
    void post_enter(const wxString& value);
    void ignore_changes();

    wxString m_hint;
    bool m_hint_shown = false;
    bool m_escape;
    bool m_adjust;
    bool m_ignore_change = false;
    wxColour m_text_colour, m_hint_colour;
};

/// A text box with a drop-down list of choices (earlier entries) that
/// completes the typed text with the first matching choice. Posts text-enter
/// on Enter or on a double-clicked choice, and a list delete-all-items event
/// when the user picks "Clear search history".
class TextCtrlAutoComplete : public wxTextCtrl {
public:
    TextCtrlAutoComplete(wxWindow* parent, const std::vector<wxString>& choices = {},
                         const wxString& description = "", wxWindowID id = wxID_ANY, const wxString& value = "",
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0);

    void SetChoices(const std::vector<wxString>& choices);
    const std::vector<wxString>& GetChoices() const { return m_choices; }
    wxString GetValue() const override;
    void SetValue(const wxString& value) override;
    void ShowDropDown(bool show = true);
    bool IsDropDownShown() const;
    /// The list in the drop-down (the choices, then a gap and the clear row).
    wxListView* GetDropDownList() const { return m_list; }

    static const char* const CLEAR_HISTORY;

private:
    void on_text(wxCommandEvent& event);
    void on_key(wxKeyEvent& event);
    void select_row(long row, bool put_value);
    void show_description(bool show);
    void on_moved(wxEvent& event);

    std::vector<wxString> m_choices, m_lower;
    wxString m_description;
    bool m_description_shown = false;
    wxString m_focus_value;
    bool m_ignore_change = false, m_skip_complete = false;
    wxPopupWindow* m_popup = nullptr;
    wxListView* m_list = nullptr;
};

/// A small window that stays on top, at the bottom-right corner of the
/// display, with a completing text box and a go button. Posts a text-enter
/// event from the dialog when the user confirms.
class EntryDialog : public wxDialog {
public:
    EntryDialog(wxWindow* parent, const wxString& title, const wxString& label = "", const wxString& value = "",
                const wxString& emptyvalue = "", const wxString& tooltip = "",
                const std::vector<wxString>& choices = {});

    bool Show(bool show = true) override;
    wxString GetValue() const { return m_text->GetValue(); }
    void SetValue(const wxString& value) { m_text->SetValue(value); }
    void SetChoices(const std::vector<wxString>& choices) { m_text->SetChoices(choices); }
    TextCtrlAutoComplete* GetTextCtrl() const { return m_text; }

private:
    void place();
    void post_enter();

    TextCtrlAutoComplete* m_text;
    wxTimer m_hide_timer;
    wxRect m_area;
};

}  // namespace parlaverse::gui
