/*
 * Builds a progress window, a settings editor, a floating message and a date box from wxWidgets
 * controls. The progress window talks to its caller through one flag: Cancel sets it and the next
 * Update reports it. In the settings editor, AddProperty fills the grid row by row, Realize lays
 * it out, and Save and GetProperties both read the editors through parse_value, so the controls
 * hold the current values and the dialog must outlive the reading. The date box likewise keeps its
 * date only as text, which the calendar popup reads when it opens and rewrites when a day is
 * chosen.
 */
#include "gui/controls/dialogs.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <cmath>

#include "gui/controls/drawn.h"

namespace parlaverse::gui {

// -------------------------------------------------------------- ProgressWindow

ProgressWindow::ProgressWindow(wxWindow* parent, const wxString& title, const wxString& message, int maximum,
                               bool cancel, std::function<bool()> on_cancel, long style)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style), m_on_cancel(std::move(on_cancel)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_message = new wxStaticText(this, wxID_ANY, message);
    m_gauge = new wxGauge(this, wxID_ANY, maximum, wxDefaultPosition, wxSize(FromDIP(300), -1),
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
    int pad = FromDIP(16);
    sizer->Add(m_message, wxSizerFlags().Left().Border(wxLEFT | wxRIGHT | wxTOP, pad));
    sizer->Add(m_gauge, wxSizerFlags().Expand().Border(wxALL, pad));
    if (cancel) {
        auto* button = new wxButton(this, wxID_CANCEL);
        sizer->Add(button, wxSizerFlags().Centre().Border(wxBOTTOM, FromDIP(8)));
        // The button and the close box both end in Cancel, and neither event is skipped, so the
        // default closing does not run. The window is only hidden, and destroying it stays with
        // its owner.
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); });
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Cancel(); });
    } else {
        sizer->AddSpacer(FromDIP(8));
    }
    SetSizerAndFit(sizer);
    CentreOnParent();
    Show();
}

// Asks the callback first, when there is one; a "no" leaves the window open and Update goes on
// returning true. Without a callback the cancelling takes effect at once.
void ProgressWindow::Cancel() {
    if (m_on_cancel) {
        // The callback may ask in a modal box, whose loop can destroy this
        // window (the work ended meanwhile): it runs from a copy, and the
        // window is looked at again only when it still exists.
        wxWeakRef<ProgressWindow> self(this);
        auto on_cancel = m_on_cancel;
        bool cancel = on_cancel();
        if (!self || !cancel) return;
    }
    // The flag is not reset anywhere in this class, so a cancelled window stays cancelled even if
    // it is shown again.
    m_cancelled = true;
    Hide();
}

// Returns false once Cancel has gone through. The method runs no event loop itself, so a click on
// the Cancel button is noticed only when the caller lets events be handled between calls.
bool ProgressWindow::Update(int value, const wxString& message) {
    // Clamped because the gauge accepts only 0 to its range: with a maximum of 100, a value of 130
    // shows as 100 and -5 as 0.
    m_gauge->SetValue(std::clamp(value, 0, m_gauge->GetRange()));
    // An empty message keeps the current text, and an unchanged one is skipped to spare the refit
    // of the window.
    if (!message.empty() && message != m_message->GetLabel()) SetMessage(message);
    return !m_cancelled;
}

void ProgressWindow::Pulse(bool on) {
    if (on) {
        m_gauge->Pulse();
    } else {
        // Setting a value, even the present one, takes the gauge out of its indeterminate mode.
        m_gauge->SetValue(m_gauge->GetValue());
    }
}

void ProgressWindow::SetMessage(const wxString& message) {
    m_message->SetLabel(message);
    // The window was fitted to the first message, so it is fitted again to keep a longer text from
    // being cut off.
    Fit();
}

// -------------------------------------------------------------- PropertyDialog

namespace {

const char* type_name(PropertyDialog::Type type) {
    switch (type) {
        case PropertyDialog::Type::Integer:
            return "whole number";
        case PropertyDialog::Type::Number:
            return "fraction";
        case PropertyDialog::Type::Bool:
            return "yes/no";
        case PropertyDialog::Type::Sequence:
            return "sequence of whole numbers";
        case PropertyDialog::Type::Text:
            break;
    }
    return "text";
}

}  // namespace

// Strings come out without quotes, null as empty text, and arrays recursively in round brackets:
// [640, 480] gives "(640, 480)", a form parse_value reads back as a sequence. Whole numbers and
// objects fall through to the JSON dump.
std::string PropertyDialog::format_value(const Json& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number_float()) {
        // Fractions are rounded to four decimals: 1.23456 becomes 12345.6, then 12346, then
        // 1.2346. This text is also what the editor holds and what is later parsed.
        double v = std::round(value.get<double>() * 10000) / 10000;
        return fmt::format("{}", v);
    }
    if (value.is_array()) {
        std::string out = "(";
        for (size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + format_value(value[i]);
        return out + ")";
    }
    return value.dump();
}

// Works on a trimmed copy and gives no value for input the type does not accept. Numbers must fill
// the whole text and may not be negative, so "12" is a valid Integer while "12a", "1.5" and "-3"
// are not.
std::optional<Json> PropertyDialog::parse_value(const wxString& text, Type type) {
    wxString t = text;
    t.Trim().Trim(false);
    switch (type) {
        case Type::Text:
            if (t.empty()) return std::nullopt;
            // Trimming serves only the test for blank text; the value keeps its outer spaces.
            return Json(text.utf8_string());
        case Type::Integer: {
            long long v = 0;
            if (!t.ToLongLong(&v) || v < 0) return std::nullopt;
            return Json(static_cast<int64_t>(v));
        }
        case Type::Number: {
            double v = 0;
            // Reads the number by C rules, with a point as decimal separator whatever the locale:
            // "0.5" is accepted and "0,5" is not.
            if (!t.ToCDouble(&v) || v < 0) return std::nullopt;
            return Json(v);
        }
        case Type::Bool:
            // Any text other than "true" counts as false, so this type has no invalid input.
            return Json(t == "true");
        case Type::Sequence: {
            // Brackets are simply dropped, so "(3, 4)", "[3, 4]" and "3, 4" give the same array.
            t.Replace("(", "");
            t.Replace(")", "");
            t.Replace("[", "");
            t.Replace("]", "");
            Json out = Json::array();
            // The null escape character turns off wxSplit's backslash escaping. Empty parts are
            // passed over, so "1,,2" gives [1, 2], but one bad part makes the whole text invalid,
            // as does a list with no numbers.
            for (wxString part : wxSplit(t, ',', '\0')) {
                part.Trim().Trim(false);
                if (part.empty()) continue;
                long long v = 0;
                if (!part.ToLongLong(&v) || v < 0) return std::nullopt;
                out.push_back(static_cast<int64_t>(v));
            }
            if (out.empty()) return std::nullopt;
            return out;
        }
    }
    return std::nullopt;
}

PropertyDialog::PropertyDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxWindow::FromDIP(wxSize(420, 420), parent),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    SetMinSize(FromDIP(wxSize(320, 180)));
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    m_panel = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    // A horizontal rate of 0 leaves vertical scrolling only; the width is taken up by the growable
    // column that Realize sets.
    m_panel->SetScrollRate(0, 20);
    m_grid = new wxGridBagSizer(FromDIP(5), FromDIP(10));
    m_panel->SetSizer(m_grid);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_panel, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(10)));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* save = new wxButton(this, wxID_OK, "Save");
    auto* restore = new wxButton(this, wxID_ANY, "Restore defaults");
    auto* cancel = new wxButton(this, wxID_CANCEL);
    // Restore stands third in the row and comes right after Save in keyboard order.
    buttons->Add(save, wxSizerFlags().Border(wxRIGHT, FromDIP(5)));
    buttons->Add(cancel, wxSizerFlags().Border(wxRIGHT, FromDIP(5)));
    buttons->Add(restore);
    restore->MoveAfterInTabOrder(save);
    sizer->Add(buttons, wxSizerFlags().Right().Border(wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(10)));
    SetSizer(sizer);
    // The handler does not skip the event, so the dialog's own OK handling does not close it and
    // Save alone decides. Cancel has no handler here and keeps the standard behaviour.
    save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Save(); });
    restore->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RestoreDefaults(); });
}

// Adds one property as a label and editor row, plus a second row when there is help text. The new
// controls are children of the scrolled panel, which destroys them; Property only points to them.
void PropertyDialog::AddProperty(const std::string& name, const Json& value, const std::string& help,
                                 const Json& default_value, Type type) {
    Property p{name, value, default_value, help, type};
    // Gives, for example, "Value of type whole number, default 5."; a null default leaves the
    // second part out.
    wxString tip = wxString::Format("Value of type %s%s.", type_name(type),
                                    default_value.is_null()
                                        ? wxString()
                                        : wxString::FromUTF8(", default " + format_value(default_value)));
    p.label = new wxStaticText(m_panel, wxID_ANY, wxString::FromUTF8(name));
    p.label->SetToolTip(tip);
    if (type == Type::Bool) {
        p.editor = new wxCheckBox(m_panel, wxID_ANY, "");
    } else {
        p.editor = new wxTextCtrl(m_panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
    }
    p.editor->SetToolTip(tip);
    set_editor(p, value);
    // m_rows counts grid rows, not properties: after a first property with help on rows 0 and 1,
    // the second one starts at row 2.
    int row = m_rows;
    m_grid->Add(p.label, wxGBPosition(row, 0), wxDefaultSpan, wxALIGN_CENTRE_VERTICAL);
    m_grid->Add(p.editor, wxGBPosition(row, 1), wxDefaultSpan, wxEXPAND);
    ++m_rows;
    size_t index = m_props.size();
    // Captures the position the property is about to take, not a pointer to it, because m_props
    // may move its elements as it grows. A click on the label or help toggles a check box, or
    // selects the text of a text box.
    auto activate = [this, index](wxMouseEvent&) {
        wxWindow* editor = m_props[index].editor;
        if (auto* check = dynamic_cast<wxCheckBox*>(editor)) {
            check->SetValue(!check->GetValue());
        } else if (auto* text = dynamic_cast<wxTextCtrl*>(editor)) {
            text->SetFocus();
            text->SelectAll();
        }
    };
    p.label->Bind(wxEVT_LEFT_UP, activate);
    if (!help.empty()) {
        wxString shown = wxString::FromUTF8(help);
        // A single ampersand in a static text marks a shortcut letter, so it is doubled to be
        // shown.
        shown.Replace("&", "&&");
        auto* help_text = new wxStaticText(m_panel, wxID_ANY, shown);
        help_text->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
        // Scales the font to about 9 points whatever the default: a 12-point font gets a factor of
        // 0.75.
        help_text->SetFont(help_text->GetFont().Scaled(9.0f / help_text->GetFont().GetPointSize()));
        // The width is that of the dialog at the time of the call, less margins and 30 pixels, and
        // at least 100: a client width of 400 with a 10-pixel border wraps at 350.
        help_text->Wrap(std::max(100, GetClientSize().x - 30 - 2 * FromDIP(10)));
        help_text->Bind(wxEVT_LEFT_UP, activate);
        // The help stands below label and editor, across both columns.
        m_grid->Add(help_text, wxGBPosition(m_rows++, 0), wxGBSpan(1, 2), wxBOTTOM, FromDIP(5));
    }
    m_props.push_back(std::move(p));
}

void PropertyDialog::Realize() {
    // A column may be made growable only once, so the check allows Realize to be called again
    // after further properties were added.
    if (!m_grid->IsColGrowable(1)) m_grid->AddGrowableCol(1, 1);
    // Recomputes the panel's virtual size from the grid, on which the scroll bar depends.
    m_panel->FitInside();
    Layout();
}

void PropertyDialog::set_editor(Property& p, const Json& value) {
    if (auto* check = dynamic_cast<wxCheckBox*>(p.editor)) {
        // A value that is not a boolean, null included, leaves the box unticked.
        check->SetValue(value.is_boolean() && value.get<bool>());
    } else if (auto* text = dynamic_cast<wxTextCtrl*>(p.editor)) {
        // ChangeValue, unlike SetValue, sends no text event, so filling the editor does not look
        // like typing.
        text->ChangeValue(wxString::FromUTF8(format_value(value)));
    }
}

std::optional<Json> PropertyDialog::editor_value(const Property& p) const {
    if (auto* check = dynamic_cast<wxCheckBox*>(p.editor)) return Json(check->GetValue());
    // The static cast holds because AddProperty creates only check boxes and text boxes.
    return parse_value(static_cast<wxTextCtrl*>(p.editor)->GetValue(), p.type);
}

bool PropertyDialog::Save() {
    bool all_valid = true;
    // Goes through every property instead of stopping at the first bad one, so all invalid rows
    // turn red together and corrected ones lose their mark.
    for (Property& p : m_props) {
        bool valid = editor_value(p).has_value();
        all_valid &= valid;
        wxColour colour = valid ? wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT) : wxColour(255, 0, 0);
        p.label->SetForegroundColour(colour);
        p.editor->SetForegroundColour(colour);
        p.label->Refresh();
        p.editor->Refresh();
    }
    if (all_valid) {
        // EndModal may be called only while the modal loop runs. A dialog shown with Show gets the
        // return code set by hand and is hidden.
        if (IsModal()) {
            EndModal(wxID_OK);
        } else {
            SetReturnCode(wxID_OK);
            Hide();
        }
    }
    return all_valid;
}

// Changes only the editors and closes nothing. Properties with a null default keep their current
// text and mark; the others lose any red left by Save.
void PropertyDialog::RestoreDefaults() {
    for (Property& p : m_props) {
        if (p.default_value.is_null()) continue;
        set_editor(p, p.default_value);
        p.label->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        p.editor->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    }
}

// Reads the editors as they stand, also after Cancel, so the caller has to look at the return code
// first. An invalid text yields the value given to AddProperty.
std::vector<std::pair<std::string, Json>> PropertyDialog::GetProperties() const {
    std::vector<std::pair<std::string, Json>> out;
    for (const Property& p : m_props) out.emplace_back(p.name, editor_value(p).value_or(p.value));
    return out;
}

// ------------------------------------------------------------ NonModalOKDialog

NonModalOKDialog::NonModalOKDialog(wxWindow* parent, const wxString& title, const wxString& message)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxFRAME_FLOAT_ON_PARENT) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, message), wxSizerFlags().Border(wxALL, FromDIP(16)));
    auto* ok = new wxButton(this, wxID_OK);
    sizer->Add(ok, wxSizerFlags().Centre().Border(wxBOTTOM | wxLEFT | wxRIGHT, FromDIP(8)));
    SetSizerAndFit(sizer);
    // The dialog destroys itself on OK or on closing, so it must be created with new and the
    // caller should not keep the pointer.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    CentreOnParent();
    Show();
}

// -------------------------------------------------------------- DatePickerCtrl

namespace {

// The calendar in the drop-down. It keeps no date of its own between openings but takes date and
// range from the owning control, which also owns this popup and so outlives its use.
class CalendarPopup : public wxComboPopup {
public:
    explicit CalendarPopup(DatePickerCtrl* owner) : m_owner(owner) {}
    bool Create(wxWindow* parent) override {
        m_calendar = new wxCalendarCtrl(parent, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                        static_cast<long>(wxCAL_SHOW_HOLIDAYS) | wxBORDER_RAISED);
        m_calendar->Bind(wxEVT_CALENDAR_SEL_CHANGED, [this](wxCalendarEvent&) { choose(); });
        m_calendar->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
            e.Skip();
            // Deferred until the calendar has handled the skipped key, so that choose reads the
            // date the key moved to and not the one before.
            m_calendar->CallAfter([this] { choose(); });
        });
        return true;
    }
    wxWindow* GetControl() override { return m_calendar; }
    wxString GetStringValue() const override { return m_owner->GetValue(); }
    // Left empty because OnPopup fetches the date from the owner at each opening.
    void SetStringValue(const wxString&) override {}
    wxSize GetAdjustedSize(int, int, int) override { return m_calendar->GetBestSize(); }
    void OnPopup() override {
        wxDateTime date = m_owner->GetDate();
        auto [from, to] = m_owner->GetRange();
        // The range is set before the date, so the date is placed within the current limits and
        // not those of an earlier opening. Invalid ends, as before any SetRange, mean no limit.
        m_calendar->SetDateRange(from, to);
        if (date.IsValid()) m_calendar->SetDate(date);
    }

private:
    void choose() {
        m_owner->SetDate(m_calendar->GetDate());
        Dismiss();
    }
    DatePickerCtrl* m_owner;
    wxCalendarCtrl* m_calendar = nullptr;
};

}  // namespace

DatePickerCtrl::DatePickerCtrl(wxWindow* parent, wxWindowID id, const wxDateTime& value, const wxPoint& pos,
                               const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxComboCtrl(parent, id, "", pos, size, style, validator, name) {
    // The combo control takes ownership of the popup.
    SetPopupControl(new CalendarPopup(this));
    if (value.IsValid()) SetDate(value);
}

void DatePickerCtrl::SetFormat(const wxString& format) {
    // The date must be read before the format changes, since the text can be parsed only by the
    // format it was written in: "2024-03-05" becomes "05.03.2024" under "%d.%m.%Y". Text that is
    // no date stays as it is.
    wxDateTime date = GetDate();
    m_format = format;
    if (date.IsValid()) SetDate(date);
}

// Limits only the calendar, from its next opening on; dates typed or passed to SetDate are not
// compared with it.
void DatePickerCtrl::SetRange(const wxDateTime& from, const wxDateTime& to) { m_range = {from, to}; }

// Parses the text at each call, so typing is reflected at once.
wxDateTime DatePickerCtrl::GetDate() const {
    wxDateTime date;
    wxString::const_iterator end;
    wxString text = GetValue();
    if (text.empty() || !date.ParseFormat(text, m_format, &end)) return wxDateTime();
    return date;
}

// An invalid date empties the box.
void DatePickerCtrl::SetDate(const wxDateTime& date) { SetValue(date.IsValid() ? date.Format(m_format) : wxString()); }

// Text that matches the format is written back in its normal form; other text empties the box.
void DatePickerCtrl::SetDateText(const wxString& text) {
    wxDateTime date;
    wxString::const_iterator end;
    SetDate(date.ParseFormat(text, m_format, &end) ? date : wxDateTime());
}

}  // namespace parlaverse::gui
