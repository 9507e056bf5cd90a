#pragma once
// Small dialogs and a date box of the control library: a progress window
// with Cancel, a dialog for editing typed settings, a message that does not
// block, and a date entry with a calendar drop-down.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/checkbox.h>
#include <wx/combo.h>
#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/json.h"

namespace parlaverse::gui {

/// A progress dialog shown at once without blocking; Update reports
/// whether the user has not cancelled.
class ProgressWindow : public wxDialog {
public:
    /// With a cancel callback, cancelling first asks it and stops when it answers no.
    ProgressWindow(wxWindow* parent, const wxString& title, const wxString& message = "", int maximum = 100,
                   bool cancel = true, std::function<bool()> on_cancel = nullptr,
                   long style = wxCAPTION | wxCLOSE_BOX | wxFRAME_FLOAT_ON_PARENT);
    bool Update(int value, const wxString& message = wxString());
    void Pulse(bool on = true);
    int GetValue() const { return m_gauge->GetValue(); }
    wxString GetMessage() const { return m_message->GetLabel(); }
    void SetMessage(const wxString& message);
    void SetGaugeForegroundColour(const wxColour& colour) { m_gauge->SetForegroundColour(colour); }
    bool IsCancelled() const { return m_cancelled; }
    /// Cancels as the Cancel button does.
    void Cancel();

private:
    wxStaticText* m_message;
    wxGauge* m_gauge;
    std::function<bool()> m_on_cancel;
    bool m_cancelled = false;
};

/// A dialog listing typed properties with their help texts; Save refuses
/// invalid values (marked red), "Restore defaults" puts the defaults back.
class PropertyDialog : public wxDialog {
public:
    enum class Type { Text, Integer, Number, Bool, Sequence };

    PropertyDialog(wxWindow* parent, const wxString& title);
    void AddProperty(const std::string& name, const Json& value, const std::string& help = "",
                     const Json& default_value = nullptr, Type type = Type::Text);
    /// Lays the rows out; call after the last AddProperty.
    void Realize();
    /// Every property in order, with its converted value (the initial one where invalid).
    std::vector<std::pair<std::string, Json>> GetProperties() const;
    /// Marks invalid values; closes with OK when there are none.
    bool Save();
    void RestoreDefaults();

    /// The printed form of a value as the editors show it.
    static std::string format_value(const Json& value);
    /// The value of an editor's text for the type; null when invalid.
    static std::optional<Json> parse_value(const wxString& text, Type type);

    wxWindow* GetEditor(size_t index) const { return m_props[index].editor; }
    wxStaticText* GetLabel(size_t index) const { return m_props[index].label; }

private:
    struct Property {
        std::string name;
        Json value, default_value;
        std::string help;
        Type type;
        wxStaticText* label = nullptr;
        wxWindow* editor = nullptr;
    };
    std::optional<Json> editor_value(const Property& p) const;
    void set_editor(Property& p, const Json& value);

    wxScrolledWindow* m_panel;
    wxGridBagSizer* m_grid;
    int m_rows = 0;
    std::vector<Property> m_props;
};

/// A message with OK that floats on its parent and does not block.
class NonModalOKDialog : public wxDialog {
public:
    NonModalOKDialog(wxWindow* parent, const wxString& title, const wxString& message);
};

/// A date entry: a text box in a format, with a calendar drop-down.
class DatePickerCtrl : public wxComboCtrl {
public:
    DatePickerCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxDateTime& value = wxDefaultDateTime,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                   const wxValidator& validator = wxDefaultValidator, const wxString& name = "DatePickerCtrl");
    const wxString& GetFormat() const { return m_format; }
    /// Changing the format rewrites a set date.
    void SetFormat(const wxString& format);
    std::pair<wxDateTime, wxDateTime> GetRange() const { return m_range; }
    void SetRange(const wxDateTime& from, const wxDateTime& to);
    /// The date of the text in the format; invalid when it has none.
    wxDateTime GetDate() const;
    void SetDate(const wxDateTime& date);
    void SetDateText(const wxString& text);

private:
    wxString m_format = "%Y-%m-%d";
    std::pair<wxDateTime, wxDateTime> m_range;
};

}  // namespace parlaverse::gui
